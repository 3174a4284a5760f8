#include "desktop/managed_install.hpp"

#include <unistd.h>

namespace zorbel::desktop {

namespace {

bool under_usr(const std::filesystem::path& exe) {
    const std::filesystem::path p = exe.lexically_normal();
    auto part = p.begin();
    if (part == p.end() || *part != "/") return false;
    ++part;
    return part != p.end() && *part == "usr";
}

}  // namespace

bool exe_managed_by_system(const std::filesystem::path& exe) {
    if (under_usr(exe)) return true;
    // The swap renames files inside the folder: that needs write and search access to it.
    return access(exe.parent_path().c_str(), W_OK | X_OK) != 0;
}

}  // namespace zorbel::desktop
