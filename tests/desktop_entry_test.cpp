// The text of the launcher's desktop entries and the user-dirs parsing, without the disk.
#include <gtest/gtest.h>

#include "desktop/desktop_entry_linux.hpp"
#include "desktop/xdg_dirs_linux.hpp"

namespace zorbel::desktop {
namespace {

namespace fs = std::filesystem;

// The two expected texts show two layers of escaping: argument is the quoted word alone, and
// exec_line is that word after key-file escaping has doubled its backslashes.
struct ExecCase {
    const char* exe;
    const char* argument;  // quote_exec_argument
    const char* exec_line;  // the Exec line of the written entry, key-file escapes included
};

// A quote in the path becomes \" when quoted and \\" in the file. A backslash doubles twice: one,
// then two, then four. A "%" becomes "%%" in both texts, since only backslashes are doubled by the
// second step.
TEST(DesktopEntryText, ExecQuotesTheExecutableByTheDesktopEntryRules) {
    const ExecCase cases[] = {
        {"/opt/zorbel/launcher", R"("/opt/zorbel/launcher")", R"(Exec="/opt/zorbel/launcher")"},
        {"/home/a b/launcher", R"("/home/a b/launcher")", R"(Exec="/home/a b/launcher")"},
        {R"(/x/say "hi"/l)", R"("/x/say \"hi\"/l")", R"(Exec="/x/say \\"hi\\"/l")"},
        {"/x/back`tick/l", R"("/x/back\`tick/l")", R"(Exec="/x/back\\`tick/l")"},
        {"/x/$HOME/l", R"("/x/\$HOME/l")", R"(Exec="/x/\\$HOME/l")"},
        {R"(/x/back\slash/l)", R"("/x/back\\slash/l")", R"(Exec="/x/back\\\\slash/l")"},
        // Desktops look the program up before undoing "%%", so a "%" path is started through env.
        {"/x/100%/l", R"("/x/100%%/l")", R"(Exec=env "/x/100%%/l")"},
        {"/x/%f %U/l", R"("/x/%%f %%U/l")", R"(Exec=env "/x/%%f %%U/l")"},
        {"/home/zoë/Spiele/l", R"("/home/zoë/Spiele/l")", R"(Exec="/home/zoë/Spiele/l")"},
        {"/x/a'b;c|d&e<f>g~h*i?j#k(l)m=n/l", R"("/x/a'b;c|d&e<f>g~h*i?j#k(l)m=n/l")",
         R"(Exec="/x/a'b;c|d&e<f>g~h*i?j#k(l)m=n/l")"},
    };
    for (const ExecCase& c : cases) {
        EXPECT_EQ(quote_exec_argument(c.exe), c.argument) << c.exe;
        const std::optional<std::string> text = desktop_entry_text({c.exe, std::nullopt, ""});
        ASSERT_TRUE(text) << c.exe;
        // The line breaks on both sides make this match a whole line, so a missing "env" or
        // trailing text fails the test.
        EXPECT_NE(text->find("\n" + std::string(c.exec_line) + "\n"), std::string::npos) << *text;
    }
}

// Compares the complete text, so key order and the final line break count as well. Path is the
// executable's parent folder and gets string escaping only: its quotes stay bare and its backslash
// is doubled once, where Exec holds four. The arguments follow the closing quote unquoted.
TEST(DesktopEntryText, HoldsEveryKeyTheDesktopsUse) {
    const std::optional<std::string> text =
        desktop_entry_text({R"(/games/my "x"\z/zorbel-launcher)", fs::path("/data/icons/z.png"), "--tray"});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Zorbel Launcher\n"
              "Comment=Install, update and play the Zorbel games\n"
              R"(Exec="/games/my \\"x\\"\\\\z/zorbel-launcher" --tray)" "\n"
              R"(Path=/games/my "x"\\z)" "\n"
              "Icon=/data/icons/z.png\n"
              "Terminal=false\n"
              "Categories=Game;\n"
              "StartupWMClass=Zorbel Launcher\n");
}

// Only blanks at either end turn into \s; those inside stay as they are. The folder "/games/dir "
// ends in a space, so its Path line must end in \s, as a plain trailing space could be lost on
// reading.
TEST(DesktopEntryText, StringValuesKeepSpacesAtTheirEnds) {
    EXPECT_EQ(escape_string_value(" lead and trail "), R"(\slead and trail\s)");
    EXPECT_EQ(escape_string_value(R"(C:\x)"), R"(C:\\x)");
    const std::optional<std::string> text = desktop_entry_text({"/games/dir /l", std::nullopt, ""});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nPath=/games/dir\\s\n"), std::string::npos) << *text;
}

TEST(DesktopEntryText, PathsAnEntryCannotHoldAreRefused) {
    // Covers control characters, DEL and a byte that is not valid UTF-8. The NUL case passes an
    // explicit length, because a string built from a plain literal would end before the NUL and
    // look harmless.
    for (const std::string& bad : {std::string("/x/line\nbreak/l"), std::string("/x/tab\there/l"),
                                  std::string("/x/cr\r/l"), std::string("/x/del\x7f/l"),
                                  std::string("/x/latin1-\xe9/l"), std::string("/x/nul\0/l", 8)}) {
        EXPECT_FALSE(entry_path_storable(bad)) << bad;
        EXPECT_FALSE(desktop_entry_text({bad, std::nullopt, ""})) << bad;
        // The icon path is held to the same rule: one bad path refuses the whole entry even when
        // the executable is fine.
        EXPECT_FALSE(desktop_entry_text({"/ok/l", fs::path(bad), ""})) << "icon " << bad;
    }
    // Characters outside ASCII are accepted as long as they are valid UTF-8.
    EXPECT_TRUE(entry_path_storable("/home/zoë/ゲーム/l"));
}

struct UserDirsCase {
    const char* name;
    const char* text;
    std::optional<std::string> desktop;  // "~" stands for the home folder
};

// Inside the quotes a backslash escapes a quote, "$", a backtick or another backslash; before
// other characters it stays, so \n remains two characters. $HOME counts only at the start and when
// a slash or the closing quote follows, which rules out $HOMEDIR. A refused line does not clear an
// earlier good one: "$HOME/A" followed by the relative "B" still gives "~/A". A carriage return is
// dropped after the closing quote but kept inside it.
TEST(UserDirs, DesktopLineIsReadAsTheShellWould) {
    const fs::path home = "/home/zoe";
    const UserDirsCase cases[] = {
        {"default", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "~/Desktop"},
        {"among others", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", "~/Schreibtisch"},
        {"absolute, trailing slash", "XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
        {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", "~"},
        {"home without slash", "XDG_DESKTOP_DIR=\"$HOME\"", "~"},
        {"escapes", R"(XDG_DESKTOP_DIR="$HOME/My \"Desk\" \$1 \`x\` \\ \n")", R"(~/My "Desk" $1 `x` \ \n)"},
        {"blanks and comment", "  XDG_DESKTOP_DIR = \"/x y\"   # note\n", "/x y"},
        {"CRLF line ends", "XDG_DESKTOP_DIR=\"/x\"\r\n", "/x"},
        {"no line end, CR kept", "XDG_DESKTOP_DIR=\"$HOME/D\r\"", "~/D\r"},
        {"last wins", "XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"$HOME/B\"\n", "~/B"},
        {"last valid wins", "XDG_DESKTOP_DIR=\"$HOME/A\"\nXDG_DESKTOP_DIR=\"B\"\n", "~/A"},
        {"relative", "XDG_DESKTOP_DIR=\"Desktop\"\n", std::nullopt},
        {"unquoted", "XDG_DESKTOP_DIR=$HOME/Desktop\n", std::nullopt},
        {"other variable", "XDG_DESKTOP_DIR=\"$HOMEDIR/x\"\n", std::nullopt},
        {"expansion we cannot do", "XDG_DESKTOP_DIR=\"$HOME/$USER\"\n", std::nullopt},
        {"command substitution", "XDG_DESKTOP_DIR=\"/x/`id`\"\n", std::nullopt},
        {"unterminated", "XDG_DESKTOP_DIR=\"/x\n", std::nullopt},
        {"text after the quotes", "XDG_DESKTOP_DIR=\"/x\"y\n", std::nullopt},
        {"commented out", "#XDG_DESKTOP_DIR=\"/x\"\n", std::nullopt},
        {"longer name", "XDG_DESKTOP_DIRS=\"/x\"\n", std::nullopt},
        {"other folders only", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const UserDirsCase& c : cases) {
        std::optional<fs::path> want;
        // Joins plain strings, so "~/A" becomes "/home/zoe" plus "/A" and "~" becomes "/home/zoe".
        // The path operator / would discard the home folder, because "/A" is absolute.
        if (c.desktop) want = c.desktop->starts_with("~") ? fs::path(home.string() + c.desktop->substr(1)) : fs::path(*c.desktop);
        // Path comparison tells "/srv/desk/" from "/srv/desk", so the trailing slash row really
        // checks that the slash is removed.
        EXPECT_EQ(desktop_dir_from_user_dirs(c.text, home), want) << c.name;
    }
}

}  // namespace
}  // namespace zorbel::desktop
