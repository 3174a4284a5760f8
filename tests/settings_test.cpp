/*
 * Checks how settings are read from text, changed in memory and written back, and where their
 * files belong. Parsing keeps raw values in nested maps; get_str and get_bool interpret them on
 * reading, while set_str and set_bool store them in a form that survives to_text and another
 * parse. The disk tests run in a temporary folder of their own and follow load, change and save,
 * including saves that fail, which must leave the old file whole and no temporary beside it. The
 * folder tests set environment variables first, because the paths are derived from them.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/settings.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::write_file;
using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Gives each test a new empty folder and removes it afterwards, so files left by one test cannot
// reach another.
class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a buffer it may change;
        // afterwards `tmpl` holds the name of the folder it made.
        std::string tmpl = (fs::temp_directory_path() / "zorbel-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    // A folder is listed in no particular order. The callers expect a single name, so the order
    // does not matter to them.
    std::vector<std::string> names_in(const fs::path& d) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
        return out;
    }
    fs::path dir_;
};

// ---- reading the format ----

struct ParseCase {
    const char* what;
    std::string text;
    Sections expected;
};

TEST(SettingsFormat, ParsesLinesSectionsAndComments) {
    // Keys outside a named section belong to the section "". Quotes stay in the raw value, since
    // decoding them is left to get_str. A byte-order mark makes the first line something other
    // than a header, so its keys land in "" until [win] starts. One invalid UTF-8 sequence empties
    // the whole result, not just its own line.
    const std::vector<ParseCase> cases = {
        {"spaces around equals", "[s]\nkey = some value \n", {{"s", {{"key", "some value"}}}}},
        {"CRLF line ends", "[s]\r\nk=v\r\nq=\"x\"\r\n", {{"s", {{"k", "v"}, {"q", "\"x\""}}}}},
        {"semicolon comment, also indented", "[s]\n;k=v\n   ; j=w\nz=1\n", {{"s", {{"z", "1"}}}}},
        {"number sign is a key", "[s]\n#k=v\n", {{"s", {{"#k", "v"}}}}},
        {"semicolon after value belongs to it", "[s]\nk=v ; note\n", {{"s", {{"k", "v ; note"}}}}},
        {"line without equals ignored", "[s]\njunk line\nk=v\n", {{"s", {{"k", "v"}}}}},
        {"empty key", "[s]\n=v\n", {{"s", {{"", "v"}}}}},
        {"split at first equals", "[s]\nk=a=b\n", {{"s", {{"k", "a=b"}}}}},
        {"keys before any header", "k=v\n[s]\nj=w\n", {{"", {{"k", "v"}}}, {"s", {{"j", "w"}}}}},
        {"empty brackets select the unnamed section", "[s]\nj=w\n[]\nk=v\n", {{"", {{"k", "v"}}}, {"s", {{"j", "w"}}}}},
        {"spaces inside brackets are kept", "[ launcher ]\nk=v\n", {{" launcher ", {{"k", "v"}}}}},
        {"headers merge, later key wins", "[s]\nk=1\nj=2\n[t]\nx=y\n[s]\nk=3\n",
         {{"s", {{"k", "3"}, {"j", "2"}}}, {"t", {{"x", "y"}}}}},
        {"section without keys is not stored", "[empty]\n[s]\nk=v\n[tail]\n", {{"s", {{"k", "v"}}}}},
        {"unicode white space trimmed", "[s]\n\xC2\xA0k\xE3\x80\x80=\xE2\x80\x83v w\xC2\xA0\n", {{"s", {{"k", "v w"}}}}},
        {"no final line end", "[s]\nk=v", {{"s", {{"k", "v"}}}}},
        {"byte-order mark hides the first header",
         "\xEF\xBB\xBF[launcher]\ngame=\"plix\"\n[win]\nnotify=true\n",
         {{"", {{"game", "\"plix\""}}}, {"win", {{"notify", "true"}}}}},
        {"not valid UTF-8 reads as empty", "[s]\nk=v\nbad=\xFF\xFE\n", {}},
        {"overlong encoding reads as empty", "[s]\nk=\xC0\xAF\n", {}},
        {"encoded surrogate reads as empty", "[s]\nk=\xED\xA0\x80\n", {}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        // Compares the complete maps, so a section or key too many fails as surely as a missing
        // one.
        EXPECT_EQ(IniFile::parse(c.text).sections, c.expected) << c.what;
    }
}

TEST(SettingsFormat, GetStrDecodesQuotedValues) {
    struct Case {
        std::string raw;
        std::string expected;
    };
    // A value is decoded only if it both starts and ends with a quote and these are two separate
    // characters; a lone quote stays as it is. In the case with \t the doubled backslash becomes
    // one, and the unknown escape \q just loses its backslash, so b\\q\qz reads as b\qqz.
    const std::vector<Case> cases = {
        {R"("a\"b")", "a\"b"},
        {R"("x\")", "x"},  // the inner text ends in a lone backslash, which is dropped
        {R"("abc)", R"("abc)"},
        {R"(")", R"(")"},
        {R"("")", ""},
        {R"("t\tn\nb\\q\qz")", "t\tn\nb\\qqz"},
        {R"(plain value)", "plain value"},
        {R"(abc")", R"(abc")"},
        {"\"\\\xC3\xA9\"", "\xC3\xA9"},  // escaped multi-byte character
    };
    for (const auto& c : cases) {
        IniFile ini;
        // Writes the raw value straight into the map, because set_str would add quotes and escapes
        // of its own.
        ini.sections["s"]["k"] = c.raw;
        EXPECT_EQ(ini.get_str("s", "k", "DEF"), c.expected) << c.raw;
    }
    IniFile ini;
    EXPECT_EQ(ini.get_str("s", "missing", "DEF"), "DEF");
}

TEST(SettingsFormat, GetBoolAcceptsOnlyExactWords) {
    struct Case {
        std::optional<std::string> raw;
        bool fallback;
        bool expected;
    };
    // Anything but the exact lower-case words yields the fallback, so "1" with false is false and
    // "0" with true is true. Quoted "true" is refused as well, which means a boolean has to be
    // stored without quotes.
    const std::vector<Case> cases = {
        {"true", false, true},    {"false", true, false},  {"True", false, false},
        {"TRUE", true, true},     {"1", false, false},     {"0", true, true},
        {"\"true\"", false, false}, {std::nullopt, true, true}, {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        IniFile ini;
        if (c.raw) ini.sections["s"]["k"] = *c.raw;
        EXPECT_EQ(ini.get_bool("s", "k", c.fallback), c.expected) << c.raw.value_or("<absent>");
    }
}

TEST(SettingsFormat, SetStrRoundTripsAwkwardText) {
    const std::vector<std::string> values = {
        "",
        "back\\slash",
        "ends with backslash\\",
        "\\\"",
        "quote\"inside\"",
        "\"fully quoted\"",
        "line\nfeed\n",
        "\r\n",
        "tab\tand\rcarriage",
        "  lead and trail  ",
        "\xC2\xA0no-break spaces\xC2\xA0",
        "[section]",
        "a=b=c",
        "; not a comment",
        "\xC3\xBCn\xC3\xAF\xC3\xA7\xC3\xB8\x64\xC3\xA9 \xE2\x9C\x94 \xF0\x9F\x91\xA4",
        std::string("nul\0byte", 8),
    };
    IniFile ini;
    for (std::size_t i = 0; i < values.size(); ++i) ini.set_str("s", "k" + std::to_string(i), values[i]);
    // The values are read once from memory and once after a trip through text. The second is the
    // harder test: an unescaped line feed would split the value over two lines, and outer spaces
    // would be trimmed if no quotes protected them.
    const IniFile reparsed = IniFile::parse(ini.to_text());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string key = "k" + std::to_string(i);
        EXPECT_EQ(ini.get_str("s", key, "DEF"), values[i]) << key;
        EXPECT_EQ(reparsed.get_str("s", key, "DEF"), values[i]) << key;
    }
}

TEST(SettingsFormat, SetStrStoresEscapedRawValue) {
    IniFile ini;
    ini.set_str("s", "k", "a\\b\"c\nd\te\rf");
    // Backslash and quote get a backslash in front and the line feed becomes \n, while tab and
    // carriage return stay as they are between the quotes.
    EXPECT_EQ(ini.sections["s"]["k"], "\"a\\\\b\\\"c\\nd\te\rf\"");
    ini.set_bool("s", "b", true);
    ini.set_bool("s", "c", false);
    EXPECT_EQ(ini.sections["s"]["b"], "true");
    EXPECT_EQ(ini.sections["s"]["c"], "false");
}

TEST(SettingsFormat, InvalidUtf8TextIsStoredReadably) {
    // One bad value must not make the whole file unreadable at the next start.
    IniFile ini;
    ini.set_str("launcher", "install_dir", "/games/caf\xE9");
    ini.set_bool("launcher", "quit_on_play", true);
    const IniFile reparsed = IniFile::parse(ini.to_text());
    // The single byte E9 is not valid UTF-8 and is stored as EF BF BD, the replacement character.
    // Written unchanged, it would make parse return nothing, and quit_on_play would be lost along
    // with it.
    EXPECT_EQ(reparsed.get_str("launcher", "install_dir", ""), "/games/caf\xEF\xBF\xBD");
    EXPECT_TRUE(reparsed.get_bool("launcher", "quit_on_play", false));
}

TEST(SettingsFormat, WritesTheNineLineExample) {
    IniFile ini;
    ini.set_str("launcher", "game", "orvak");
    ini.set_bool("launcher", "hide_in_work", true);
    ini.set_bool("win", "autostart", false);
    // The header is followed by an empty line, then its keys, then another empty line: five lines
    // for [launcher] and four for [win].
    EXPECT_EQ(ini.to_text(),
              "[launcher]\n\ngame=\"orvak\"\nhide_in_work=true\n\n[win]\n\nautostart=false\n\n");
}

TEST(SettingsFormat, OutputIsSortedWithoutComments) {
    // Comments and lines without "=" are not kept by parse, so they disappear from the file at the
    // next save.
    const IniFile ini = IniFile::parse(
        "; settings\n[win]\nnotify=true\n[launcher]\nz=1\n; mid\na=2\n[account]\nname=\"N\"\nloose\n");
    EXPECT_EQ(ini.to_text(),
              "[account]\n\nname=\"N\"\n\n[launcher]\n\na=2\nz=1\n\n[win]\n\nnotify=true\n\n");
    // The empty name sorts first and is written as "[]", a header that parse reads as the unnamed
    // section again.
    const IniFile unnamed = IniFile::parse("k=v\n[a]\nj=w\n");
    EXPECT_EQ(unnamed.to_text(), "[]\n\nk=v\n\n[a]\n\nj=w\n\n");
}

// ---- files on disk ----

TEST_F(SettingsFiles, MissingFileGivesDefaultsAndSaveCreatesFolders) {
    const fs::path p = dir_ / "a" / "b" / "launcher.cfg";
    IniFile ini = IniFile::load(p);
    EXPECT_TRUE(ini.sections.empty());
    // The path is kept even though there was no file, because save has to know where to create it,
    // together with the folders a and b.
    EXPECT_EQ(ini.path, p);
    EXPECT_EQ(ini.get_str("launcher", "game", "orvak"), "orvak");
    EXPECT_TRUE(ini.get_bool("launcher", "hide_in_work", true));
    ini.set_str("launcher", "game", "plix");
    ini.save();
    EXPECT_EQ(read_file(p), "[launcher]\n\ngame=\"plix\"\n\n");
    EXPECT_EQ(IniFile::load(p).get_str("launcher", "game", "orvak"), "plix");
}

TEST_F(SettingsFiles, UnknownKeysSurviveALoadChangeSaveCycle) {
    const fs::path p = dir_ / "account.cfg";
    write_file(p, "[account]\nid=\"7\"\ntoken=\"old\"\nstreak = 12 ; days\n[game]\nvolume=0.8\n");
    IniFile ini = IniFile::load(p);
    // Changes one key among others the test treats as unknown. They come back with their raw
    // values, but sorted and without the spaces around "=": "streak = 12 ; days" is written as
    // "streak=12 ; days".
    ini.set_str("account", "token", "new");
    ini.save();
    EXPECT_EQ(read_file(p),
              "[account]\n\nid=\"7\"\nstreak=12 ; days\ntoken=\"new\"\n\n[game]\n\nvolume=0.8\n\n");
}

TEST_F(SettingsFiles, UnreadableContentLoadsAsEmpty) {
    struct Case {
        const char* what;
        std::string bytes;
        bool expect_empty;
    };
    std::string big;
    while (big.size() <= MAX_SETTINGS_FILE_BYTES) big += "[s]\nkey=value value value\n";
    // Exactly as long as the cap allows: 8 bytes of settings filled up with spaces. The filling is
    // a line without "=", so it is ignored and k=v still loads, while `big`, the text over the
    // cap, loads as empty.
    std::string at_cap = "[s]\nk=v\n";
    at_cap += std::string(MAX_SETTINGS_FILE_BYTES - at_cap.size(), ' ');
    const std::vector<Case> cases = {
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xd8", 18), true},
        {"latin-1 text", "[s]\nname=caf\xE9\n", true},
        {"above the size cap", big, true},
        {"exactly at the size cap", at_cap, false},
    };
    for (const auto& c : cases) {
        const fs::path p = dir_ / "launcher.cfg";
        write_file(p, c.bytes);
        const IniFile ini = IniFile::load(p);
        EXPECT_EQ(ini.sections.empty(), c.expect_empty) << c.what;
        EXPECT_EQ(ini.path, p) << c.what;
    }
}

TEST_F(SettingsFiles, SpecialPathsLoadAsEmptyWithoutBlocking) {
    const fs::path folder = dir_ / "folder.cfg";
    fs::create_directories(folder);
    EXPECT_TRUE(IniFile::load(folder).sections.empty());
    const fs::path fifo = dir_ / "fifo.cfg";
    // Opening a FIFO for reading normally waits for a writer, and none comes here. A load that
    // simply opened it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(IniFile::load(fifo).sections.empty());
}

TEST_F(SettingsFiles, InvalidFileIsReplacedWithCurrentValuesOnSave) {
    const fs::path p = dir_ / "launcher.cfg";
    write_file(p, "[launcher]\ngame=\"sulvo\"\nbad=\xFF\n");
    IniFile ini = IniFile::load(p);
    // The invalid byte made the load come out empty, so the old game key is not in memory and the
    // save writes just the value set here.
    ini.set_bool("win", "notify", true);
    ini.save();
    EXPECT_EQ(read_file(p), "[win]\n\nnotify=true\n\n");
}

TEST_F(SettingsFiles, AccountFileIsPrivateToItsOwner) {
    // With a umask of 0 nothing is taken from the modes that save asks for, so the file's privacy
    // has to come from save itself. The destructor puts the old umask back even when an ASSERT
    // leaves the test early.
    struct UmaskGuard {
        mode_t old = ::umask(0);
        ~UmaskGuard() { ::umask(old); }
    } permissive_umask;
    const fs::path fresh = dir_ / "g" / "account.cfg";
    const fs::path existing = dir_ / "h" / "account.cfg";
    write_file(existing, "[account]\ntoken=\"t\"\n");
    ::chmod(existing.c_str(), 0644);
    // A new file must be created private, and one that was readable by others (0644) must be
    // narrowed to 0600 by the save.
    for (const fs::path& p : {fresh, existing}) {
        IniFile ini = IniFile::load(p);
        ini.set_str("account", "token", "secret");
        ini.save();
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
    }
    IniFile other;
    other.path = dir_ / "launcher.cfg";
    other.set_bool("win", "notify", true);
    other.save();
    struct stat st {};
    ASSERT_EQ(::stat(other.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0044, 0044u);  // plain settings stay an ordinary readable file
}

TEST_F(SettingsFiles, FailedWriteLeavesOldFileIntact) {
    const fs::path p = dir_ / "launcher.cfg";
    const std::string old_text = "[launcher]\n\ngame=\"plix\"\n\n";
    write_file(p, old_text);

    IniFile big = IniFile::load(p);
    // 64 KiB is far above the limit of 4096 bytes set below, so the write is bound to break off
    // partway.
    big.set_str("launcher", "game", std::string(64 * 1024, 'x'));

    // A full disk, simulated by a file size limit: the new text cannot be written completely.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ ends the process. While it is ignored, the write past the limit returns
    // an error that save can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Lowers just the soft limit. The hard one stays, so the old value can be set again without
    // special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    big.save();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(read_file(p), old_text);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"launcher.cfg"});  // no temporary left behind
}

TEST_F(SettingsFiles, ReadOnlyFolderLeavesOldFileIntact) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    const fs::path sub = dir_ / "ro";
    const fs::path p = sub / "launcher.cfg";
    write_file(p, "[win]\n\nnotify=true\n\n");
    // Without write permission on the folder no file can be created in it, yet the old file can
    // still be read.
    fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_exec);
    IniFile ini = IniFile::load(p);
    ini.set_bool("win", "notify", false);
    ini.save();  // must not throw or report
    EXPECT_FALSE(ini.get_bool("win", "notify", true));  // memory keeps the change
    EXPECT_EQ(read_file(p), "[win]\n\nnotify=true\n\n");
}

TEST_F(SettingsFiles, TargetThatCannotBeReplacedLeavesNoTemporary) {
    const fs::path p = dir_ / "launcher.cfg";
    // A folder with something in it stands where the file should go, so a finished temporary file
    // cannot be renamed over it. Save has to give up and clean up after itself.
    fs::create_directories(p / "occupied");
    IniFile ini;
    ini.path = p;
    ini.set_bool("win", "notify", true);
    ini.save();
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"launcher.cfg"});
}

TEST_F(SettingsFiles, SaveThroughSymlinkKeepsTheLink) {
    const fs::path real = dir_ / "real" / "launcher.cfg";
    write_file(real, "");
    const fs::path link = dir_ / "launcher.cfg";
    fs::create_symlink(real, link);
    IniFile ini = IniFile::load(link);
    ini.set_bool("win", "notify", true);
    ini.save();
    // A rename onto the link's own path would put an ordinary file in its place, so save has to
    // write to the file that the link points to.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "[win]\n\nnotify=true\n\n");
}

// ---- folders ----

TEST(SettingsFolders, DataRootFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> appdata, xdg, home;
        fs::path root;
    };
    // The first variable that is set wins: APPDATA, then XDG_DATA_HOME, then .local/share under
    // HOME, and at last the current folder. The third case shows that an empty APPDATA counts as
    // not set.
    const std::vector<Case> cases = {
        {"/ad", "/xdg", "/home/p", "/ad"},
        {std::nullopt, "/xdg", "/home/p", "/xdg"},
        {"", "/xdg", "/home/p", "/xdg"},
        {std::nullopt, std::nullopt, "/home/p", "/home/p/.local/share"},
        {std::nullopt, std::nullopt, std::nullopt, "."},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("APPDATA", c.appdata);
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(data_root(), c.root) << c.root;
        EXPECT_EQ(launcher_data_dir(), c.root / "ZorbelOrvak");
        // Launcher and game have separate folders under the same root: launcher.cfg lies in the
        // first, account.cfg in the second.
        EXPECT_EQ(game_data_dir(), c.root / "Godot" / "app_userdata" / "Zorbel Orvak");
        EXPECT_EQ(launcher_cfg_path(), c.root / "ZorbelOrvak" / "launcher.cfg");
        EXPECT_EQ(account_cfg_path(), c.root / "Godot" / "app_userdata" / "Zorbel Orvak" / "account.cfg");
    }
}

TEST(SettingsFolders, HomeFolderPrefersHome) {
    struct Case {
        std::optional<std::string> home, userprofile;
        std::optional<fs::path> expected;
    };
    // HOME wins if both variables are set. With neither the result is nullopt, unlike data_root,
    // which falls back to ".".
    const std::vector<Case> cases = {
        {"/home/p", "/users/p", fs::path("/home/p")},
        {std::nullopt, "/users/p", fs::path("/users/p")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("HOME", c.home);
        env.set("USERPROFILE", c.userprofile);
        EXPECT_EQ(home_dir(), c.expected);
    }
}

TEST_F(SettingsFiles, LauncherPathFileHoldsOnlyThePath) {
    ScopedEnv env;
    // Moves the game's data folder into the test's own folder. The test does not create it, so the
    // write has to.
    env.set("APPDATA", dir_.string());
    const fs::path file = game_data_dir() / "launcher_path.txt";
    write_launcher_path_file("/opt/zorbel/zorbel-launcher");
    EXPECT_EQ(read_file(file), "/opt/zorbel/zorbel-launcher");
    // The second write replaces the first text completely. Its stray byte E9 becomes the
    // replacement character, as in the settings, so the file stays valid UTF-8.
    write_launcher_path_file("/opt/caf\xE9/zorbel-launcher");  // not valid UTF-8
    EXPECT_EQ(read_file(file), "/opt/caf\xEF\xBF\xBD/zorbel-launcher");
}

}  // namespace
}  // namespace zorbel
