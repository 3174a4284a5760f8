#include "desktop/notifications.hpp"

namespace zorbel::desktop {

// Balloon notifications come with the notification-area icon; until then the desktop services
// offer none and this shows nothing.
void show_notification(const std::string&, const std::string&) {}

}  // namespace zorbel::desktop
