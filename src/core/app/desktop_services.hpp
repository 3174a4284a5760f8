#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/messages.hpp"

namespace zorbel {

// A game process this launcher started. Asking never waits.
class GameProcess {
public:
    virtual ~GameProcess() = default;
    // True while the process runs; false once it has exited or when the system cannot tell.
    virtual bool running() = 0;
};

// The shortcut kinds: on the desktop, and in the applications menu.
inline constexpr const char* SHORTCUT_DESKTOP = "desktop";
inline constexpr const char* SHORTCUT_START_MENU = "startmenu";

// Window commands the state machine sends; the window layer applies them on the UI thread.
enum class WindowCommand { Show, Unminimise, Focus, Hide, Minimise };

// The operating-system calls the state machine needs, filled by the desktop layer
// (make_desktop_services). Every member may be called from the UI thread; window_command
// and request_repaint also from background jobs.
struct DesktopServices {
    std::function<bool(std::uint16_t port)> port_in_use;
    // Starts `exe` with exactly `args` in `working_dir`, detached from the launcher's lifetime.
    // Null when the process could not be created.
    std::function<std::unique_ptr<GameProcess>(const std::filesystem::path& exe,
                                               const std::filesystem::path& working_dir,
                                               const std::vector<std::string>& args)>
        start_process;
    // True when a process runs from inside `folder` (its program or working folder lies in it), so
    // the folder must be neither replaced nor deleted. Safe from any thread; the install job asks it
    // right before the swap. Empty: only the launcher's own watch of the game counts.
    std::function<bool(const std::filesystem::path& folder)> folder_in_use;
    std::function<void(WindowCommand)> window_command;
    std::function<void()> request_repaint;
    std::function<void(int status)> exit_process;
    // Tells a running chat app to show itself.
    std::function<void()> notify_chat_show;
    // Opens an http(s) address in the browser or a local folder in the file browser; the
    // opener refuses anything else. Fire and forget.
    std::function<void(const std::string& target)> open;
    // Starts the launcher at `exe` with `args` and ends this process (the self-update restart).
    std::function<void(const std::filesystem::path& exe, const std::vector<std::string>& args)> restart_launcher;

    // Desktop integration. Each member may be empty: the desktop then has no such feature.
    // Shows one desktop notification, title and body only; fire and forget, never waits.
    std::function<void(const std::string& title, const std::string& body)> show_notification;
    // True while the tray icon is on screen, so that a hidden window has a way back. Empty: the
    // caller takes care of reaching the window (tests that drive the core alone).
    std::function<bool()> tray_shown;
    // The shortcuts ("desktop", "startmenu") and the autostart entry.
    std::function<bool(std::string_view kind)> shortcut_exists;
    std::function<OpResult(std::string_view kind)> create_shortcut;
    std::function<void(std::string_view kind)> remove_shortcut;
    std::function<void(bool enabled)> set_autostart;
};

}  // namespace zorbel
