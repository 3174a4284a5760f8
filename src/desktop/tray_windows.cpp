#include "desktop/tray.hpp"

namespace zorbel::desktop {

// The notification-area icon is not part of this edition yet: there is no tray, and the settings
// offer nothing that needs one (SYSTEM_FEATURES).

void start_tray(TrayHandlers) {}

bool tray_shown() { return false; }

}  // namespace zorbel::desktop
