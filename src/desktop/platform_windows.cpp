#include "desktop/platform.hpp"

#include <windows.h>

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

// The Windows heap hands blocks from about half a megabyte up back to the system when freed.
void release_large_buffers_when_freed() {}

}  // namespace zorbel::platform
