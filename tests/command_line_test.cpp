/*
 * Pins down how start arguments are parsed and acted on, mostly with tables run in a loop. A
 * CommandLine is built from argv or straight from a list of arguments, then asked for exact flags
 * or for the text after a prefix. Free functions turn the arguments into a start page, a refusal
 * text or the message a second start sends. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "core/base/command_line.hpp"

namespace zorbel {
namespace {

// Puts "--tray" in argv[0], where the program path normally sits. The flag must not be found,
// while argv[1] must still be read, so exactly one leading element is dropped.
TEST(CommandLine, ProgramPathIsNeverAnOption) {
    const char* argv[] = {"--tray", "--site=http://a"};
    CommandLine cl = CommandLine::from_argv(2, argv);
    EXPECT_FALSE(cl.has_flag("--tray"));
    EXPECT_EQ(cl.option_value("--site="), "http://a");
}

// Here args goes straight to the constructor, which drops nothing: a flag in the first place
// counts, unlike argv[0] in from_argv.
struct FlagCase {
    std::vector<std::string> args;
    const char* flag;
    bool present;
};

TEST(CommandLine, FlagsMatchWholeArgumentsExactly) {
    const std::vector<FlagCase> cases = {
        {{"--tray"}, "--tray", true},
        {{"x", "--open=games", "--tray"}, "--tray", true},
        {{"--TRAY"}, "--tray", false},
        {{"--tray2"}, "--tray", false},
        {{" --tray"}, "--tray", false},
        {{"--tray="}, "--tray", false},
        {{}, "--update", false},
        {{"--update", "--no-self-update"}, "--no-self-update", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandLine(c.args).has_flag(c.flag), c.present) << c.flag << " in " << ::testing::PrintToString(c.args);
    }
}

struct ValueCase {
    std::vector<std::string> args;
    const char* prefix;
    std::optional<std::string> value;
};

// The prefix carries its own "=", so "--site" without one is no match and yields nullopt, while
// "--install-dir=" matches and yields an empty string. The value is what remains after the prefix,
// so "--api=x=y" gives "x=y".
TEST(CommandLine, ValueOptionsTakeTheFirstArgumentWithThePrefix) {
    const std::vector<ValueCase> cases = {
        {{"--site=http://127.0.0.1:9"}, "--site=", "http://127.0.0.1:9"},
        {{"--site=a", "--site=b"}, "--site=", "a"},
        {{"--install-dir="}, "--install-dir=", ""},
        {{"--site"}, "--site=", std::nullopt},
        {{"--SITE=a"}, "--site=", std::nullopt},
        {{"x--site=a"}, "--site=", std::nullopt},
        {{"--shot=/tmp/a b.png"}, "--shot=", "/tmp/a b.png"},
        {{"--api=x=y"}, "--api=", "x=y"},
        {{}, "--open=", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandLine(c.args).option_value(c.prefix), c.value)
            << c.prefix << " in " << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, StartPageKnowsSevenExactValues) {
    const std::vector<std::pair<std::optional<std::string>, StartPage>> cases = {
        {"settings", StartPage::Settings}, {"folder", StartPage::Folder},   {"games", StartPage::Games},
        {"uninstall", StartPage::Uninstall}, {"login", StartPage::LogIn}, {"signup", StartPage::SignUp},
        {"chat", StartPage::Chat},           {"Settings", StartPage::None}, {"chat ", StartPage::None},
        {"", StartPage::None},               {std::nullopt, StartPage::None},
    };
    for (const auto& [value, page] : cases) EXPECT_EQ(start_page(value), page) << value.value_or("<none>");
}

// The screenshot is saved as PNG only: any other "--shot=" path is refused before the start.
TEST(CommandLine, ShotPathMustNameAPngFile) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{}, true},
        {{"--shot=/tmp/a b.png"}, true},
        {{"--shot=shot.PNG"}, true},
        {{"--shot=/tmp/dir.png/x.Png"}, true},
        {{"--shot=/tmp/shot.jpg"}, false},
        {{"--shot=/tmp/shot"}, false},
        {{"--shot=/tmp/shot.png.txt"}, false},
        {{"--shot=/tmp/.png"}, false},  // a hidden file named ".png", with no extension
        {{"--shot="}, false},
        {{"--shot=a.jpg", "--shot=b.png"}, false},  // the first one counts
        {{"--shot", "x.jpg"}, true},               // not the option
    };
    for (const auto& [args, usable] : cases) {
        const std::optional<std::string> error = command_line_error(CommandLine(args));
        EXPECT_EQ(!error.has_value(), usable) << ::testing::PrintToString(args);
        if (error) {
            EXPECT_TRUE(error->starts_with("--shot= takes the path of a .png file")) << *error;
            // The error must quote the refused path. Dereferencing the option here relies on an
            // error arising just when "--shot=" was given.
            EXPECT_NE(error->find(*CommandLine(args).option_value("--shot=")), std::string::npos) << *error;
        }
    }
}

// Other options of the second start are not passed on: "--open=settings" still sends plain
// "show\n".
TEST(CommandLine, SecondStartSendsUpdateOnlyWithTheUpdateFlag) {
    EXPECT_EQ(second_start_message(CommandLine()), "show\n");
    EXPECT_EQ(second_start_message(CommandLine({"--open=settings"})), "show\n");
    EXPECT_EQ(second_start_message(CommandLine({"--update"})), "update\n");
    EXPECT_EQ(second_start_message(CommandLine({"--Update"})), "show\n");
}

}  // namespace
}  // namespace zorbel
