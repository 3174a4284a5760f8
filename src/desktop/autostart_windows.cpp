/*
 * Turns starting at log-in on or off by writing or deleting one per-user registry value, and reads
 * that value back. The one-argument set_autostart finds the running executable and hands over to
 * the two-argument form, which stores the text built by autostart_command. Neither form reports a
 * registry failure; autostart_value shows what is really stored.
 */
#include "desktop/autostart_windows.hpp"

#include <windows.h>

#include <cwchar>

#include "desktop/platform.hpp"
#include "desktop/shortcuts.hpp"

namespace zorbel::desktop {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

void set_autostart(bool enabled) {
    if (!enabled) {
        // Switching off needs no executable path.
        set_autostart(false, {});
        return;
    }
    // With no executable path nothing is written, and an existing value stays as it was.
    if (const std::optional<std::filesystem::path> exe = platform::current_exe_path()) set_autostart(true, *exe);
}

void set_autostart(bool enabled, const std::filesystem::path& exe) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return;
    if (enabled) {
        const std::wstring data = autostart_command(exe);
        ::RegSetValueExW(key, AUTOSTART_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    } else {
        ::RegDeleteValueW(key, AUTOSTART_VALUE);  // a value that is not there is no error
    }
    ::RegCloseKey(key);
}

// The autostart entry is a registry value, not a file.
std::optional<std::filesystem::path> autostart_path() { return std::nullopt; }

std::wstring autostart_command(const std::filesystem::path& exe) { return L"\"" + exe.wstring() + L"\" --tray"; }

std::optional<std::wstring> autostart_value() {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, AUTOSTART_VALUE, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // The first call gave only the size in bytes; 22 bytes make room for 11 + 1 = 12 characters.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, AUTOSTART_VALUE, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // Cuts the spare nulls off, which would otherwise count as part of the text in comparisons.
    value.resize(::wcsnlen(value.c_str(), value.size()));
    return value;
}

}  // namespace zorbel::desktop
