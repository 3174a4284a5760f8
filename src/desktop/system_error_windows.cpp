/*
 * Turns Windows error codes and COM results into short UTF-8 text, asking the system first and
 * falling back to the bare number when it has no message.
 */
#include "desktop/system_error_windows.hpp"

#include <cstdio>

#include "desktop/utf16_windows.hpp"

namespace zorbel::win {
namespace {

std::string message_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own allocation in buffer, hence the
    // cast, and LocalFree must release it. On failure n is 0 and the text stays empty, which
    // callers take as the sign to use the number.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", n);
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return narrow(text);
}

std::string numbered(const char* format, unsigned long code) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, code);
    return buffer;
}

}  // namespace

std::string system_error_text(DWORD error) {
    std::string text = message_text(error);
    return text.empty() ? numbered("error %lu", error) : text;
}

std::string hresult_text(HRESULT hr) {
    // An HRESULT that wraps a Win32 error is unwrapped first: 0x80070005 becomes error 5 and reads
    // the same as that error.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return system_error_text(HRESULT_CODE(hr));
    std::string text = message_text(static_cast<DWORD>(hr));
    return text.empty() ? numbered("error 0x%08lX", static_cast<unsigned long>(hr)) : text;
}

}  // namespace zorbel::win
