#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/app/messages.hpp"
#include "desktop/system_words.hpp"

namespace zorbel {
class LauncherApp;
}

namespace zorbel::ui {

struct UiContext;

// One on/off setting of the panel, in display order.
struct SettingRow {
    const char* section;
    const char* key;
    bool fallback;
    const char* label;
};
inline constexpr std::array<SettingRow, 5> SETTING_ROWS{{
    {"launcher", "hide_in_work", true, "Hide in-work games (public tests and betas)"},
    {"launcher", "quit_on_play", false, "Quit the launcher when the game starts (off: it waits in the tray)"},
    {"win", "notify", false, platform::NOTIFY_SETTING_LABEL},
    {"win", "autostart", false, platform::AUTOSTART_SETTING_LABEL},
    {"win", "tray_on_close", false, "Closing the window keeps it in the tray"},
}};

// The panel under the gear: the five settings, the maintenance actions and the footer. Drawn
// while settings_open; a click outside it (and outside the gear) closes it.
void draw_settings_panel(LauncherApp& app, UiContext& ui);

// A click on setting row `row`: writes the opposite value, saves, and runs what that setting
// drives (autostart entry, test notification, leaving a hidden game).
void toggle_setting(LauncherApp& app, std::size_t row);

// The footer's size text from the main game's manifest and the running program's file size
// (none when unreadable): "12.5 MB download · 30.0 MB unzipped", "30.0 MB unzipped" or "".
std::string footer_size_text(const Json& main_manifest, std::optional<std::uint64_t> own_file_size);

// "Uninstall Zorbel Orvak?" with Cancel and Uninstall; drawn while uninstall_open.
void draw_uninstall_confirmation(LauncherApp& app, UiContext& ui);
// The Uninstall button: deletes the selected game's folder and marks it not installed.
void confirm_uninstall(LauncherApp& app);

}  // namespace zorbel::ui
