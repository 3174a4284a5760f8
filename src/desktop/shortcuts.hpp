#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app/desktop_services.hpp"

// The launcher's shortcuts (on the desktop and in the applications menu) and its autostart entry.
// Whether a shortcut exists is asked of the file system each time; autostart follows the
// "autostart" setting and is written from it, never read back.
namespace zorbel::desktop {

// Where the shortcut of this kind lives; none for an unknown kind or when there is no folder.
std::optional<std::filesystem::path> shortcut_path(std::string_view kind);
bool shortcut_exists(std::string_view kind);
// Makes (or replaces) the shortcut of this kind to the running executable; the error is a short
// text of the system's reason, shown by the screens inside "The shortcut couldn't be made (…)."
OpResult create_shortcut(std::string_view kind);
// The same for a given executable.
OpResult create_shortcut(std::string_view kind, const std::filesystem::path& exe);
// Deletes the shortcut of this kind; errors are ignored.
void remove_shortcut(std::string_view kind);
// Every start: existing shortcuts name `exe` again, the old "Zorbel Orvak" ones go, none is made.
void refresh_shortcuts(const std::filesystem::path& exe);
// Every start and every change of the setting: the autostart entry follows `enabled` and names
// the running executable.
void set_autostart(bool enabled);
// The same for a given executable.
void set_autostart(bool enabled, const std::filesystem::path& exe);
// Where the autostart entry lives; none when there is no home folder.
std::optional<std::filesystem::path> autostart_path();

}  // namespace zorbel::desktop
