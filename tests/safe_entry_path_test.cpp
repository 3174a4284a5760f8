/*
 * Checks by table how names stored in a zip become paths to unpack to, and how their raw bytes
 * become UTF-8. `safe_entry_path` must either give a relative path or refuse the name, and
 * `decode_entry_name` must give text for each sample. The two are tested apart: the path table is
 * written in UTF-8 already, as decoded names would be.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/zip/zip_entry_name.hpp"

namespace zorbel {
namespace {

// An empty string is not the same as none: "./" is accepted and gives the empty path, while
// "../evil.txt" gives no path at all.
struct PathCase {
    std::string name;
    std::optional<std::string> expected;  // generic form, none = skipped
};

// `n` counts copies, not bytes: 127 emoji are 508 bytes but 254 UTF-16 units.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(SafeEntryPath, TableOfNames) {
    // The limit is 255 UTF-16 units for a name. 127 emoji and an "a" make 255 and pass, 128 emoji
    // make 256 and fail, and 255 accented letters pass although they take 510 bytes.
    const std::string a255 = repeat("a", 255);
    const std::string e_acute = "\xC3\xA9";                   // 1 UTF-16 unit, 2 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";             // 2 UTF-16 units, 4 bytes
    // Prefixes go first, then dots are resolved from left to right, and a climb above the start
    // refuses the name: "C:/x/../../y" becomes x/../../y and fails. A network prefix loses server
    // and share, so "//server/share/dir/f.txt" gives dir/f.txt. Device names match in either case,
    // up to the first period and without trailing blanks, so "nul .txt" fails while "COM10" and
    // "xcon" pass.
    const std::vector<PathCase> cases = {
        // ordinary names and folders
        {"game.exe", "game.exe"},
        {"data/levels/1.bin", "data/levels/1.bin"},
        {"data\\levels\\1.bin", "data/levels/1.bin"},
        {"data/", "data"},
        {"a//b", "a/b"},
        {"./", ""},
        {".", ""},
        {"dir/./file", "dir/file"},
        {"dir/sub/../file", "dir/file"},
        // climbing out
        {"../evil.txt", std::nullopt},
        {"a/../../b", std::nullopt},
        {"..\\evil.txt", std::nullopt},
        {"a/b/../../..", std::nullopt},
        // roots and prefixes become relative
        {"/abs/file.txt", "abs/file.txt"},
        {"\\abs\\file.txt", "abs/file.txt"},
        {"C:/x/file", "x/file"},
        {"C:x/file", "x/file"},
        {"C:/x/../../y", std::nullopt},
        {"\\\\server\\share\\f.txt", "f.txt"},
        {"//server/share/dir/f.txt", "dir/f.txt"},
        {"\\\\?\\C:\\f.txt", "f.txt"},
        {"\\\\.\\COM1\\f.txt", "f.txt"},
        {"a/C:/b", std::nullopt},
        // forbidden characters and controls
        {std::string("a\0b", 3), std::nullopt},
        {"a<b", std::nullopt}, {"a>b", std::nullopt}, {"ab:c", std::nullopt}, {"dir/a:b", std::nullopt},
        {"a:b", "b"},  // a drive-relative name on drive A {"a\"b", std::nullopt},
        {"a|b", std::nullopt}, {"a?b", std::nullopt}, {"a*b", std::nullopt},
        {"a\x01" "b", std::nullopt}, {"a\x1f" "b", std::nullopt}, {"a\x7f" "b", std::nullopt},
        {"dir/a\tb", std::nullopt},
        // trailing space or period
        {"readme.", std::nullopt},
        {"readme ", std::nullopt},
        {"dir./file", std::nullopt},
        {"...", std::nullopt},
        {".hidden", ".hidden"},
        // length in UTF-16 units
        {a255, a255},
        {a255 + "a", std::nullopt},
        {repeat(e_acute, 255), repeat(e_acute, 255)},
        {repeat(emoji, 127) + "a", repeat(emoji, 127) + "a"},
        {repeat(emoji, 128), std::nullopt},
        // reserved device names
        {"aux.txt", std::nullopt},
        {"COM1", std::nullopt},
        {"con.txt", std::nullopt},
        {"CON", std::nullopt},
        {"nul", std::nullopt},
        {"Prn.log", std::nullopt},
        {"lpt9", std::nullopt},
        {"conin$", std::nullopt},
        {"CONOUT$.x", std::nullopt},
        {"clock$", std::nullopt},
        {"CONFIG$", std::nullopt},
        {"dir/aux/file", std::nullopt},
        {"COM\xC2\xB9", std::nullopt},        // superscript one
        {"lpt\xC2\xB2.txt", std::nullopt},    // superscript two
        {"COM\xC2\xB3", std::nullopt},        // superscript three
        {"COM\xE2\x81\xB4", std::nullopt},    // superscript four
        {"LPT\xE2\x81\xB9", std::nullopt},    // superscript nine
        {"COM\xE2\x81\xB0", "COM\xE2\x81\xB0"},  // superscript zero is not a port
        {"COM0", "COM0"},
        {"LPT0.txt", "LPT0.txt"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {"auxiliary.txt", "auxiliary.txt"},
        {"nul .txt", std::nullopt},
        {"con..txt", std::nullopt},
        {"xcon", "xcon"},
        // non-ASCII text passes
        {"d\xC3\xA9j\xC3\xA0/" + emoji + ".png", "d\xC3\xA9j\xC3\xA0/" + emoji + ".png"},
    };
    for (const PathCase& c : cases) {
        auto got = safe_entry_path(c.name);
        if (!c.expected) {
            EXPECT_FALSE(got.has_value()) << "accepted: " << c.name << " -> " << (got ? got->string() : "");
        } else {
            // Must stop the test on failure, as the lines below dereference the result.
            ASSERT_TRUE(got.has_value()) << "rejected: " << c.name;
            // The generic form has forward slashes on any platform. Its char8_t text is copied
            // into a std::string to be compared with the table.
            const std::u8string generic = got->generic_u8string();
            EXPECT_EQ(std::string(generic.begin(), generic.end()), *c.expected) << c.name;
            EXPECT_TRUE(got->is_relative()) << c.name;
        }
    }
}

struct NameCase {
    std::string raw;
    std::string decoded;
};

// The choice is made for the whole name: in "\xC3\x28" the first byte starts a UTF-8 pair that the
// second does not complete, so both are read as code page 437. ED A0 80 has the shape of UTF-8 but
// encodes a surrogate, so it becomes three characters.
TEST(EntryNameDecoding, Utf8KeptElseCodePage437) {
    const std::vector<NameCase> cases = {
        {"plain.txt", "plain.txt"},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},  // valid UTF-8 stays
        {"caf\x82.txt", "caf\xC3\xA9.txt"},      // CP437 0x82 = é
        {"\x80\x9E\xE1\xFF", "\xC3\x87\xE2\x82\xA7\xC3\x9F\xC2\xA0"},  // Ç ₧ ß NBSP
        {"\xC3\x28", "\xE2\x94\x9C("},           // broken UTF-8 is read as CP437 (├ then "(")
        {"\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},  // encoded surrogate is not UTF-8: φ á Ç
    };
    for (const NameCase& c : cases) EXPECT_EQ(decode_entry_name(c.raw), c.decoded) << c.raw;
}

}  // namespace
}  // namespace zorbel
