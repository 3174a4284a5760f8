/*
 * Checks how the launcher validates, changes and repairs the folder that holds the installed
 * games, and which targets it agrees to open, all on real files in temporary folders. The fixture
 * redirects APPDATA before the settings are loaded; tests then plant small fake games and run a
 * change through change(). The result is compared with three places that have to agree: the files
 * on disk, the install root and the config file read afresh. The install root is shared by the
 * whole process, so it is reset around each fixture test. A chosen folder is stored as picked,
 * while the games live in "ZorbelGames" below it.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app/app.hpp"
#include "core/base/settings.hpp"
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
using test::TempDir;
using test::read_file;
using test::write_file;

// Gives each test a launcher data folder of its own and a second temporary folder to move games
// into.
class GamesFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before launcher_cfg_path() is used, so that the settings loaded below come
        // from the temporary folder and not from the user's own config.
        env_.set("APPDATA", appdata_.path().string());
        // An empty string selects the default root, which is the launcher's data folder.
        set_install_root("");
        settings_ = IniFile::load(launcher_cfg_path());
    }
    void TearDown() override {
        // The root outlives the fixture; without this the next test could start with a root inside
        // a deleted folder.
        set_install_root("");
    }

    // Writes a program, a version file and one data file. The data file names the folder it was
    // planted in, so after a move or a repair a test can tell which copy it is looking at.
    static void install_fake(const fs::path& root, const char* folder, const char* exe, const std::string& version) {
        write_file(root / folder / exe, "program");
        write_file(root / folder / "version.txt", version);
        write_file(root / folder / "data" / "level.pak", "level of " + std::string(folder));
    }

    // No folder means a return to the default one. Without blockers the change runs as if no
    // install and no game were active.
    FolderChangeOutcome change(const std::optional<fs::path>& chosen, FolderChangeBlockers blockers = {}) {
        return change_install_folder(chosen, blockers, settings_);
    }

    // Reads the file again on each call. "<missing>" tells a key that was never written from the
    // empty value stored on a return to the default folder.
    std::string stored_install_dir() {
        return IniFile::load(launcher_cfg_path()).get_str("launcher", "install_dir", "<missing>");
    }

    TempDir appdata_;
    TempDir elsewhere_;
    // Declared after appdata_ and so destroyed before it: the folder still exists when the
    // environment guard goes.
    test::ScopedEnv env_;
    IniFile settings_;
};

TEST_F(GamesFolder, MovesTwoGamesThereAndBack) {
    const fs::path data = launcher_data_dir();
    install_fake(data, "game", "ZorbelOrvak.exe", "1.0");
    install_fake(data, "drenn", "ZorbelDrenn.exe", "0.3");
    // Neither this folder nor "ZorbelGames" exists yet; the change has to create both.
    const fs::path chosen = elsewhere_ / "Library";
    const fs::path new_root = chosen / "ZorbelGames";

    auto out = change(chosen);
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(out.status, "Games are now installed in " + new_root.string() + " (2 moved).");
    EXPECT_EQ(install_root(), new_root);
    // The setting holds the picked folder, the root lies one level deeper. Storing the root
    // instead would add a second "ZorbelGames" at the next start.
    EXPECT_EQ(stored_install_dir(), chosen.string());
    EXPECT_EQ(installed_version("orvak", "ZorbelOrvak.exe"), "1.0");
    EXPECT_EQ(installed_version("drenn", "ZorbelDrenn.exe"), "0.3");
    EXPECT_EQ(read_file(new_root / "drenn" / "data" / "level.pak"), "level of drenn");
    EXPECT_FALSE(fs::exists(data / "game"));
    // The writability check puts a probe file here and has to remove it again.
    EXPECT_FALSE(fs::exists(new_root / ".write_test"));

    // Choosing the current folder again is accepted, but nothing moves and the status carries no
    // count.
    out = change(chosen);  // the same folder again
    EXPECT_EQ(out.status, "Games are now installed in " + new_root.string() + ".");

    out = change(std::nullopt);
    EXPECT_EQ(out.status, "Games are now installed in " + data.string() + " (2 moved).");
    // Going back stores an empty value instead of deleting the key, otherwise this would read
    // "<missing>".
    EXPECT_EQ(stored_install_dir(), "");
    EXPECT_EQ(installed_version("orvak", "ZorbelOrvak.exe"), "1.0");
    EXPECT_FALSE(fs::exists(new_root / "game"));
}

TEST_F(GamesFolder, OccupiedTargetIsLeftWhereItWas) {
    const fs::path data = launcher_data_dir();
    install_fake(data, "game", "ZorbelOrvak.exe", "1.0");
    install_fake(data, "plix", "ZorbelPlix.exe", "2.0");
    const fs::path new_root = elsewhere_ / "ZorbelGames";
    // A folder with foreign content blocks its own game but not the others: plix moves and orvak
    // stays, hence "1 moved".
    write_file(new_root / "game" / "notes.txt", "someone else's");
    fs::create_directories(new_root / "plix");  // empty: replaced by the move

    auto out = change(elsewhere_.path());
    EXPECT_EQ(out.status, "Games are now installed in " + new_root.string() + " (1 moved).");
    EXPECT_TRUE(fs::exists(data / "game" / "ZorbelOrvak.exe"));
    // Versions are looked up below the new root, so the game that stayed behind reads as not
    // installed although its files are intact.
    EXPECT_EQ(installed_version("orvak", "ZorbelOrvak.exe"), "");
    EXPECT_EQ(installed_version("plix", "ZorbelPlix.exe"), "2.0");
}

TEST_F(GamesFolder, AFileNamedLikeAGameFolderRefusesTheMove) {
    const fs::path data = launcher_data_dir();
    install_fake(data, "game", "ZorbelOrvak.exe", "1.0");
    install_fake(data, "plix", "ZorbelPlix.exe", "2.0");
    struct Case {
        const char* label;
        const char* name;
        bool link;  // a link to an empty folder instead of a file
    };
    // The link leads to an empty folder, yet it must not be replaced as a real empty folder would
    // be. In the last case drenn has nothing to move, and the file in its place still refuses the
    // whole change.
    for (const Case& c : std::vector<Case>{{"file", "plix", false}, {"link", "game", true}, {"file of a game not installed", "drenn", false}}) {
        // A new folder for each case, so that one obstacle cannot cause the next refusal.
        TempDir chosen;
        const fs::path taken = chosen / "ZorbelGames" / c.name;
        if (c.link) {
            fs::create_directories(chosen / "empty");
            fs::create_directories(taken.parent_path());
            fs::create_directory_symlink(chosen / "empty", taken);
        } else {
            write_file(taken, "the player's notes");
        }
        // The obstacle has to be found before the first game moves: in the "plix" case orvak has a
        // free place, and it must stay as well.
        auto out = change(chosen.path());
        EXPECT_FALSE(out.changed) << c.label;
        EXPECT_EQ(out.status, "There is a file named " + taken.string() +
                                  " where a game's folder goes. Move it away or pick another folder. Nothing was moved.")
            << c.label;
        if (c.link)
            EXPECT_TRUE(fs::is_symlink(taken)) << c.label;
        else
            EXPECT_EQ(read_file(taken), "the player's notes") << c.label;
        EXPECT_EQ(install_root(), data) << c.label;
        // The key was never written, so the next start still uses the default folder.
        EXPECT_EQ(stored_install_dir(), "<missing>") << c.label;
        EXPECT_EQ(installed_version("orvak", "ZorbelOrvak.exe"), "1.0") << c.label;
        EXPECT_EQ(installed_version("plix", "ZorbelPlix.exe"), "2.0") << c.label;
    }
}

TEST_F(GamesFolder, TheEmptiedOldGamesFolderGoesThePlayersFilesStay) {
    install_fake(launcher_data_dir(), "game", "ZorbelOrvak.exe", "1.0");
    const fs::path a = elsewhere_ / "A", b = elsewhere_ / "B";
    ASSERT_TRUE(change(a).changed);
    EXPECT_TRUE(fs::is_directory(launcher_data_dir())) << "the launcher's own folder stays";

    ASSERT_TRUE(change(b).changed);
    // "ZorbelGames" belongs to the launcher and goes once it is empty; its parent is the player's
    // and stays.
    EXPECT_FALSE(fs::exists(a / "ZorbelGames")) << "emptied by the move";
    EXPECT_TRUE(fs::is_directory(a)) << "the folder the player picked stays";

    // A single file of the player's is enough to keep the old "ZorbelGames" in place after the
    // games have left it.
    write_file(b / "ZorbelGames" / "readme.txt", "mine");
    ASSERT_TRUE(change(std::nullopt).changed);
    EXPECT_EQ(read_file(b / "ZorbelGames" / "readme.txt"), "mine");
    EXPECT_EQ(installed_version("orvak", "ZorbelOrvak.exe"), "1.0");
}

TEST_F(GamesFolder, MovesAcrossFileSystemsByCopying) {
    // A rename cannot cross file systems, so different device numbers force the move to copy. On
    // one device the plain rename would be tested instead, hence the skip.
    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(elsewhere_.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system";
    // The process id keeps parallel test runs apart; the folder is cleared first in case an
    // earlier run with the same id left one.
    const fs::path other = "/dev/shm/zorbel-games-" + std::to_string(::getpid());
    fs::remove_all(other);
    const fs::path data = launcher_data_dir();
    install_fake(data, "game", "ZorbelOrvak.exe", "1.0");
    install_fake(data, "sulvo", "ZorbelSulvo.exe", "5.0");
    // Sets the execute bit, which the copy has to carry over for the game to start.
    fs::permissions(data / "game" / "ZorbelOrvak.exe", fs::perms::owner_all);
    ::mkfifo((data / "sulvo" / "pipe").c_str(), 0600);  // no file copy can take this

    auto out = change(other);
    // The second game failed: both stay whole where the setting still looks, and no copy of
    // either is left in the new folder to be taken for an installed game later.
    EXPECT_FALSE(out.changed);
    EXPECT_EQ(out.status, "Couldn't copy Zorbel Sulvo to the new folder (is there enough space?). Nothing was removed.");
    EXPECT_EQ(install_root(), data);
    EXPECT_EQ(stored_install_dir(), "<missing>");
    EXPECT_EQ(read_file(data / "sulvo" / "data" / "level.pak"), "level of sulvo");
    EXPECT_EQ(installed_version("orvak", "ZorbelOrvak.exe"), "1.0");
    // Both the final names and the "_new" staging names have to be gone, for the game that copied
    // well as much as for the one that failed.
    for (const char* folder : {"game", "game_new", "sulvo", "sulvo_new"})
        EXPECT_FALSE(fs::exists(other / "ZorbelGames" / folder)) << folder;
    // The record of a move must not outlive it, whether the move failed, as here, or succeeded, as
    // below.
    EXPECT_FALSE(fs::exists(move_record_path()));

    // With the pipe gone the very same change goes through, so the failed attempt left nothing in
    // its way.
    fs::remove(data / "sulvo" / "pipe");
    out = change(other);
    EXPECT_TRUE(out.changed) << out.status;
    EXPECT_EQ(installed_version("sulvo", "ZorbelSulvo.exe"), "5.0");
    EXPECT_EQ(installed_version("orvak", "ZorbelOrvak.exe"), "1.0");
    const fs::path moved = other / "ZorbelGames" / "game" / "ZorbelOrvak.exe";
    // The mask leaves out the group and other bits; the owner's read, write and execute bits are
    // what counts.
    EXPECT_EQ(fs::status(moved).permissions() & fs::perms::owner_all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(data / "game"));
    EXPECT_FALSE(fs::exists(data / "sulvo"));
    EXPECT_FALSE(fs::exists(move_record_path()));
    // This folder lies outside the fixture's temporary ones, so the test has to delete it itself.
    fs::remove_all(other);
}

TEST_F(GamesFolder, RefusalsChangeNothing) {
    install_fake(launcher_data_dir(), "game", "ZorbelOrvak.exe", "1.0");
    // A custom root for the nesting cases: games in elsewhere/A/ZorbelGames.
    struct Case {
        std::string label;
        std::optional<std::string> current;  // chosen folder before the change
        std::optional<fs::path> chosen;
        // The first flag stands for a running install, the second for a running game, as the first
        // two cases show.
        FolderChangeBlockers blockers;
        std::string expected;
    };
    const std::string blocked = "Close the game and wait for downloads to finish, then change the folder.";
    const fs::path a = elsewhere_ / "A";
    // In the last case the current root is B/ZorbelGames/game/ZorbelGames. Picking B would make
    // B/ZorbelGames the new root, whose "game" folder holds the current root, so the games would
    // move into a place that contains them.
    const std::vector<Case> cases = {
        {"install running", std::nullopt, elsewhere_ / "C", {true, false}, blocked},
        {"game running", std::nullopt, std::nullopt, {false, true}, blocked},
        {"relative", std::nullopt, fs::path("games"), {}, "Pick a full folder path."},
        {"data folder", std::nullopt, launcher_data_dir(), {}, "That folder is inside the launcher's own folder. Pick another one."},
        {"inside data folder", std::nullopt, launcher_data_dir() / "x", {}, "That folder is inside the launcher's own folder. Pick another one."},
        {"into own game folder", a.string(), a / "ZorbelGames" / "game", {}, "That folder is inside a game's folder. Pick another one."},
        {"into own game folder via link", a.string(), elsewhere_ / "link" / "game", {}, "That folder is inside a game's folder. Pick another one."},
        {"current root inside new game folder", (elsewhere_ / "B" / "ZorbelGames" / "game").string(), elsewhere_ / "B", {},
         "The current games folder is inside that folder's game folders. Pick another one."},
    };
    install_fake(a / "ZorbelGames", "game", "ZorbelOrvak.exe", "1.0");
    // link/game is A/ZorbelGames/game under another name. Comparing the paths as text would miss
    // that, so the link has to be resolved for the refusal.
    fs::create_directory_symlink(a / "ZorbelGames", elsewhere_ / "link");
    for (const Case& c : cases) {
        // Changes the root in memory but not the config file, which is why the stored value can
        // stay "<missing>" in every case.
        set_install_root(c.current.value_or(""));
        const fs::path root_before = install_root();
        auto out = change(c.chosen, c.blockers);
        EXPECT_FALSE(out.changed) << c.label;
        EXPECT_EQ(out.status, c.expected) << c.label;
        EXPECT_EQ(install_root(), root_before) << c.label;
        EXPECT_EQ(stored_install_dir(), "<missing>") << c.label;
        // Refusals have to come before "ZorbelGames" is created. The relative path is left out,
        // since it would be looked up below the test's working directory.
        if (c.chosen && c.chosen->is_absolute()) {
            EXPECT_FALSE(fs::exists(*c.chosen / "ZorbelGames")) << c.label;
        }
    }
    // Names the folder directly, because the last case has left the install root somewhere else.
    EXPECT_EQ(installed_version_in(launcher_data_dir() / "game", "ZorbelOrvak.exe"), "1.0");
}

TEST_F(GamesFolder, ValidationMessages) {
    write_file(elsewhere_ / "plain_file", "x");
    // A folder with the probe file's name makes the write fail for every user, even root, whom
    // missing permissions would not stop.
    fs::create_directories(elsewhere_ / "blocked" / "ZorbelGames" / ".write_test");  // cannot be written as a file
    struct Case {
        fs::path folder;
        std::optional<std::string> error;
    };
    // The last path is the data folder with "2" added. A plain prefix comparison would take it for
    // a folder inside, so whole path parts have to be compared.
    const std::vector<Case> cases = {
        {"relative/games", "Pick a full folder path."},
        {launcher_data_dir(), "That folder is inside the launcher's own folder. Pick another one."},
        {launcher_data_dir() / "deeper" / "still", "That folder is inside the launcher's own folder. Pick another one."},
        {elsewhere_ / "plain_file" / "sub", "Can't create a folder there (no permission?)."},
        {elsewhere_ / "blocked", "Can't write in that folder (no permission?)."},
        {elsewhere_ / "fine" / "nested", std::nullopt},
        {launcher_data_dir().string() + "2", std::nullopt},  // a sibling that only shares a prefix
    };
    for (const Case& c : cases) {
        OpResult r = validate_install_folder(c.folder);
        EXPECT_EQ(r.error, c.error) << c.folder;
        // Success has a lasting effect: "ZorbelGames" and the missing parents above it now exist,
        // without the probe file.
        if (!c.error) {
            EXPECT_TRUE(fs::is_directory(c.folder / "ZorbelGames")) << c.folder;
            EXPECT_FALSE(fs::exists(c.folder / "ZorbelGames" / ".write_test")) << c.folder;
        }
    }
}

TEST_F(GamesFolder, CopyTreeOverwritesKeepsModesAndLinks) {
    const fs::path src = elsewhere_ / "src", dst = elsewhere_ / "dst";
    write_file(src / "run.sh", "new");
    fs::permissions(src / "run.sh", fs::perms::owner_all);
    write_file(src / "deep" / "er" / "file", "deep");
    // Has to arrive as a link. Following it would copy the system's /etc into the target.
    fs::create_symlink("/etc", src / "etc_link");
    // An older file in the target must give way to the new one, mode included.
    write_file(dst / "run.sh", "old");

    ASSERT_TRUE(copy_tree(src, dst).ok());
    EXPECT_EQ(read_file(dst / "run.sh"), "new");
    EXPECT_EQ(fs::status(dst / "run.sh").permissions(), fs::perms::owner_all);
    EXPECT_EQ(read_file(dst / "deep" / "er" / "file"), "deep");
    EXPECT_TRUE(fs::is_symlink(dst / "etc_link"));
    // A missing source is an error and not an empty copy; otherwise a move could report success
    // with nothing copied.
    EXPECT_FALSE(copy_tree(elsewhere_ / "missing", dst).ok());
}

TEST_F(GamesFolder, FirstRunQuestion) {
    struct Case {
        std::string label;
        bool shot;
        // No value means the key is absent, which differs from a key stored with empty text.
        std::optional<std::string> asked, dir;
        bool game_folder_content;
        bool expected;
    };
    // Only the stored text "true" counts as an answer, so "yes" still asks. An empty install_dir
    // counts as no folder set, while any file in a game's folder shows that games were installed
    // before.
    const std::vector<Case> cases = {
        {"fresh", false, std::nullopt, std::nullopt, false, true},
        {"screenshot mode", true, std::nullopt, std::nullopt, false, false},
        {"answered", false, "true", std::nullopt, false, false},
        {"other value", false, "yes", std::nullopt, false, true},
        {"folder set", false, std::nullopt, "/games", false, false},
        {"empty folder setting", false, std::nullopt, "", false, true},
        {"game installed", false, std::nullopt, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        IniFile s;
        if (c.asked) s.sections["launcher"]["install_asked"] = *c.asked;  // raw value as stored
        if (c.dir) s.set_str("launcher", "install_dir", *c.dir);
        // Clears what an earlier case left; the folder is then made again empty, so each case also
        // checks that an empty one is ignored.
        fs::remove_all(launcher_data_dir() / "kettram");
        fs::create_directories(launcher_data_dir() / "kettram");  // empty folders do not count
        if (c.game_folder_content) write_file(launcher_data_dir() / "kettram" / "x", "x");
        EXPECT_EQ(should_ask_install_folder(c.shot, s), c.expected) << c.label;
    }
}

TEST_F(GamesFolder, UninstallAndOpenFolder) {
    install_fake(launcher_data_dir(), "movarr", "ZorbelMovarr.exe", "1.1");
    EXPECT_EQ(uninstall_game("movarr"), "Zorbel Movarr was uninstalled. Click INSTALL to get it again.");
    EXPECT_FALSE(fs::exists(launcher_data_dir() / "movarr"));
    EXPECT_EQ(installed_version("movarr", "ZorbelMovarr.exe"), "");

    // Creates the folder that the uninstall has just removed, so opening it works for a game that
    // is not installed; may_open() accepts existing folders only.
    const fs::path dir = prepare_game_folder("movarr");
    EXPECT_EQ(dir, launcher_data_dir() / "movarr");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(may_open(dir.string()));
}

// A crash between the two renames of an install leaves the earlier game in "<folder>_previous"
// and nothing (or the complete new game) in its place; the next start repairs that and clears
// what other interrupted work left.
TEST_F(GamesFolder, LeftoversOfAnInterruptedSwapNeverStay) {
    const fs::path data = launcher_data_dir();
    install_fake(data, "game_previous", "ZorbelOrvak.exe", "1.0");  // game folder missing
    install_fake(data, "plix", "ZorbelPlix.exe", "2.0");
    install_fake(data, "plix_previous", "ZorbelPlix.exe", "1.9");  // new game already in place
    // What a kill during an install or an uninstall leaves: half a staging folder, half a
    // download, half a deleted game.
    write_file(data / "sulvo_new" / "data" / "level.pak", "half");
    write_file(data / "download.zip", "PK half");
    install_fake(data, "kettram_removing", "ZorbelKettram.exe", "0.1");
    {
        // Building the app is what runs the repair. The inner scope ends its life before the disk
        // is checked.
        LauncherApp app(IniFile::load(launcher_cfg_path()), DesktopServices{});
        EXPECT_EQ(app.state.installed_version, "1.0") << "the next start puts the earlier game back";
    }
    for (const char* leftover : {"sulvo_new", "download.zip", "kettram_removing"})
        EXPECT_FALSE(fs::exists(data / leftover)) << leftover;
    EXPECT_EQ(installed_version("orvak", "ZorbelOrvak.exe"), "1.0");
    // The text names the folder the file was planted in, which proves that the earlier game was
    // put back with its data.
    EXPECT_EQ(read_file(data / "game" / "data" / "level.pak"), "level of game_previous");
    // The finished new game wins: the 1.9 copy is deleted and not put back over 2.0.
    EXPECT_EQ(installed_version("plix", "ZorbelPlix.exe"), "2.0");
    EXPECT_FALSE(fs::exists(data / "game_previous"));
    EXPECT_FALSE(fs::exists(data / "plix_previous"));

    // Uninstall takes the leftover with it.
    install_fake(data, "movarr", "ZorbelMovarr.exe", "1.1");
    // If uninstalling left this copy behind, the next start would find no game folder and bring
    // the removed game back.
    install_fake(data, "movarr_previous", "ZorbelMovarr.exe", "1.0");
    install_fake(data, "movarr_new", "ZorbelMovarr.exe", "1.2");  // a staging folder left by a failed swap
    uninstall_game("movarr");
    EXPECT_FALSE(fs::exists(data / "movarr"));
    EXPECT_FALSE(fs::exists(data / "movarr_removing"));
    EXPECT_FALSE(fs::exists(data / "movarr_previous"));
    EXPECT_FALSE(fs::exists(data / "movarr_new"));

    // A folder move carries the earlier game, not the leftover.
    install_fake(data, "drenn_previous", "ZorbelDrenn.exe", "0.3");
    const fs::path new_root = elsewhere_ / "Library" / "ZorbelGames";
    ASSERT_TRUE(change(elsewhere_ / "Library").changed);
    EXPECT_EQ(installed_version("drenn", "ZorbelDrenn.exe"), "0.3");
    EXPECT_EQ(installed_version("orvak", "ZorbelOrvak.exe"), "1.0");
    // Both roots are checked, as a leftover could stay behind or travel along with the games.
    for (const fs::path& root : {data, new_root})
        for (const char* leftover : {"drenn_previous", "game_previous", "plix_previous"})
            EXPECT_FALSE(fs::exists(root / leftover)) << (root / leftover);
}

TEST(Opener, OnlyWebAddressesAndExistingFolders) {
    TempDir dir;
    struct Case {
        std::string target;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://zorbel.games/updates/", true},
        {"http://127.0.0.1:8080/x", true},
        {dir.path().string(), true},
        {(dir / "missing").string(), false},
        {"relative/folder", false},
        {"-a", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://caps.example", false},
        {"https://x.example/a b", false},
        {"https://x.example/\n--help", false},
        {"", false},
    };
    write_file(dir / "file.txt", "x");
    for (const Case& c : cases) EXPECT_EQ(may_open(c.target), c.allowed) << c.target;
    // Existing is not enough for a local path: a plain file is refused where its folder is
    // accepted.
    EXPECT_FALSE(may_open((dir / "file.txt").string()));
}

}  // namespace
}  // namespace zorbel
