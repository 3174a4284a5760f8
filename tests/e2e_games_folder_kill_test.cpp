// A games-folder move killed with SIGKILL at many moments, on one file system (renames) and across
// two (copies). The move runs in a child process of the test (the launcher starts it from a folder
// dialog, which a test cannot drive); after each kill the real launcher is started, and every game
// must then be whole where the saved setting looks, with no copy or part of it left elsewhere.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/base/settings.hpp"
#include "core/delivery/games_folder.hpp"
#include "core/delivery/games_folder_move.hpp"
#include "core/delivery/install_root.hpp"
#include "support/e2e_launcher.hpp"
#include "support/kill_points.hpp"
#include "support/scoped_env.hpp"

namespace zorbel::test {
namespace {

// An origin at which no server is expected to answer, so a restarted launcher has to repair from
// what is on disk.
constexpr const char* DEAD_ORIGIN = "http://127.0.0.1:9";
// The order matters: the kill points take it that game moves first, then drenn, then plix.
const std::vector<std::string> FOLDERS = {"game", "drenn", "plix"};

class E2eGamesFolderKill : public E2eLauncher {
protected:
    void SetUp() override {
        E2eLauncher::SetUp();
        // A skip in the base class returns only from the base's SetUp, so it has to be checked
        // here before going on.
        if (IsSkipped()) return;
        if (!strace_usable()) GTEST_SKIP() << "strace cannot trace here";
        // Set in the test process itself, because the move runs in a forked child that inherits
        // this environment.
        env_.set("APPDATA", appdata().string());
    }

    fs::path data() const { return appdata() / "ZorbelOrvak"; }
    fs::path started_marker() const { return appdata() / "Godot/app_userdata/Zorbel Orvak/launcher_path.txt"; }

    // Three installed games in the default games folder, nothing anywhere else.
    void install_games(const fs::path& other_root) {
        fs::remove_all(appdata());
        // The parent of the new root is the chosen folder, so this clears all that an earlier kill
        // point left there.
        fs::remove_all(other_root.parent_path());
        trees_.clear();
        int seed = 0;
        for (const std::string& folder : FOLDERS) {
            // A reference into trees_, so what is filled in here stays available for
            // expect_games_whole to compare with.
            Tree& t = trees_[folder];
            // The seed rises with each random file and runs on across games, giving versions 1.2,
            // 1.4 and 1.6. No two games share content, so a mix-up between folders shows.
            t["program"] = random_bytes(20 * 1024, ++seed);
            t["data/level.pak"] = random_bytes(300 * 1024, ++seed);
            for (int i = 0; i < 20; ++i) t["data/small/f" + std::to_string(i)] = folder + " file " + std::to_string(i);
            t["version.txt"] = "1." + std::to_string(seed);
            for (const auto& [rel, bytes] : t) write_file(data() / folder / rel, bytes);
        }
        write_file(data() / "launcher.cfg", "[launcher]\ninstall_asked=true\n");
    }

    // The move to `chosen`, as the settings panel makes it, in a child process killed at `point`.
    bool move_killed_at(const SyscallKill& point, const fs::path& chosen) {
        // The pipe holds the child back until the tracer is attached. Otherwise the move could
        // pass the kill point unseen.
        int go[2];
        if (::pipe(go) != 0) return false;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            char c;
            // When the parent closes the pipe without writing, the read returns 0 and the child
            // ends without moving anything. For that to work the child must first close its own
            // copy of the write end.
            if (::read(go[0], &c, 1) != 1) _exit(3);
            IniFile settings = IniFile::load(launcher_cfg_path());
            set_install_root(settings.get_str("launcher", "install_dir", ""));
            const FolderChangeOutcome out = change_install_folder(chosen, {}, settings);
            // _exit skips the exit handlers and static destructors that the child inherited from
            // the test program.
            _exit(out.changed ? 0 : 2);
        }
        ::close(go[0]);
        std::vector<std::string> attach = strace_killing(point);
        attach.insert(attach.end(), {"-p", std::to_string(child)});
        LauncherProcess tracer(LauncherProcess::Command{attach}, {});
        const std::string status_file = "/proc/" + std::to_string(child) + "/status";
        const bool traced = eventually([&] {
            const std::string status = read_file(status_file);
            const auto at = status.find("TracerPid:");
            // The label is 10 characters long and the number after it is 0 while no tracer is
            // attached.
            return at != std::string::npos && std::atoi(status.c_str() + at + 10) != 0;
        });
        if (traced) (void)!::write(go[1], "g", 1);
        ::close(go[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        tracer.wait(std::chrono::seconds(10));
        // True only when the signal ended the child. A move that ran to its end exits normally and
        // counts as a missed point.
        return traced && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // Starts the real launcher with no studio to reach: it repairs what the kill left and ends.
    void restart_launcher() {
        // An old marker would satisfy the wait below at once. The launcher is killed as soon as
        // the new one appears, so the checks that follow count on the repair being done before the
        // marker is written.
        fs::remove(started_marker());
        LauncherProcess start({"--site=" + std::string(DEAD_ORIGIN), "--api=" + std::string(DEAD_ORIGIN),
                               "--no-self-update"},
                              env(dir.path()));
        EXPECT_TRUE(eventually([&] { return fs::exists(started_marker()); })) << "the launcher did not start";
        start.kill();
    }

    // Every game whole in the folder the setting names; nothing of it in the other one.
    void expect_games_whole(const fs::path& new_root, const std::string& when) {
        const std::string chosen = IniFile::load(launcher_cfg_path()).get_str("launcher", "install_dir", "");
        // The setting holds the folder that was chosen, and the games lie one level below it. An
        // empty setting means the default folder, which has no such extra level.
        const fs::path root = chosen.empty() ? data() : fs::path(chosen) / "ZorbelGames";
        const fs::path other = chosen.empty() ? new_root : data();
        for (const std::string& folder : FOLDERS) {
            EXPECT_EQ(which_state(read_tree(root / folder), trees_[folder], {}), "before") << folder << " " << when;
            // Besides the plain name, these are the working names of a move: a copy being built
            // ends in _new, and an old copy on its way out ends in _removing.
            for (const fs::path& stray : {other / folder, other / (folder + "_new"), root / (folder + "_new"),
                                          other / (folder + "_removing")})
                EXPECT_TRUE(read_tree(stray).empty()) << stray << " " << when;
        }
        EXPECT_FALSE(fs::exists(move_record_path())) << when;
    }

    // Each point starts from a fresh installation, is killed, repaired by a launcher start and
    // checked, and then the move is made again without a kill. The second move must also succeed
    // when the first had already saved the new setting.
    void sweep(const fs::path& chosen, const std::vector<std::pair<std::string, SyscallKill>>& points) {
        const fs::path new_root = chosen / "ZorbelGames";
        const auto t0 = std::chrono::steady_clock::now();
        int hit = 0;
        for (const auto& [name, point] : points) {
            SCOPED_TRACE("killed at: " + name);
            install_games(new_root);
            const bool killed = move_killed_at(point, chosen);
            EXPECT_TRUE(killed) << "the move never reached this point";
            hit += killed;
            restart_launcher();
            expect_games_whole(new_root, "after the restart");
            // Asked again, the move completes.
            IniFile settings = IniFile::load(launcher_cfg_path());
            // The child's call did not change this process, so the root must be set here from
            // whatever setting survived the kill.
            set_install_root(settings.get_str("launcher", "install_dir", ""));
            change_install_folder(chosen, {}, settings);
            EXPECT_EQ(settings.get_str("launcher", "install_dir", ""), chosen.string());
            expect_games_whole(new_root, "after the move was made again");
            // The root belongs to the whole process, so it goes back to the default before the
            // next point.
            set_install_root("");
        }
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%d of %zu kill points hit, %.1f s in all\n", hit, points.size(), seconds);
    }

    ScopedEnv env_;
    std::map<std::string, Tree> trees_;
};

TEST_F(E2eGamesFolderKill, AMoveByRenamesKilledAnywhereLeavesEveryGameWhereTheSettingLooks) {
    const fs::path chosen = dir / "Library";
    const fs::path old_root = data(), new_root = chosen / "ZorbelGames";
    // Each path marks how far the move has come: drenn is renamed only after game has moved, for
    // instance. Changing the order of the folders would make these names untrue.
    sweep(chosen, {{"before the first game leaves", {CALLS_RENAME, old_root / "game"}},
                   {"one game moved", {CALLS_RENAME, old_root / "drenn"}},
                   {"two games moved", {CALLS_RENAME, old_root / "plix"}},
                   {"all moved, setting not saved", {CALLS_SYNC, new_root, 3}},
                   {"setting saved, record not removed", {CALLS_REMOVE, move_record_path()}}});
}

TEST_F(E2eGamesFolderKill, AMoveByCopiesKilledAnywhereLeavesEveryGameWhereTheSettingLooks) {
    struct stat shm {}, tmp {};
    // A rename cannot cross file systems, so differing device numbers are what forces the move to
    // copy.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system";
    // The process id keeps test runs at the same time apart.
    const fs::path chosen = "/dev/shm/zorbel-move-" + std::to_string(::getpid()) + "/Library";
    const fs::path old_root = data(), new_root = chosen / "ZorbelGames";
    // The points follow the copying order: a copy is built under its _new name, takes its final
    // name by a rename, and the old one goes only once the setting is saved.
    sweep(chosen, {{"copying the first game", {CALLS_OPEN, new_root / "game_new/data/level.pak"}},
                   {"first copy flushed", {CALLS_SYNC, new_root / "game_new"}},
                   {"first copy about to take its name", {CALLS_RENAME, new_root / "game_new"}},
                   {"second copy about to take its name", {CALLS_RENAME, new_root / "drenn_new"}},
                   {"third copy about to take its name", {CALLS_RENAME, new_root / "plix_new"}},
                   {"setting saved, old copy being renamed away", {CALLS_RENAME, old_root / "game", 2}},
                   {"setting saved, old copy being deleted", {CALLS_REMOVE, old_root / "game_removing/data"}},
                   {"setting saved, record not removed", {CALLS_REMOVE, move_record_path()}}});
    // This folder lies outside the fixture's temporary one, so it has to be removed by hand.
    fs::remove_all(chosen.parent_path());
}

}  // namespace
}  // namespace zorbel::test
