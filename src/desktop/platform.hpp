#pragma once
#include <filesystem>
#include <optional>

namespace zorbel::platform {

// The edition word of the window title, versions line and settings footer.
inline constexpr const char* EDITION_WORD = "Linux";

// Full path of the running executable, or none when the system cannot tell.
std::optional<std::filesystem::path> current_exe_path();

}  // namespace zorbel::platform
