#include "desktop/platform.hpp"

#include <system_error>

namespace zorbel::platform {

std::optional<std::filesystem::path> current_exe_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

}  // namespace zorbel::platform
