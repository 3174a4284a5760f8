/*
 * Checks how the launcher starts a game and follows it until it closes. The lower tests call
 * spawn_detached directly on a small shell program that writes what it saw into a record folder.
 * The upper ones drive a whole AppHarness: they publish and install a game, start it, move the
 * harness clock and read the resulting state, while real child processes run beside it. Two kinds
 * of time therefore meet: launcher timers move only with advance and step, while process starts
 * and exits need real waiting through eventually.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/delivery/install_root.hpp"
#include "core/delivery/launch.hpp"
#include "desktop/process.hpp"
#include "support/app_harness.hpp"
#include "support/dev_studio.hpp"
#include "support/folder_holder.hpp"
#include "support/loopback.hpp"
#include "support/test_files.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using test::eventually;
using test::read_file;

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
    char state = 0;
    long session = 0;
};
// The command name stands in brackets and may itself hold spaces or brackets, so parsing starts
// after the last closing one. From "42 (Game Program) S 1 42 42" the text two characters past that
// bracket is "S 1 42 42", which gives session 42. Text without a bracket, such as an empty read,
// gives nullopt.
std::optional<ProcStat> proc_stat(int pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    ProcStat s;
    long ppid = 0, pgrp = 0;
    rest >> s.state >> ppid >> pgrp >> s.session;
    return s;
}

// A small real program that records how it was started, then lives until killed or told to stop.
fs::path write_recording_program(const fs::path& dir) {
    // The space in the program's name, like the one in "game dir", makes any splitting of the path
    // on blanks show up as a failed start.
    fs::path exe = dir / "Game Program";
    // The script writes fds last, so once that file exists args, cwd and pid are complete. The
    // args file holds the argument count, then one argument a line. The stream is a temporary that
    // closes at the end of this statement, because Linux refuses to execute a file still open for
    // writing.
    std::ofstream(exe) << "#!/bin/sh\n"
                          "printf '%s\\n' \"$#\" \"$@\" > \"$RECORD_DIR/args\"\n"
                          "pwd > \"$RECORD_DIR/cwd\"\n"
                          "echo $$ > \"$RECORD_DIR/pid\"\n"
                          "ls /proc/$$/fd > \"$RECORD_DIR/fds\"\n"
                          "while [ ! -e \"$RECORD_DIR/stop\" ]; do sleep 0.05; done\n";
    // A newly written file has no execute bit, and the start would fail without it.
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
}

// Each test gets its own folders and program. The record folder reaches the script through the
// inherited environment, so RECORD_DIR must be set before anything is spawned, and it overwrites
// the value left by the previous test.
class SpawnTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path game_dir, record_dir, exe;
    void SetUp() override {
        game_dir = tmp / "game dir";
        record_dir = tmp / "record";
        fs::create_directories(game_dir);
        fs::create_directories(record_dir);
        exe = write_recording_program(game_dir);
        setenv("RECORD_DIR", record_dir.c_str(), 1);
    }
    // The script looks for this file every 0.05 s and then ends by itself, so no signal is
    // involved.
    void stop_program() { std::ofstream(record_dir / "stop") << "x"; }
};

TEST_F(SpawnTest, StartsWithOneArgumentInItsFolderAndOwnSession) {
    // A descriptor the launcher holds open without close-on-exec, like a listening socket.
    const int held = ::open(exe.c_str(), O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which a child has anyway; only a higher number can
    // show a leaked descriptor.
    ASSERT_GE(held, 3);
    auto process = spawn_detached(exe, game_dir, {"--launcher=3.7.1"});
    ::close(held);
    ASSERT_NE(process, nullptr);
    // The shell creates fds before ls has written to it, so its existence alone is not enough
    // here, where its content is read.
    ASSERT_TRUE(eventually([&] { return fs::exists(record_dir / "fds") && !read_file(record_dir / "fds").empty(); }));
    EXPECT_EQ(read_file(record_dir / "args"), "1\n--launcher=3.7.1\n");
    EXPECT_EQ(fs::path(read_file(record_dir / "cwd")).native(), game_dir.native() + "\n");
    const int pid = std::stoi(read_file(record_dir / "pid"));
    auto stat = proc_stat(pid);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->session, pid) << "the game leads its own session, so it outlives the launcher";
    std::istringstream fds(read_file(record_dir / "fds"));
    for (std::string fd; fds >> fd;) EXPECT_NE(fd, std::to_string(held)) << "the launcher's descriptors stay with it";

    EXPECT_TRUE(process->running());
    stop_program();
    EXPECT_TRUE(eventually([&] { return !process->running(); }));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "asked once it exited, the child is reaped";
    // Asking again after the child was reaped must still answer false.
    EXPECT_FALSE(process->running());
}

TEST_F(SpawnTest, DroppedHandleStillReapsTheChild) {
    auto process = spawn_detached(exe, game_dir, {});
    ASSERT_NE(process, nullptr);
    // Existence is enough this time: only the pid is read, and it was written before fds was
    // created.
    ASSERT_TRUE(eventually([&] { return fs::exists(record_dir / "fds"); }));
    const int pid = std::stoi(read_file(record_dir / "pid"));
    process.reset();
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid))) << "letting go of the handle does not end the game";
    stop_program();
    // An exited child keeps its /proc entry until its parent waits for it, so the entry vanishing
    // proves the reaping.
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }))
        << "no zombie stays behind";
}

TEST_F(SpawnTest, FailuresGiveNoProcess) {
    fs::path not_executable = game_dir / "data.bin";
    std::ofstream(not_executable) << "plain bytes";
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* name;
        fs::path exe, dir;
    };
    // Each case breaks one thing and keeps the rest valid. The last one uses the working program,
    // so only the missing folder can make it fail.
    const std::vector<Case> cases = {
        {"missing file", game_dir / "Nope.exe", game_dir},
        {"the folder itself", game_dir, game_dir},
        {"not executable", not_executable, game_dir},
        {"missing working folder", exe, tmp / "gone"},
    };
    for (const auto& c : cases) EXPECT_EQ(spawn_detached(c.exe, c.dir, {"--launcher=3.7.1"}), nullptr) << c.name;
}

TEST(PlainFileName, OnlyOneNameInsideTheGameFolder) {
    struct Case {
        std::string name;
        bool ok;
    };
    // Only the exact names "." and ".." are refused, so "..game" passes. Backslashes are refused
    // on every platform. The explicit length 3 keeps the zero byte, where a plain literal would
    // shrink to the valid name "a".
    const std::vector<Case> cases = {
        {"ZorbelOrvak.exe", true}, {"game", true},          {"My Game.x86_64", true}, {"..game", true},
        {"", false},               {".", false},            {"..", false},            {"../evil", false},
        {"/bin/sh", false},        {"sub/Game.exe", false}, {"..\\evil.exe", false},  {"C:\\x.exe", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.name), c.ok) << c.name;
}

using test::AppHarness;

// Installs `id` at `version` through the launcher itself (select, check, automatic install).
void install_through_launcher(AppHarness& h, const std::string& id, const std::string& version) {
    // Publishing comes first so that the check started below finds this version. A game already
    // selected is checked again instead of being selected anew.
    h.publish_game(id, version);
    if (h.state().selected == id)
        h.app->check_selected();
    else
        h.app->select_game(id);
    // Both conditions are needed: the right version on disk, and no work left that could disturb
    // the caller's next step.
    ASSERT_TRUE(h.step_until([&] { return h.state().installed_version == version && !h.state().busy; }))
        << h.state().status;
}

// Moves the clock poll by poll until the running-game poll reports `running`.
bool poll_until_running(AppHarness& h, bool running) {
    // Each round moves the clock 1.5 s. With a poll due in 4 s, the rounds reach 1.5, 3 and 4.5 s,
    // so the third one polls. Repeating also gives the real process time to start or exit.
    return test::eventually([&] {
        h.advance(1500ms);
        h.step();
        return h.state().game_running == running;
    });
}

TEST(GameLaunch, PlayUpToDateStartsTheGameAndWatchesIt) {
    AppHarness h;
    install_through_launcher(h, "plix", "1.0");
    h.app->press_big_button();
    EXPECT_EQ(h.line().label, "CHECKING");
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().status, "Starting Zorbel Plix...");
    EXPECT_EQ(h.line().label, "PLAY");
    EXPECT_EQ(h.line().text, "Starting Zorbel Plix...");
    EXPECT_TRUE(h.state().hidden_in_tray);
    EXPECT_EQ(h.state().next_running_poll, h.t + 4s);

    // The game records its start from its own process, so this needs real waiting even though the
    // launcher is already idle.
    ASSERT_TRUE(test::eventually([&] { return h.game_starts().size() == 1; }));
    const auto start = h.game_starts()[0];
    const fs::path dir = game_install_dir("plix");
    EXPECT_EQ(start["argv"], json::array({(dir / "ZorbelPlix.exe").string(), "--launcher=3.7.1"}));
    EXPECT_EQ(fs::path(start["cwd"].get<std::string>()), dir);
    EXPECT_TRUE(test::eventually([&] {
        auto c = h.recorded->window_commands();
        return !c.empty() && c.back() == WindowCommand::Hide;
    })) << "the window goes to the tray after the start";

    ASSERT_TRUE(poll_until_running(h, true));
    EXPECT_EQ(h.line().label, "IN GAME");
    EXPECT_EQ(h.line().text, "Zorbel Plix is running. Updates install after you close it.");
    EXPECT_TRUE(h.state().hidden_in_tray) << "the game does not bring the window back";

    // The launcher is not told of the kill; it learns of it at a later poll.
    for (int pid : h.game_pids()) kill(pid, SIGTERM);
    ASSERT_TRUE(poll_until_running(h, false));
    EXPECT_EQ(h.line().label, "PLAY");
    EXPECT_EQ(h.line().text, "Up to date. Ready to play") << "the start is long over";
}

TEST(GameLaunch, WithoutATrayIconTheStartedGameMinimisesTheWindow) {
    AppHarness h;
    // Set before the start, since hiding or minimising is chosen when the game is launched.
    h.recorded->tray_shown = false;
    install_through_launcher(h, "plix", "1.0");
    h.app->press_big_button();
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().status, "Starting Zorbel Plix...");
    EXPECT_FALSE(h.state().hidden_in_tray) << "nothing could bring a hidden window back";
    EXPECT_TRUE(test::eventually([&] {
        auto c = h.recorded->window_commands();
        return !c.empty() && c.back() == WindowCommand::Minimise;
    }));
    for (int pid : h.game_pids()) kill(pid, SIGTERM);
}

TEST(GameLaunch, UpdateWaitsForTheGameToClose) {
    AppHarness h;
    install_through_launcher(h, "plix", "1.0");
    h.app->play();
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    ASSERT_TRUE(poll_until_running(h, true));

    h.publish_game("plix", "1.1");
    // A posted message waits in the queue until the next step handles it.
    h.app->results->post(msg::UpdateRequested{"plix"});
    h.step();
    EXPECT_EQ(h.state().status, "Checking for updates...");
    // The new manifest shows that the check has finished. Only then does an idle launcher mean the
    // install was held back, not merely still to come.
    ASSERT_TRUE(h.step_until([&] { return h.state().current_manifest.value("game", "") == "1.1"; }));
    EXPECT_FALSE(h.state().busy) << "no install while the game runs";
    EXPECT_EQ(h.line().label, "IN GAME");

    for (int pid : h.game_pids()) kill(pid, SIGTERM);
    // The poll that sees the game gone also starts the held update, so busy is already true when
    // this returns.
    ASSERT_TRUE(poll_until_running(h, false));
    EXPECT_TRUE(h.state().busy) << "the waiting update starts without a click";
    EXPECT_FALSE(h.state().install_dialog_open);
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().installed_version, "1.1");
    EXPECT_EQ(h.line().text, "Version 1.1 is installed. Have fun!");
}

TEST(GameLaunch, AnUpdateRacingTheFirstPollWaitsForTheGame) {
    AppHarness h;
    install_through_launcher(h, "plix", "1.0");
    const fs::path dir = game_install_dir("plix");
    h.app->launch_game();  // the first poll comes 4 s later
    ASSERT_TRUE(eventually([&] { return h.game_starts().size() == 1; }));
    // The process is alive but no poll has noticed it yet. An update that trusted this flag alone
    // would install over the running game.
    EXPECT_FALSE(h.state().game_running);

    h.publish_game("plix", "1.1");
    h.app->results->post(msg::UpdateRequested{"plix"});
    ASSERT_TRUE(h.step_until([&] { return h.state().current_manifest.value("game", "") == "1.1"; }));
    EXPECT_FALSE(h.state().busy) << "no install under the running game";
    EXPECT_TRUE(h.state().game_running);
    // The version file in the game folder shows that the files themselves were left alone, not
    // just the launcher's record of them.
    EXPECT_EQ(json::parse(read_file(dir / "fake_game.json"))["version"], "1.0");

    for (int pid : h.game_pids()) kill(pid, SIGTERM);
    ASSERT_TRUE(poll_until_running(h, false));
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().installed_version, "1.1");
}

TEST(GameLaunch, AnInstallNeverReplacesTheFolderOfAProgramRunningFromIt) {
    AppHarness h;
    install_through_launcher(h, "plix", "1.0");
    const fs::path dir = game_install_dir("plix");
    // Started outside the launcher: neither its port nor a watched process tells.
    test::FolderHolder holder(dir, test::FolderHolder::By::WorkingFolder);
    ASSERT_TRUE(holder.started());
    // Confirms that the usual signs of a running game are absent, so only the folder being in use
    // can stop the install.
    ASSERT_FALSE(h.app->is_game_running());

    h.publish_game("plix", "1.1");
    h.app->check_selected();
    // The first wait ends when the check has seen 1.1, the second when the install attempt is
    // over.
    ASSERT_TRUE(h.step_until([&] { return h.state().current_manifest.value("game", "") == "1.1"; }));
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().status, "Couldn't finish installing. Is the game still open?");
    EXPECT_EQ(h.state().installed_version, "1.0");
    EXPECT_EQ(json::parse(read_file(dir / "fake_game.json"))["version"], "1.0");

    holder.stop();
    // Once the folder is free the same launcher can install at the next press, so the failed
    // attempt left nothing that blocks a retry.
    h.app->press_big_button();
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().installed_version, "1.1");
}

TEST(GameLaunch, PlayWithAnotherVersionInstallsInstead) {
    AppHarness h;
    install_through_launcher(h, "plix", "1.0");
    h.publish_game("plix", "1.1");
    h.app->play();
    // Progress appearing proves that an install really ran; the last line of the test proves that
    // it did not also start the game.
    ASSERT_TRUE(h.step_until([&] { return h.state().game_progress.has_value(); }));
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().installed_version, "1.1");
    EXPECT_EQ(h.line().text, "Version 1.1 is installed. Have fun!");
    EXPECT_TRUE(h.game_starts().empty());
}

TEST(GameLaunch, QuitOnPlayExitsInsteadOfHiding) {
    AppHarness h({{"install_asked", "true"}, {"quit_on_play", "true"}});
    install_through_launcher(h, "plix", "1.0");
    h.app->play();
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().status, "Starting Zorbel Plix...");
    EXPECT_FALSE(h.state().hidden_in_tray);
    // The exit is due 1500 ms after the start: at 1499 ms nothing has happened, and one more
    // millisecond brings exit code 0.
    h.advance(1499ms);
    h.step();
    EXPECT_TRUE(h.recorded->exits.empty());
    h.advance(1ms);
    h.step();
    EXPECT_EQ(h.recorded->exits, std::vector<int>{0});
    for (auto c : h.recorded->window_commands()) EXPECT_NE(c, WindowCommand::Hide);
}

TEST(GameLaunch, AnotherGameRunningBlocksPlay) {
    AppHarness h;
    install_through_launcher(h, "plix", "1.0");
    // A listener on the port is all it takes to count as that game running; no game process is
    // needed.
    const int fd = test::listen_on_loopback(47733);  // "sulvo" holds its port
    ASSERT_GE(fd, 0) << "port 47733 is held by another process";
    // The refusal happens inside this call, before any step, so the port can be released straight
    // afterwards.
    h.app->press_big_button();
    ::close(fd);
    EXPECT_FALSE(h.state().busy);
    EXPECT_EQ(h.state().status, "Zorbel Sulvo is still running. Close it first: one Zorbel game at a time.");
    EXPECT_TRUE(h.game_starts().empty());
}

TEST(GameLaunch, MainGameIsWatchedByItsPortAlone) {
    AppHarness h;
    install_through_launcher(h, "orvak", "3.2");
    const int fd = test::listen_on_loopback(47731);
    ASSERT_GE(fd, 0) << "port 47731 is held by another process";
    h.app->play();
    EXPECT_FALSE(h.state().busy) << "another program on 47731 counts as the game running";
    ::close(fd);

    h.app->launch_game();
    EXPECT_EQ(h.state().status, "Starting Zorbel Orvak...");
    EXPECT_FALSE(h.app->running_game) << "no handle is kept for the main game";
}

TEST(GameLaunch, NewerStartReplacesTheKeptHandle) {
    AppHarness h;
    install_through_launcher(h, "drenn", "1.0");
    install_through_launcher(h, "plix", "1.0");
    // The second install left plix selected, so drenn has to be chosen again before its launch.
    h.app->select_game("drenn");
    h.app->launch_game();
    ASSERT_TRUE(h.app->running_game);
    EXPECT_TRUE(h.app->is_game_running()) << "drenn has no port: its process tells";
    h.app->select_game("plix");
    // With plix selected, the kept handle belongs to a different game, which is how drenn is
    // reported by name.
    EXPECT_EQ(h.app->other_running_game(), "Zorbel Drenn");
    h.app->launch_game();
    ASSERT_TRUE(test::eventually([&] { return h.game_starts().size() == 2; }));
    EXPECT_EQ(h.app->running_game->game_id, "plix");
    // Changes the selection alone, without the work select_game would begin, so the answer below
    // depends only on which handle is kept.
    h.state().selected = "drenn";
    EXPECT_FALSE(h.app->is_game_running()) << "the replaced handle is no longer asked";
}

TEST(GameLaunch, UnsafeOrMissingExecutableNeverStarts) {
    struct Case {
        const char* name;
        json exe;
    };
    // The first four names are ones plain_file_name refuses. The last is a plain name with no file
    // behind it, so it fails later, yet all five must end in the same message.
    const std::vector<Case> cases = {
        {"empty name (the folder itself)", ""},
        {"parent folder", "../escape.exe"},
        {"absolute path", "/bin/true"},
        {"sub folder", "bin/ZorbelPlix.exe"},
        {"missing file", "Missing.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        install_through_launcher(h, "plix", "1.0");
        const fs::path dir = game_install_dir("plix");
        // Real programs wait where an unsafe name would lead.
        fs::copy_file(ZORBEL_FAKE_GAME_EXE, dir.parent_path() / "escape.exe");
        fs::create_directories(dir / "bin");
        fs::copy_file(ZORBEL_FAKE_GAME_EXE, dir / "bin" / "ZorbelPlix.exe");
        // The manifest is altered only after a normal install, so the bad name is met at the
        // launch and not during installation.
        json m = h.state().current_manifest;
        m["exe"] = c.exe;
        h.state().current_manifest = m;
        h.app->launch_game();
        EXPECT_EQ(h.state().status, "The game couldn't start. Try Settings → Repair.");
        EXPECT_EQ(h.line().label, "PLAY");
        EXPECT_EQ(h.line().text, "The game couldn't start. Try Settings → Repair.");
        // A failed start must leave the window visible and keep no handle, or the launcher would
        // be hidden with no game to wait for.
        EXPECT_FALSE(h.state().hidden_in_tray);
        EXPECT_FALSE(h.app->running_game);
    }
}

}  // namespace
}  // namespace zorbel
