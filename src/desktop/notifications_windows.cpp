#include "desktop/notifications.hpp"

#include "desktop/desktop_thread_windows.hpp"
#include "desktop/notify_icon_windows.hpp"
#include "desktop/utf16_windows.hpp"

namespace zorbel::desktop {

// A balloon of the notification-area icon; where that icon could not be made, nothing shows.
void show_notification(const std::string& title, const std::string& body) {
    run_on_desktop_thread([title = win::widen(title), body = win::widen(body)] { (void)show_balloon(title, body); });
}

}  // namespace zorbel::desktop
