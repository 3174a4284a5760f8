#pragma once
// The screens' texts that name the system or its menus, worded for each system's players. The
// settings keys and files behind them are the same everywhere.
namespace zorbel::platform {

#ifdef _WIN32
inline constexpr const char* NOTIFY_SETTING_LABEL = "Windows notifications for new updates";
inline constexpr const char* AUTOSTART_SETTING_LABEL = "Start with Windows (in the tray)";
inline constexpr const char* CREATE_MENU_SHORTCUT = "Create a Start menu shortcut";
inline constexpr const char* REMOVE_MENU_SHORTCUT = "Remove the Start menu shortcut";
inline constexpr const char* MENU_SHORTCUT_OPTION = "Start menu shortcut";
#else
inline constexpr const char* NOTIFY_SETTING_LABEL = "Notifications for new updates";
inline constexpr const char* AUTOSTART_SETTING_LABEL = "Start when I log in (in the tray)";
inline constexpr const char* CREATE_MENU_SHORTCUT = "Create an applications menu shortcut";
inline constexpr const char* REMOVE_MENU_SHORTCUT = "Remove the applications menu shortcut";
inline constexpr const char* MENU_SHORTCUT_OPTION = "Applications menu shortcut";
#endif

}  // namespace zorbel::platform
