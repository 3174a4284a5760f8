#pragma once
// UTF-8 inside the launcher, UTF-16 at every Windows call.
#include <string>
#include <string_view>

namespace zorbel::win {

// Invalid UTF-8 becomes U+FFFD, as Windows converts it.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace zorbel::win
