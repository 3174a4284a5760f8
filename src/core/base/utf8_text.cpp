/*
 * Checks, repairs, trims and cuts UTF-8 text held as bytes, and carries it to and from file system
 * paths. Validation, repair and trimming step through the text by the length sequence_length
 * reports, so they agree on what counts as a character. The cleaning and cutting functions look at
 * raw byte patterns instead and do not check that the text is well formed. Functions that return a
 * string_view point into the caller's buffer, which must outlive the result.
 */
#include "core/base/utf8_text.hpp"

#include <cstdint>

namespace zorbel {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at i, or 0 when the bytes there are ill-formed.
// On failure `bad_len` is the maximal prefix that could have started a valid sequence (at least 1),
// so that each such prefix is replaced by a single U+FFFD.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad_len) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    bad_len = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only encode ASCII in two bytes, an overlong form.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        // A lower second byte would be overlong: E0 80 80 would spell U+0000 in three bytes.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        const std::uint8_t min = k == 1 ? lo : 0x80;
        const std::uint8_t max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return 0;
        // For E2 82 41 this leaves 2, so utf8_lossy writes one replacement for E2 82 and then
        // keeps the 41 as "A".
        bad_len = k + 1;
    }
    return need;
}

// Needs a nonzero `len` from sequence_length for the same position; nothing is checked again here.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (len == 1) return b0;
    // The mask keeps the lead byte's payload bits. With E2 82 AC it is 0x0F, giving 2, then 0x82,
    // then 0x20AC.
    std::uint32_t cp = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    return cp;
}

bool is_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = sequence_length(bytes, i, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = sequence_length(bytes, i, bad);
        if (len == 0) {
            out += REPLACEMENT;
            // `bad` is at least 1, so the loop always moves on.
            i += bad;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t bad = 0;
    // Leading side: walk forward one code point at a time.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t len = sequence_length(text, start, bad);
        if (len == 0 || !is_space(decode_at(text, start, len))) break;
        start += len;
    }
    // Trailing side: step back over continuation bytes to the start of the last code point.
    std::size_t end = text.size();
    while (end > start) {
        std::size_t lead = end - 1;
        while (lead > start && (static_cast<std::uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
        const std::size_t len = sequence_length(text, lead, bad);
        // An ill-formed tail ends the trimming: its length is 0, or shorter than the bytes stepped
        // over, as with a space followed by a stray 0x80.
        if (len != end - lead || !is_space(decode_at(text, lead, len))) break;
        end = lead;
    }
    return text.substr(start, end - start);
}

std::string clean_server_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        // Past the end this yields 0, which fits none of the ranges below, so a cut-off sequence
        // is copied as it stands.
        const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<std::uint8_t>(text[i + k]) : 0; };
        if (b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r') {
            out += ' ';
        } else if (b < 0x20 || b == 0x7F) {
            // dropped
        } else if (b == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            // The loop's own increment skips the other byte of the pair.
            ++i;  // a C1 control (U+0080 to U+009F)
        } else if (b == 0xE2 && ((next(1) == 0x80 && next(2) >= 0xAA && next(2) <= 0xAE) ||
                                 (next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9))) {
            i += 2;  // a bidirectional control
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::string_view first_code_points(std::string_view text, std::size_t max_code_points) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte
        // Tested at the next lead byte, so the last kept character stays whole: "aéb" with a limit
        // of 2 is cut at byte 3.
        if (count == max_code_points) return text.substr(0, i);
        ++count;
    }
    return text;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // The char8_t string makes the path read the bytes as UTF-8 rather than in the system's narrow
    // encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace zorbel
