#include "desktop/managed_install.hpp"

namespace zorbel::desktop {

// No package manager owns a Windows launcher: it always updates itself.
bool exe_managed_by_system(const std::filesystem::path&) { return false; }

}  // namespace zorbel::desktop
