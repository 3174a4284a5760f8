#pragma once
// The autostart entry of the Windows edition: a value of the per-user Run key, which the system
// starts at log-in. set_autostart (shortcuts.hpp) writes it from the "autostart" setting.
#include <filesystem>
#include <optional>
#include <string>

namespace zorbel::desktop {

inline constexpr const wchar_t* AUTOSTART_VALUE = L"ZorbelOrvakLauncher";

// The value's text for `exe`: the quoted path, so that spaces stay inside it, and "--tray".
std::wstring autostart_command(const std::filesystem::path& exe);

// The value as the registry holds it now; none when there is none.
std::optional<std::wstring> autostart_value();

}  // namespace zorbel::desktop
