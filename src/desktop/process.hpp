#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app/desktop_services.hpp"

namespace zorbel {

// Starts a program in its own session (so it outlives the launcher) with `args` after the path,
// `working_dir` as its folder, the launcher's environment and standard streams, and no other
// inherited descriptors. Null when it cannot be started (missing file, no permission, bad folder).
// The returned handle reaps the child: once it has exited, or after the handle is dropped.
std::unique_ptr<GameProcess> spawn_detached(const std::filesystem::path& exe,
                                            const std::filesystem::path& working_dir,
                                            const std::vector<std::string>& args);

// True when another process of this system runs from inside `folder`: its program, or (where the
// system tells) its working folder, lies in it or below it. Such a folder must be neither replaced
// nor deleted. Processes the system does not let this user look at are not counted.
// Safe from any thread.
bool process_runs_inside(const std::filesystem::path& folder);

}  // namespace zorbel
