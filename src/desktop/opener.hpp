#pragma once
#include <string>

namespace zorbel {

// Hands an http(s) address or an existing local folder to the desktop's opener.
// Anything else is refused (false). The opener runs detached; its exit is reaped in the background.
bool open_in_file_browser(const std::string& target);

// The acceptance rule of open_in_file_browser, without starting anything.
bool may_open(const std::string& target);

}  // namespace zorbel
