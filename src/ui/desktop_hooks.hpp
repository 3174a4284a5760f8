#pragma once
#include <string>
#include <string_view>

#include "core/messages.hpp"

// The desktop features the settings panel and the first-run dialog offer but this build does not
// have yet: shortcut files, the autostart entry and desktop notifications. The screens call only
// these functions, so the real implementations join here without touching the screens.
namespace zorbel::ui {

inline constexpr const char* SHORTCUT_DESKTOP = "desktop";
inline constexpr const char* SHORTCUT_START_MENU = "startmenu";

// Whether the launcher's shortcut of this kind exists. Always false until shortcuts are built.
bool launcher_shortcut_exists(std::string_view kind);
// Creates the launcher's shortcut of this kind. Until shortcuts are built this reports that it
// made nothing, so no screen can claim a shortcut that is not there.
OpResult create_launcher_shortcut(std::string_view kind);
// Deletes the launcher's shortcut of this kind; errors are ignored.
void remove_launcher_shortcut(std::string_view kind);

// Makes the autostart entry follow the setting; does nothing until autostart is built.
void apply_autostart(bool enabled);

// Shows one desktop notification; does nothing until notifications are built.
void show_desktop_notification(const std::string& title, const std::string& body);

}  // namespace zorbel::ui
