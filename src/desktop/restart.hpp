#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace zorbel {

// Starts the launcher at `exe` with `args`, in its own session, from its own folder.
// False when it could not be started.
bool start_launcher(const std::filesystem::path& exe, const std::vector<std::string>& args = {});

// Starts the launcher at `exe` with `args` (a failure to start is ignored) and ends this process
// with status 0 at once, without stopping its threads. The self-update's restart.
[[noreturn]] void restart_launcher(const std::filesystem::path& exe, const std::vector<std::string>& args);

}  // namespace zorbel
