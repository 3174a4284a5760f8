#pragma once
// Registry values a test changes in the Wine prefix, put back as they were when the test ends: a
// Run value left behind would start a program at the prefix's next boot, and a moved shell folder
// would send later shortcuts somewhere else.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace zorbel::test {

class RegistryValueGuard {
public:
    RegistryValueGuard(const wchar_t* key, const wchar_t* name) : key_(key), name_(name) {
        DWORD type = 0, size = 0;
        if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) != ERROR_SUCCESS)
            return;
        std::vector<BYTE> data(size);
        if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size) ==
            ERROR_SUCCESS) {
            data.resize(size);
            saved_ = Saved{type, std::move(data)};
        }
    }
    ~RegistryValueGuard() {
        HKEY k = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
            ERROR_SUCCESS)
            return;
        if (saved_)
            ::RegSetValueExW(k, name_.c_str(), 0, saved_->type, saved_->data.data(), static_cast<DWORD>(saved_->data.size()));
        else
            ::RegDeleteValueW(k, name_.c_str());
        ::RegCloseKey(k);
    }
    RegistryValueGuard(const RegistryValueGuard&) = delete;
    RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;

    // Sets the value to a text of `type` (REG_SZ or REG_EXPAND_SZ) for the rest of the test.
    void set_text(const std::wstring& text, DWORD type = REG_SZ) {
        HKEY k = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
            ERROR_SUCCESS)
            return;
        ::RegSetValueExW(k, name_.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(k);
    }

private:
    struct Saved {
        DWORD type;
        std::vector<BYTE> data;
    };
    std::wstring key_, name_;
    std::optional<Saved> saved_;
};

inline constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* USER_SHELL_FOLDERS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
inline constexpr const wchar_t* SHELL_FOLDERS = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The shell's Desktop and Programs folders moved for one test (as folder redirection moves them),
// so that no test writes to the prefix's own, which Wine links to the Linux user's home.
class MovedShellFolders {
public:
    MovedShellFolders(const std::wstring& desktop, const std::wstring& programs) {
        desktop_.set_text(desktop, REG_EXPAND_SZ);
        programs_.set_text(programs, REG_EXPAND_SZ);
    }

private:
    // The older key is where the shell notes the folders it found; it is put back as well.
    RegistryValueGuard desktop_cache_{SHELL_FOLDERS, L"Desktop"};
    RegistryValueGuard programs_cache_{SHELL_FOLDERS, L"Programs"};
    RegistryValueGuard desktop_{USER_SHELL_FOLDERS, L"Desktop"};
    RegistryValueGuard programs_{USER_SHELL_FOLDERS, L"Programs"};
};

}  // namespace zorbel::test
