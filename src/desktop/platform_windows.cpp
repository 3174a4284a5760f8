#include "desktop/platform.hpp"

#include <windows.h>
#include <shellapi.h>

#include "desktop/utf16_windows.hpp"

#include <string>

namespace zorbel::platform {

const char* const EDITION_WORD = "Windows";

std::optional<std::filesystem::path> current_exe_path() {
    // Long paths (beyond MAX_PATH) come back whole: the buffer grows until the name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// main()'s arguments come in the system's code page, which cannot hold every name: the command line is
// read again as UTF-16.
std::vector<std::string> arguments_utf8(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(win::narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

// The Windows heap hands blocks from about half a megabyte up back to the system when freed.
void keep_freed_memory_small() {}

}  // namespace zorbel::platform
