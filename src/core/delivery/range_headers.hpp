#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorbel {

// The value of a Content-Range header of a 206 answer: "bytes FIRST-LAST/TOTAL", TOTAL "*" when
// the server does not know it.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};

// None for anything but that one form with plain decimal numbers, FIRST <= LAST and, when the
// total is known, LAST < TOTAL. Blanks around the value are allowed, nowhere else.
std::optional<ContentRange> parse_content_range(std::string_view value);

// A strong entity tag: a double-quoted run of visible characters (no blanks, no quote inside),
// not marked weak with "W/". Only such a tag may guard a range request, and it goes into a
// request header, so nothing else is ever sent back.
bool is_strong_etag(std::string_view value);

inline constexpr std::size_t MAX_ETAG_BYTES = 1024;

}  // namespace zorbel
