#pragma once
// setenv and unsetenv for the Windows build of the tests (its C runtime has _wputenv_s only). Values
// are UTF-8, and go into the environment as UTF-16, where the launcher reads them.
#include <stdlib.h>
#include <winsock2.h>  // before windows.h, as Winsock wants
#include <windows.h>

#include <string>

inline std::wstring posix_env_widen(const char* utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

inline int setenv(const char* name, const char* value, int overwrite) {
    const std::wstring wide_name = posix_env_widen(name);
    if (!overwrite && _wgetenv(wide_name.c_str()) != nullptr) return 0;
    return _wputenv_s(wide_name.c_str(), posix_env_widen(value).c_str());
}
inline int unsetenv(const char* name) { return _wputenv_s(posix_env_widen(name).c_str(), L""); }
