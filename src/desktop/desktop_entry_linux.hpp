#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The text of the launcher's freedesktop desktop entries (menu, desktop and autostart), without
// touching the disk.
namespace zorbel::desktop {

// Shown inside "The shortcut couldn't be made (…)." when a path can't be held by an entry.
inline constexpr const char* PATH_NOT_STORABLE = "the launcher's path has characters a desktop entry can't hold";

// One Exec argument: always in double quotes, with `"`, `` ` ``, `$` and `\` escaped by a
// backslash, and every "%" written "%%" so no field code is read into it.
std::string quote_exec_argument(std::string_view argument);

// A value of type string in the key-file format: `\` becomes `\\`, and a space at either end
// becomes `\s` so a reader that trims values keeps it. Line ends and other control characters
// are not escaped here: entries with them are refused before (see entry_path_storable).
std::string escape_string_value(std::string_view value);

// A path can go into an entry when it is UTF-8 (the key-file format is) without control characters.
bool entry_path_storable(std::string_view path);

struct LauncherEntry {
    std::filesystem::path exe;
    std::optional<std::filesystem::path> icon;  // an absolute picture file; no Icon key when none
    std::string exec_options;                   // appended after the quoted executable, e.g. "--tray"
};

// The whole entry file, or none when a path is not storable. Exec names the executable through
// "env" when its path holds a "%" (desktops look the program up before undoing "%%").
std::optional<std::string> desktop_entry_text(const LauncherEntry& entry);

}  // namespace zorbel::desktop
