#include "desktop/restart.hpp"

#include <windows.h>

#include <cstdio>

#include "desktop/process.hpp"

namespace zorbel {

bool start_launcher(const std::filesystem::path& exe) {
    return spawn_detached(exe, exe.parent_path(), {}) != nullptr;
}

void restart_launcher(const std::filesystem::path& exe) {
    start_launcher(exe);
    std::fflush(nullptr);
    ::ExitProcess(0);
}

}  // namespace zorbel
