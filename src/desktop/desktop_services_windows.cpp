/*
 * Builds the table of desktop services for Windows, in which nearly every entry is a lambda that
 * forwards its arguments to a free function. No service runs while the table is filled; the work
 * starts when an entry is called, on the caller's thread. The two callbacks passed in are moved
 * into their entries, so the returned table owns them. Ending the process is the one entry that
 * takes several steps itself.
 */
#include "desktop/system_services.hpp"

#include <windows.h>

#include <cstdio>

#include "desktop/notifications.hpp"
#include "desktop/notify_icon_windows.hpp"
#include "desktop/opener.hpp"
#include "desktop/ports.hpp"
#include "desktop/process.hpp"
#include "desktop/restart.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/tray.hpp"

namespace zorbel {

DesktopServices make_desktop_services(std::function<void(WindowCommand)> window_command,
                                      std::function<void()> request_repaint) {
    DesktopServices services;
    services.port_in_use = [](std::uint16_t port) { return port_in_use(port); };
    services.start_process = [](const std::filesystem::path& exe, const std::filesystem::path& dir,
                                const std::vector<std::string>& args) { return spawn_detached(exe, dir, args); };
    services.folder_in_use = [](const std::filesystem::path& folder) { return process_runs_inside(folder); };
    // Calling an empty std::function throws std::bad_function_call, so without a handler this
    // entry does nothing instead.
    services.window_command = [cmd = std::move(window_command)](WindowCommand c) {
        if (cmd) cmd(c);
    };
    services.request_repaint = [repaint = std::move(request_repaint)] {
        if (repaint) repaint();
    };
    // Ends at once: background threads are not stopped, nothing else is saved. Only the icon goes
    // first, so that none stays in the notification area.
    services.exit_process = [](int status) {
        desktop::remove_notify_icon();
        // ExitProcess bypasses the C runtime's exit(), so output still buffered in stdio streams
        // is written out here; a null argument flushes all open output streams.
        std::fflush(nullptr);
        ::ExitProcess(static_cast<UINT>(status));
    };
    services.notify_chat_show = [] { notify_chat_show(); };
    services.open = [](const std::string& target) { open_in_file_browser(target); };
    services.restart_launcher = [](const std::filesystem::path& exe, const std::vector<std::string>& args) {
        restart_launcher(exe, args);
    };
    services.show_notification = [](const std::string& title, const std::string& body) {
        desktop::show_notification(title, body);
    };
    services.tray_shown = [] { return desktop::tray_shown(); };
    services.shortcut_exists = [](std::string_view kind) { return desktop::shortcut_exists(kind); };
    services.create_shortcut = [](std::string_view kind) { return desktop::create_shortcut(kind); };
    services.remove_shortcut = [](std::string_view kind) { desktop::remove_shortcut(kind); };
    services.set_autostart = [](bool enabled) { desktop::set_autostart(enabled); };
    return services;
}

}  // namespace zorbel

namespace zorbel::desktop {
// Empty braces leave every feature at the default its type gives it.
const SystemFeatures SYSTEM_FEATURES{};
}  // namespace zorbel::desktop
