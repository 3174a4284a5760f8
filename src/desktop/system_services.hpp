#pragma once
#include <functional>

#include "core/app/desktop_services.hpp"

namespace zorbel {

// The real services of this platform. The window layer supplies its command queue and repaint
// request (both safe from any thread); they may be empty when there is no window.
DesktopServices make_desktop_services(std::function<void(WindowCommand)> window_command,
                                      std::function<void()> request_repaint);

}  // namespace zorbel

namespace zorbel::desktop {

// What this system's edition offers besides the basics. The screens show no control for a missing
// one: a setting that could change nothing is not offered.
struct SystemFeatures {
    bool tray = true;           // the tray icon, so a closed window can wait there
    bool notifications = true;  // desktop notifications for new updates
    bool autostart = true;      // starting with the session
};
extern const SystemFeatures SYSTEM_FEATURES;

}  // namespace zorbel::desktop
