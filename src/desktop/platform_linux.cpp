#include "desktop/platform.hpp"

#include <system_error>

namespace zorbel::platform {

const char* const EDITION_WORD = "Linux";

std::optional<std::filesystem::path> current_exe_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

}  // namespace zorbel::platform
