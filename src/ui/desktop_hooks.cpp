/*
 * Does no desktop work: looking for a shortcut finds none, creating one returns a failure with a
 * fixed text, and the other calls do nothing.
 */
#include "ui/desktop_hooks.hpp"

namespace zorbel::ui {

inline constexpr const char* SHORTCUTS_NOT_BUILT = "shortcuts are not available in this version";

bool launcher_shortcut_exists(std::string_view) { return false; }

OpResult create_launcher_shortcut(std::string_view) { return OpResult::failure(SHORTCUTS_NOT_BUILT); }

void remove_launcher_shortcut(std::string_view) {}

void apply_autostart(bool) {}

void show_desktop_notification(const std::string&, const std::string&) {}

}  // namespace zorbel::ui
