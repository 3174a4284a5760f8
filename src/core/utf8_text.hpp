#pragma once
#include <string>
#include <string_view>

namespace zorbel {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes with replacement: each ill-formed sequence becomes U+FFFD, valid text passes unchanged.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zorbel
