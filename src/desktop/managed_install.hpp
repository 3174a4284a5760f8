#pragma once
#include <filesystem>

namespace zorbel::desktop {

// Whether the running executable belongs to a package manager rather than to the player: it lies
// in the system's program folders, or the player cannot write its folder (so it could not be swapped anyway). Such an
// install is updated through the package manager, never by the launcher itself.
bool exe_managed_by_system(const std::filesystem::path& exe);

}  // namespace zorbel::desktop
