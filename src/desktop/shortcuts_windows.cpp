#include "desktop/shortcuts.hpp"

namespace zorbel::desktop {

// Shortcuts and the Run value are not part of this edition yet; the desktop services leave their
// members empty, so no screen offers them. These keep the start-up calls harmless.
std::optional<std::filesystem::path> shortcut_path(std::string_view) { return std::nullopt; }
bool shortcut_exists(std::string_view) { return false; }
OpResult create_shortcut(std::string_view, const std::filesystem::path&) { return OpResult::failure("not available"); }
OpResult create_shortcut(std::string_view kind) { return create_shortcut(kind, {}); }
void remove_shortcut(std::string_view) {}
void refresh_shortcuts(const std::filesystem::path&) {}
void set_autostart(bool, const std::filesystem::path&) {}
void set_autostart(bool enabled) { set_autostart(enabled, {}); }
std::optional<std::filesystem::path> autostart_path() { return std::nullopt; }

}  // namespace zorbel::desktop
