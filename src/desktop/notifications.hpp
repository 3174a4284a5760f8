#pragma once
#include <string>

namespace zorbel::desktop {

// Shows one desktop notification with exactly this title and body. Returns at once: the call to
// the notification service runs on the desktop thread, where a slow or missing service delays
// nothing but itself. A failure shows nothing and changes nothing.
void show_notification(const std::string& title, const std::string& body);

}  // namespace zorbel::desktop
