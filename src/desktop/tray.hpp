#pragma once
#include <functional>

#include "core/app/results_channel.hpp"

namespace zorbel::desktop {

inline constexpr const char* TRAY_ID = "zorbel-launcher";
inline constexpr const char* TRAY_TITLE = "Zorbel Launcher";

// What the tray's menu needs from the rest of the program; none of it touches LauncherApp.
struct TrayHandlers {
    ResultsTx results;                    // "Open", "Play", "Check for updates" post TrayMenuChosen
    std::function<void()> bring_to_front;  // any thread
    std::function<void()> quit;            // "Quit": ends the process at once with status 0
};

// Puts the launcher's icon with its menu (Open, Play, Check for updates, Quit) in the tray, once
// per process, on the desktop thread. Without a display, or where the icon cannot be made, there
// is simply no tray.
void start_tray(TrayHandlers handlers);

// True while the icon is on screen: registered with a tray host, or embedded in a classic
// system tray. Any thread.
bool tray_shown();

}  // namespace zorbel::desktop
