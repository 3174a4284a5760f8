#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace zorbel {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes with replacement: each ill-formed sequence becomes U+FFFD, valid text passes unchanged.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// A text from a server made safe for one line of the screen, the window or standard output:
// tabs and line breaks become spaces; other control characters (C0, DEL, C1) and the bidirectional
// embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069) are removed.
std::string clean_server_text(std::string_view text);

// At most `max_code_points` code points of valid UTF-8 text, cut at a code point boundary.
std::string_view first_code_points(std::string_view text, std::size_t max_code_points);

// Paths and UTF-8 text, both ways. The same bytes on Linux; on Windows, where a path is UTF-16,
// text converts as UTF-8 rather than in the system's code page.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace zorbel
