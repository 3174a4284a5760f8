/*
 * Identity constants; the version number stands in two of them alike.
 */
#pragma once

namespace zorbel {

inline constexpr const char* LAUNCHER_VERSION = "3.7.1";
inline constexpr const char* APP_NAME = "Zorbel Launcher";
inline constexpr const char* USER_AGENT = "ZorbelLauncher/3.7.1";

}  // namespace zorbel
