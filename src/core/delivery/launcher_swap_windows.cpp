#include "core/delivery/launcher_swap.hpp"

#include <system_error>

#include "core/base/posix_file.hpp"
#include "core/delivery/self_update.hpp"

namespace zorbel {

namespace fs = std::filesystem;

// The package carries one program: the entry whose name ends in ".exe", in any case.
bool is_launcher_entry(std::string_view entry_file_name, const fs::path&) {
    constexpr std::string_view EXE = ".exe";
    if (entry_file_name.size() < EXE.size()) return false;
    const std::string_view tail = entry_file_name.substr(entry_file_name.size() - EXE.size());
    for (std::size_t i = 0; i < EXE.size(); ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != EXE[i]) return false;
    }
    return true;
}

// Windows keeps a running program's file from being replaced or deleted, but lets it be renamed:
// the running launcher steps aside to ".old" and the new one takes its name. Between the two
// renames the path is empty for a moment; a failed second rename brings the running one back.
OpResult swap_in_launcher(const fs::path& exe, const fs::path& new_exe, const fs::path& old) {
    std::error_code ec;
    fs::rename(exe, old, ec);
    if (ec) return OpResult::failure(ec.message());
    fs::rename(new_exe, exe, ec);
    if (ec) {
        fs::rename(old, exe, ec);
        return OpResult::failure(MSG_NOT_PUT_IN_PLACE);
    }
    sync_parent(exe);
    return OpResult::success();
}

}  // namespace zorbel
