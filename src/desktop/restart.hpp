#pragma once
#include <filesystem>

namespace zorbel {

// Starts the launcher at `exe` without arguments, in its own session, from its own folder.
// False when it could not be started.
bool start_launcher(const std::filesystem::path& exe);

// Starts the launcher at `exe` (a failure to start is ignored) and ends this process with status 0
// at once, without stopping its threads. The self-update's restart.
[[noreturn]] void restart_launcher(const std::filesystem::path& exe);

}  // namespace zorbel
