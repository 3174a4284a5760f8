// JSON from servers: refused when nested too deep, every string made safe to show.
#include <gtest/gtest.h>

#include "core/base/server_json.hpp"
#include "core/base/utf8_text.hpp"
#include "support/hostile_json.hpp"

namespace zorbel {
namespace {

using test::nested_arrays;
using test::with_deep_member;

TEST(ServerJson, NestingDeeperThanTheLimitIsRefusedWithoutCrashing) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Besides the cases far too deep, the list tests both sides of the border: JSON_DEPTH_LIMIT
    // arrays are accepted and one more is refused. The text cut short has no closing brackets, so
    // a parser that recursed for each opening one would still reach full depth before noticing the
    // end.
    const std::vector<Case> cases = {
        {"a member 100,000 deep", with_deep_member(R"("game":"1.0","url":"/a.zip")"), false},
        {"top level 100,000 deep", nested_arrays(100000), false},
        {"objects 100,000 deep", [] {
             // Repeats {"a": 100,000 times around a single 1 and closes as many objects, so the
             // text is well-formed and its depth alone is the reason to refuse it.
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "{\"a\":";
             return s + "1" + std::string(100000, '}');
         }(),
         false},
        {"exactly at the limit", nested_arrays(JSON_DEPTH_LIMIT), true},
        {"one past the limit", nested_arrays(JSON_DEPTH_LIMIT + 1), false},
        {"deep but cut short", std::string(100000, '['), false},
        {"ordinary manifest", R"({"game":"1.0","url":"/a.zip","zst":{"url":"/a.zst"}})", true},
        {"not json", "<html>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_server_json(c.text).has_value(), c.accepted);
    }
}

TEST(ServerJson, StringsAnywhereInTheAnswerAreCleaned) {
    const auto value = parse_server_json(
        R"({"game":"1.0\u001b[2J","list":[{"title":"evil\u202egnp.exe"}],"name":"a\tb\nc"})");
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["game"], "1.0[2J");
    EXPECT_EQ((*value)["list"][0]["title"], "evilgnp.exe");
    EXPECT_EQ((*value)["name"], "a b c");
}

TEST(CleanServerText, RemovesControlsAndBidiOverridesKeepsEverythingElse) {
    struct Case {
        std::string in, out;
    };
    // Tab, CR and LF each become one space, so "\r\n" gives two; the other controls vanish. The
    // NUL case passes its length, 6, because the constructor would otherwise stop at the NUL, and
    // its literal is split so that "c" is not read as part of \x07.
    const std::vector<Case> cases = {
        {"Zorbel 1.2.3", "Zorbel 1.2.3"},
        {"caf\u00e9 \u00b7 \u2014 \U0001F464 \u200f", "caf\u00e9 \u00b7 \u2014 \U0001F464 \u200f"},  // RLM is no override
        {std::string("a\0b\x07" "c\x7f", 6), "abc"},
        {"line\r\nbreak\ttab", "line  break tab"},
        {"c1\u0085\u009b[31m", "c1[31m"},
        {"\u202a\u202b\u202c\u202d\u202eX\u2066\u2067\u2068\u2069", "X"},
        {"\u2029\u2070", "\u2029\u2070"},  // neighbours of the removed ranges stay
        {"\xe2\x80", "\xe2\x80"},          // a cut sequence is left for the UTF-8 checks
    };
    for (const Case& c : cases) EXPECT_EQ(clean_server_text(c.in), c.out) << c.in;
}

TEST(FirstCodePoints, CutsAtACharacterBoundary) {
    EXPECT_EQ(first_code_points("ab\u00e9\U0001F464z", 4), "ab\u00e9\U0001F464");
    EXPECT_EQ(first_code_points("ab\u00e9", 2), "ab");
    EXPECT_EQ(first_code_points("ab", 5), "ab");
    EXPECT_EQ(first_code_points("", 0), "");
}

}  // namespace
}  // namespace zorbel
