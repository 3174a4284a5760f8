#pragma once
#include <filesystem>
#include <optional>

namespace zorbel::desktop {

// Desktop entries and the tray name icons by file or by theme name, so the compiled-in icons are
// written once per process as a small icon theme under the launcher's data folder:
//   <data>/icons/hicolor/256x256/apps/zorbel-launcher.png      (the window icon)
//   <data>/icons/hicolor/64x64/apps/zorbel-launcher-tray.png   (the tray picture)
inline constexpr const char* APP_ICON_NAME = "zorbel-launcher";
inline constexpr const char* TRAY_ICON_NAME = "zorbel-launcher-tray";

// The theme folder (the "icons" folder above), written when missing or different; none when it
// cannot be written.
std::optional<std::filesystem::path> icon_theme_dir();
// The application icon's file, for a desktop entry's Icon key; none when it cannot be written.
std::optional<std::filesystem::path> app_icon_file();

}  // namespace zorbel::desktop
