/*
 * Turns raw archive names into text and then into relative paths fit for the unpack folder.
 * decode_entry_name yields UTF-8, which safe_entry_path expects: it drops a Windows prefix, splits
 * on both separators, resolves "." and ".." on a stack of components and puts the remaining ones
 * through is_valid_file_name. Refusal is an empty optional, and no function touches the disk or
 * keeps state between calls.
 */
#include "core/zip/zip_entry_name.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "core/base/utf8_text.hpp"

namespace zorbel {
namespace {

// Indexed by byte value minus 0x80, so 128 entries cover 0x80 to 0xFF and the order must not
// change.
constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Has no four-byte form: the table's char16_t values need three bytes at most. 0xE9 becomes C3 A9,
// and 0x2310 becomes E2 8C 90.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length in UTF-16 code units of valid UTF-8 text: 4-byte sequences need a surrogate pair.
std::size_t utf16_length(std::string_view s) {
    std::size_t units = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts a code point
        // Lead bytes from 0xF0 open four-byte sequences, so they count a second time for the
        // surrogate pair.
        if (c >= 0xF0) ++units;
    }
    return units;
}

// COM and LPT ports take one digit 1-9, and Windows also matches the superscripts ¹ ² ³ ⁴-⁹.
bool is_port_digit(std::string_view rest) {
    if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
    if (rest.size() == 2)
        return rest[0] == '\xC2' && (rest[1] == '\xB9' || rest[1] == '\xB2' || rest[1] == '\xB3');
    if (rest.size() == 3)
        return rest[0] == '\xE2' && rest[1] == '\x81' && static_cast<unsigned char>(rest[2]) >= 0xB4 &&
               static_cast<unsigned char>(rest[2]) <= 0xB9;
    return false;
}

bool is_reserved_device(std::string_view component) {
    // Only the part before the first dot or colon counts, less trailing spaces: "nul.tar.gz" is
    // tested as "nul" and "com1 .txt" as "com1".
    std::string_view stem = component.substr(0, component.find_first_of(".:"));
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
    // The shortest match has 3 bytes and the longest, "CONOUT$", has 7. The lower bound also keeps
    // substr(3) below within range.
    if (stem.size() < 3 || stem.size() > 7) return false;
    std::string upper(stem);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$", "CONFIG$"})
        if (upper == name) return true;
    std::string_view u(upper);
    return (u.starts_with("COM") || u.starts_with("LPT")) && is_port_digit(u.substr(3));
}

// Length of a Windows prefix at the start of the name: "C:", "\\server\share", "\\?\...", "\\.\dev".
std::size_t prefix_length(std::string_view name) {
    auto skip_component = [&](std::size_t pos) {
        while (pos < name.size() && !is_separator(name[pos])) ++pos;
        return pos;
    };
    // Stays put at the end of the name, so positions never exceed its size and the substr below
    // cannot throw.
    auto skip_separator = [&](std::size_t pos) { return pos < name.size() ? pos + 1 : pos; };
    // Just the drive goes; in "C:\a" the separator left over gives an empty part, which the caller
    // skips.
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return 2;
    if (name.size() < 2 || !is_separator(name[0]) || !is_separator(name[1])) return 0;
    std::size_t pos = 2;
    bool verbatim = name.size() >= 3 && name[2] == '?' && (name.size() == 3 || is_separator(name[3]));
    bool device = name.size() >= 3 && name[2] == '.' && (name.size() == 3 || is_separator(name[3]));
    if (device) return skip_component(skip_separator(3));
    if (verbatim) {
        // "\\?\C:\x" gives 6, past the drive. "\\?\UNC\server\share" gives 20, past the share.
        pos = skip_separator(3);
        std::size_t end = skip_component(pos);
        std::string_view first = name.substr(pos, end - pos);
        if (first == "UNC") return skip_component(skip_separator(skip_component(skip_separator(end))));
        return end;
    }
    // UNC: server and share.
    return skip_component(skip_separator(skip_component(pos)));
}

}  // namespace

std::string decode_entry_name(std::string_view raw) {
    if (is_valid_utf8(raw)) return std::string(raw);
    std::string out;
    out.reserve(raw.size() * 2);
    for (unsigned char c : raw) append_utf8(out, c < 0x80 ? char32_t(c) : char32_t(CP437_HIGH[c - 0x80]));
    return out;
}

// Expects valid UTF-8, since the length limit is counted in UTF-16 units.
bool is_valid_file_name(std::string_view c) {
    if (c.empty() || utf16_length(c) > 255) return false;
    // Unsigned, so bytes of multi-byte characters are not taken for control characters below 0x20.
    for (unsigned char ch : c) {
        if (ch < 0x20 || ch == 0x7F) return false;
        switch (ch) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                return false;
            default:
                break;
        }
    }
    if (c.back() == ' ' || c.back() == '.') return false;
    return !is_reserved_device(c);
}

std::optional<std::filesystem::path> safe_entry_path(std::string_view name) {
    // Checked over the whole name because the skipped prefix never reaches the component check.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> kept;
    std::size_t pos = prefix_length(name);
    // The prefix and a root separator can only stand at the start, before anything is kept,
    // so absolute names simply become relative.
    while (pos < name.size()) {
        std::size_t end = pos;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string_view part = name.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // "a/../b" gives "b", while "a/../../b" finds the stack empty at the second ".." and
            // is refused.
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        if (!is_valid_file_name(part)) return std::nullopt;
        kept.push_back(part);
    }
    std::filesystem::path out;
    // Kept parts hold no separator or colon, so appending one cannot replace the path built so
    // far. With nothing kept, as for "a/..", the result is an empty path, not none.
    for (std::string_view part : kept) out /= path_from_utf8(part);
    return out;
}

}  // namespace zorbel
