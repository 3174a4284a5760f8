#include "desktop/restart.hpp"

#include <windows.h>

#include <cstdio>

#include "desktop/notify_icon_windows.hpp"
#include "desktop/process.hpp"

namespace zorbel {

bool start_launcher(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    return spawn_detached(exe, exe.parent_path(), args) != nullptr;
}

void restart_launcher(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    // The new launcher puts up its own icon; this one's goes first, so that the area never shows two.
    desktop::remove_notify_icon();
    start_launcher(exe, args);
    std::fflush(nullptr);
    ::ExitProcess(0);
}

}  // namespace zorbel
