#include "core/delivery/launcher_swap.hpp"

#include <system_error>

#include "core/base/posix_file.hpp"
#include "core/delivery/self_update.hpp"

namespace zorbel {

namespace fs = std::filesystem;

// The package carries the launcher under the running executable's own file name.
bool is_launcher_entry(std::string_view entry_file_name, const fs::path& exe) {
    return entry_file_name == exe.filename().string();
}

// The running launcher keeps its name until the new one replaces it in one step, so the path
// always holds one whole launcher, even after a crash or a power cut; ".old" is a second name for
// it (a copy where links are not possible).
OpResult swap_in_launcher(const fs::path& exe, const fs::path& new_exe, const fs::path& old) {
    std::error_code ec;
    fs::create_hard_link(exe, old, ec);
    if (ec) {
        const std::error_code link_error = ec;
        fs::remove(old, ec);
        if (!fs::copy_file(exe, old, ec) || !sync_path(old)) {
            fs::remove(old, ec);
            return OpResult::failure(link_error.message());
        }
    }
    sync_parent(exe);
    fs::rename(new_exe, exe, ec);
    if (ec) {
        fs::remove(old, ec);
        return OpResult::failure(MSG_NOT_PUT_IN_PLACE);
    }
    sync_parent(exe);
    return OpResult::success();
}

}  // namespace zorbel
