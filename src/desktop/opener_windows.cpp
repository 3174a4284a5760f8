#include "desktop/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>

namespace zorbel {

bool open_in_file_browser(const std::string& target) {
    if (!may_open(target)) return false;
    // The address or folder goes to ShellExecuteW as the object to open, never through a command line.
    const std::wstring wide = std::filesystem::path(std::u8string(target.begin(), target.end())).wstring();
    const auto rc = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;
}

}  // namespace zorbel
