#include "core/delivery/range_headers.hpp"

namespace zorbel {
namespace {

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Reads decimal digits at the front of `s` (at least one, within 64 bits) and drops them.
std::optional<std::uint64_t> take_number(std::string_view& s) {
    std::size_t i = 0;
    std::uint64_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const auto d = static_cast<std::uint64_t>(s[i] - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    if (i == 0) return std::nullopt;
    s.remove_prefix(i);
    return n;
}

bool take_char(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
    std::string_view s = trim_blanks(value);
    constexpr std::string_view unit = "bytes ";
    if (!s.starts_with(unit)) return std::nullopt;
    s.remove_prefix(unit.size());
    ContentRange range;
    const auto first = take_number(s);
    if (!first || !take_char(s, '-')) return std::nullopt;
    const auto last = take_number(s);
    if (!last || !take_char(s, '/')) return std::nullopt;
    range.first = *first;
    range.last = *last;
    if (range.first > range.last) return std::nullopt;
    if (s == "*") return range;
    const auto total = take_number(s);
    if (!total || !s.empty() || range.last >= *total) return std::nullopt;
    range.total = *total;
    return range;
}

bool is_strong_etag(std::string_view value) {
    if (value.size() < 2 || value.size() > MAX_ETAG_BYTES || value.front() != '"' || value.back() != '"') return false;
    for (const char ch : value.substr(1, value.size() - 2)) {
        const auto c = static_cast<unsigned char>(ch);
        // Visible ASCII but the quote. Tags with bytes beyond ASCII are allowed by HTTP but never
        // sent back: such a server simply gets no range requests.
        if (c == '"' || c <= 0x20 || c >= 0x7F) return false;
    }
    return true;
}

}  // namespace zorbel
