#include "desktop/restart.hpp"

#include <unistd.h>

#include <cstdio>

#include "desktop/process.hpp"

namespace zorbel {

bool start_launcher(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    // The handle reaps the child if it ends while we still run; the new launcher outlives us anyway.
    return spawn_detached(exe, exe.parent_path(), args) != nullptr;
}

void restart_launcher(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    start_launcher(exe, args);
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace zorbel
