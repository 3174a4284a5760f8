#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

// The per-user folders of the freedesktop base-directory and user-dirs conventions.
namespace zorbel::desktop {

// $HOME when it is an absolute path; none otherwise.
std::optional<std::filesystem::path> xdg_home();
// $XDG_CONFIG_HOME when absolute, else $HOME/.config.
std::optional<std::filesystem::path> xdg_config_home();
// $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::optional<std::filesystem::path> xdg_data_home();
// XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop.
std::optional<std::filesystem::path> xdg_desktop_dir();

// The XDG_DESKTOP_DIR line of a user-dirs.dirs text: `XDG_DESKTOP_DIR="$HOME/Desktop"` or an
// absolute `"/path"`, shell-style backslash escapes inside the quotes; the last valid line wins.
// None when no line names a folder.
std::optional<std::filesystem::path> desktop_dir_from_user_dirs(std::string_view text,
                                                                const std::filesystem::path& home);

}  // namespace zorbel::desktop
