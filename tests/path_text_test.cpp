// Paths made from UTF-8 text, and back: the launcher's folders keep working under a user name
// outside ASCII, on every system (on Windows the names reach the system as UTF-16).
#include <gtest/gtest.h>

#include <fstream>

#include "core/base/settings.hpp"
#include "core/base/utf8_text.hpp"
#include "core/delivery/games_folder.hpp"
#include "core/delivery/games_folder_move.hpp"
#include "core/delivery/install.hpp"
#include "core/delivery/install_root.hpp"
#include "desktop/opener.hpp"
#include "support/dev_studio.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

const std::string ZOE = "Zo\xC3\xAB \xC3\xBC \xE6\x9D\xB1\xE4\xBA\xAC";  // "Zoë ü 東京"

TEST(PathText, Utf8TextAndPathsConvertBothWays) {
    struct Case {
        std::string text;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"plain.txt", u"plain.txt"},
        {ZOE, u"Zo\u00EB \u00FC \u6771\u4EAC"},
        {"\xF0\x9F\x98\x80.png", u"\U0001F600.png"},  // beyond the basic plane: a surrogate pair
    };
    for (const Case& c : cases) {
        const fs::path p = path_from_utf8(c.text);
        EXPECT_EQ(p.u16string(), c.utf16) << c.text;
        EXPECT_EQ(path_to_utf8(p), c.text);
    }
}

TEST(PathText, DataRootUnderANonAsciiNameKeepsTheSettings) {
    test::TempDir dir;
    const std::string root = path_to_utf8(dir.path()) + "/" + ZOE;
    test::ScopedEnv appdata("APPDATA", root);
    EXPECT_EQ(launcher_data_dir(), path_from_utf8(root) / "ZorbelOrvak");

    IniFile saved = IniFile::load(launcher_cfg_path());
    saved.set_str("launcher", "install_dir", root + "/Games");
    saved.save();

    // The folder exists under its real name, and the settings read back the same text.
    EXPECT_TRUE(fs::is_regular_file(dir.path() / fs::path(u"Zo\u00EB \u00FC \u6771\u4EAC") / "ZorbelOrvak" / "launcher.cfg"));
    EXPECT_EQ(IniFile::load(launcher_cfg_path()).get_str("launcher", "install_dir", ""), root + "/Games");
}

// A games folder picked under such a name: the move, the setting, the status line, the move record
// kept for a crash, the installed game (its program named outside ASCII too), the folder opener.
TEST(PathText, GamesFolderUnderANonAsciiNameHoldsItsGames) {
    test::TempDir dir;
    test::ScopedEnv appdata("APPDATA", path_to_utf8(dir.path() / "appdata"));
    set_install_root("");
    const std::string exe = ZOE + ".exe";
    const fs::path old_game = game_install_dir("orvak");
    test::write_file(old_game / path_from_utf8(exe), "program");
    test::write_file(old_game / "version.txt", "1.2");

    const fs::path chosen = dir.path() / path_from_utf8(ZOE);
    IniFile settings = IniFile::load(launcher_cfg_path());
    const FolderChangeOutcome outcome = change_install_folder(chosen, {}, settings);
    EXPECT_TRUE(outcome.changed) << outcome.status;
    EXPECT_EQ(outcome.status, "Games are now installed in " + path_to_utf8(chosen / "ZorbelGames") + " (1 moved).");
    EXPECT_EQ(IniFile::load(launcher_cfg_path()).get_str("launcher", "install_dir", ""), path_to_utf8(chosen));
    EXPECT_EQ(install_root(), chosen / "ZorbelGames");

    const fs::path game = game_install_dir("orvak");
    EXPECT_EQ(installed_version_in(game, exe), "1.2");
    EXPECT_EQ(staging_dir_for(dir.path() / path_from_utf8(ZOE + "/game")), dir.path() / path_from_utf8(ZOE + "/game_new"));
    EXPECT_TRUE(may_open(path_to_utf8(game)));

    write_move_record({dir.path(), chosen, path_to_utf8(chosen), {"game"}});
    const std::optional<MoveRecord> record = read_move_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->from_root, dir.path());
    EXPECT_EQ(record->to_root, chosen);
    clear_move_record();
    set_install_root("");
}

}  // namespace
}  // namespace zorbel
