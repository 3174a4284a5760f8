// The real launcher binary on an X display (Xvfb in the test run), against the dev studio
// serving the demo content, with its data in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/base/catalogue.hpp"
#include "core/base/settings.hpp"
#include "desktop/control_channel.hpp"
#include "desktop/ports.hpp"
#include "support/app_harness.hpp"
#include "support/dev_studio.hpp"
#include "support/e2e_launcher.hpp"
#include "support/launcher_process.hpp"
#include "support/shot_line.hpp"

namespace zorbel::test {
namespace {

// Nothing listens here: connections are refused at once.
constexpr const char* DEAD_ORIGIN = "http://127.0.0.1:9";
// Compared with the whole status, so a change to the launcher's wording has to be made here too.
constexpr const char* OFFLINE_LINE = "Can't reach zorbel.games. Check your internet, then click RETRY.";

// Goes from an empty data folder to a playable game in one run, then checks the result twice: by
// what the launcher reports and by what lies on disk.
TEST_F(E2eLauncher, FirstRunInstallsTheMainGameAndOffersPlay) {
    DevStudio studio(demo_->path(), dir / "studio");
    // The space in the file name checks that the path comes through the argument and the printed
    // line unchanged.
    const fs::path shot = dir / "shots/first run.png";
    fs::create_directories(shot.parent_path());
    const LauncherExit run = run_launcher(args(studio, {"--shot=" + shot.string()}), env(dir.path()));

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::optional<ShotLine> line = parse_shot_line(run.out);
    ASSERT_TRUE(line) << run.out;
    EXPECT_EQ(line->path, shot.string());
    EXPECT_TRUE(line->status.ends_with(" is installed. Have fun!")) << line->status;
    EXPECT_EQ(line->button, "PLAY");
    expect_real_window_picture(shot);

    const fs::path game = appdata() / "ZorbelOrvak" / game_by_id("orvak").folder;
    EXPECT_FALSE(read_file(game / "version.txt").empty());
    EXPECT_TRUE(fs::exists(game / game_by_id("orvak").exe));
    // The launcher records where its own binary is. canonical() resolves links and relative parts,
    // so the two paths compare as equal text.
    EXPECT_EQ(read_file(appdata() / "Godot/app_userdata/Zorbel Orvak/launcher_path.txt"),
              fs::canonical(ZORBEL_LAUNCHER_EXE).string());
    // The background pictures are refreshed once the first frame is up (the shot waits 4 s).
    EXPECT_TRUE(fs::exists(appdata() / "ZorbelOrvak" / "cache" / "bg" / "orvak.png"));
}

// A launcher killed in the middle of a download leaves the bytes it got; the next start asks the
// server only for the rest and installs.
TEST_F(E2eLauncher, AKilledDownloadIsResumedByTheNextStart) {
    DevStudio studio(demo_->path(), dir / "studio");
    const std::string packages = "/packages/orvak-*";
    // The long delay holds the download open after its first chunk, so the kill below lands in the
    // middle of it.
    studio.knob({{"path", packages}, {"chunk_delay_ms", 30000}});  // the first chunk, then a long wait
    const fs::path partial = appdata() / "ZorbelOrvak" / "download.zip";
    const fs::path shot = dir / "shot.png";
    {
        LauncherProcess killed(args(studio, {"--shot=" + shot.string()}), env(dir.path()));
        ASSERT_TRUE(eventually([&] {
            std::error_code ec;
            // On an error file_size() returns the largest possible value, which is also above 0.
            // Without the test of ec, a file that doesn't exist yet would count as a started
            // download.
            return fs::file_size(partial, ec) > 0 && !ec;
        })) << "the download never started";
        killed.kill();
    }
    // Read only after the kill, when the file can't grow any more; the range and the byte count
    // below are worked out from it.
    const std::uint64_t held = fs::file_size(partial);
    // Without the reset the second start would meet the same 30-second waits. Clearing the
    // requests leaves only those of the second start to be counted.
    studio.reset_knobs();
    studio.clear_requests();

    const LauncherExit run = run_launcher(args(studio, {"--shot=" + shot.string()}), env(dir.path()));
    ASSERT_TRUE(run.ended);
    const std::optional<ShotLine> line = parse_shot_line(run.out);
    ASSERT_TRUE(line) << run.out;
    EXPECT_TRUE(line->status.ends_with(" is installed. Have fun!")) << line->status;
    std::vector<nlohmann::json> package_requests;
    for (auto& r : studio.requests())
        if (r.value("path", "").starts_with("/packages/orvak-")) package_requests.push_back(r);
    // One request in all: a resumed attempt followed by a full download would make two.
    ASSERT_EQ(package_requests.size(), 1u);
    // With 65536 bytes held, the header must be "bytes=65536-", an open range from the first
    // missing byte to the end.
    EXPECT_EQ(package_requests[0]["headers"].value("range", ""), "bytes=" + std::to_string(held) + "-");
    EXPECT_EQ(package_requests[0]["status"], 206);
    const std::uint64_t package_size = fs::file_size(demo_->path() / package_requests[0]["path"].get<std::string>().substr(1));
    // The server sent just the remainder: for a package of 200000 bytes with 65536 held, that is
    // 134464.
    EXPECT_EQ(package_requests[0]["body_bytes"], package_size - held);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(appdata() / "ZorbelOrvak" / game_by_id("orvak").folder / game_by_id("orvak").exe));
}

TEST_F(E2eLauncher, UnreachableSiteEndsWithRetryAndTheOfflineLine) {
    const fs::path shot = dir / "offline.png";
    const LauncherExit run = run_launcher(
        {"--site=" + std::string(DEAD_ORIGIN), "--api=" + std::string(DEAD_ORIGIN), "--no-self-update",
         "--shot=" + shot.string()},
        env(dir.path()));

    ASSERT_TRUE(run.ended);
    // An unreachable site is a state the window shows, not a failure of the process, so the exit
    // status is still 0.
    EXPECT_EQ(run.status, 0);
    const std::optional<ShotLine> line = parse_shot_line(run.out);
    ASSERT_TRUE(line) << run.out;
    EXPECT_EQ(line->status, OFFLINE_LINE);
    EXPECT_EQ(line->button, "RETRY");
    expect_real_window_picture(shot);
    // version.txt is what marks an installed game in these tests, so a failed check must not leave
    // one behind.
    EXPECT_FALSE(fs::exists(appdata() / "ZorbelOrvak" / game_by_id("orvak").folder / "version.txt"));
}

TEST_F(E2eLauncher, WithoutADisplayItFailsWithTheErrorLineAndWritesNothing) {
    EnvChanges no_display = env(dir.path());
    // Both variables are taken away, since either one alone could still lead to a display.
    no_display["DISPLAY"] = std::nullopt;
    no_display["WAYLAND_DISPLAY"] = std::nullopt;
    const LauncherExit run =
        run_launcher({"--site=" + std::string(DEAD_ORIGIN), "--shot=" + (dir / "x.png").string()}, no_display);

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    // Together with the two checks above, this means exactly one line: it starts with "Error: ",
    // and its only line break is the last character.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The failure has to come before the data folder is filled and before the control port is
    // taken, so a failed start leaves no trace.
    EXPECT_TRUE(folder_is_empty(appdata()));
    EXPECT_FALSE(port_in_use(CONTROL_PORT));
}

// The screenshot is saved as PNG only; another extension is refused at once, before anything is
// written or the control port is taken.
TEST_F(E2eLauncher, ShotWithAnotherExtensionIsRefused) {
    // A wrong extension, none at all, and ".png" in the middle of the name: only the last
    // extension counts.
    for (const std::string name : {"shot.jpg", "shot", "shot.png.bmp"}) {
        SCOPED_TRACE(name);
        const fs::path shot = dir / name;
        const LauncherExit run = run_launcher(
            {"--site=" + std::string(DEAD_ORIGIN), "--api=" + std::string(DEAD_ORIGIN), "--shot=" + shot.string()},
            env(dir.path()));
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // The path is repeated in quotes exactly as it was given, so the player can see which
        // argument was refused.
        EXPECT_EQ(run.err, "Error: --shot= takes the path of a .png file to save the window in, not \"" +
                               shot.string() + "\"\n");
        EXPECT_FALSE(fs::exists(shot));
        EXPECT_TRUE(folder_is_empty(appdata()));
        EXPECT_FALSE(port_in_use(CONTROL_PORT));
    }
}

// "Check for updates" (here the control command "update") with the studio gone: the window says
// the check failed instead of "Up to date. Ready to play".
TEST_F(E2eLauncher, AFailedCheckForUpdatesIsShownNotUpToDate) {
    DevStudio studio(demo_->path(), dir / "studio");
    const fs::path shot = dir / "shot.png";
    // This first run only installs the game, so that the second launcher starts with something up
    // to date and PLAY to lose.
    const LauncherExit first = run_launcher(args(studio, {"--shot=" + shot.string()}), env(dir.path()));
    ASSERT_TRUE(first.ended);
    // Output that can't be parsed becomes an empty ShotLine, whose button is not "PLAY", so the
    // check fails and prints the raw output.
    ASSERT_EQ(parse_shot_line(first.out).value_or(ShotLine{}).button, "PLAY") << first.out;

    // The count of two at the end is meant for the second launcher alone.
    studio.clear_requests();
    LauncherProcess second(args(studio, {"--shot=" + shot.string()}), env(dir.path()));
    // Its start-up check has been answered: the game is up to date. Then the studio goes away.
    ASSERT_TRUE(eventually([&] {
        // Waits for an answer with status 200, not just for a request: if the 503 were set
        // earlier, it could hit the start-up check instead of the one asked for below.
        for (const auto& r : studio.requests_for(game_by_id("orvak").manifest_path))
            if (r.value("status", 0) == 200) return true;
        return false;
    }));
    studio.knob({{"path", game_by_id("orvak").manifest_path}, {"status", 503}});
    // Has to arrive before the second launcher takes its screenshot and ends, because the printed
    // status must be the one this check leaves.
    ASSERT_TRUE(send_control_command("update\n"));
    const LauncherExit run = second.wait();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    const std::optional<ShotLine> line = parse_shot_line(run.out);
    ASSERT_TRUE(line) << run.out;
    EXPECT_EQ(line->status, "Couldn't check for updates. Check your internet and try again.");
    // A failed check must not take away a game that is already installed.
    EXPECT_EQ(line->button, "PLAY");
    // The start-up check and the one asked for by command; a silent retry would make it three.
    EXPECT_EQ(studio.requests_for(game_by_id("orvak").manifest_path).size(), 2u);
}

// A game the player uninstalled is not downloaded again by the next start's check.
TEST_F(E2eLauncher, AnUninstalledGameStaysUninstalledAtTheNextStart) {
    DevStudio studio(demo_->path(), dir / "studio");
    fs::create_directories(appdata() / "ZorbelOrvak");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the launcher reads it. The folder is made first because ofstream doesn't create one.
    std::ofstream(appdata() / "ZorbelOrvak/launcher.cfg") << "[uninstalled]\norvak=true\n";
    const fs::path shot = dir / "shot.png";
    const LauncherExit run = run_launcher(args(studio, {"--shot=" + shot.string()}), env(dir.path()));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0);
    const std::optional<ShotLine> line = parse_shot_line(run.out);
    ASSERT_TRUE(line) << run.out;
    EXPECT_EQ(line->button, "INSTALL");
    // The status ends with a size in MB, so the player is still offered the game.
    EXPECT_TRUE(line->status.ends_with(" MB)")) << line->status;
    // The manifest is still asked for once; it is the package that must not be fetched.
    EXPECT_EQ(studio.requests_for(game_by_id("orvak").manifest_path).size(), 1u);
    for (const auto& r : studio.requests())
        EXPECT_FALSE(r.value("path", "").starts_with("/packages/orvak-")) << r.dump();
    EXPECT_FALSE(fs::exists(appdata() / "ZorbelOrvak" / game_by_id("orvak").folder));
}

// A second start hands its request to the running launcher and ends without touching anything.
struct SecondStartCase {
    const char* name;
    std::vector<std::string> second_args;
    bool asks_for_check;  // "update": the running launcher checks the main game again
};

class E2eSecondStart : public E2eLauncher, public ::testing::WithParamInterface<SecondStartCase> {};

TEST_P(E2eSecondStart, RunningLauncherComesToTheFront) {
    DevStudio studio(demo_->path(), dir / "studio");
    // Started in the tray: the window exists but is not on screen until something shows it.
    LauncherProcess first(args(studio, {"--tray"}), env(dir.path()));
    std::optional<std::string> window;
    ASSERT_TRUE(eventually([&] { return (window = x_window_of(first.pid())).has_value(); }));
    // If the window were already on screen, the later wait for it to appear would prove nothing.
    EXPECT_FALSE(x_window_viewable(*window));
    ASSERT_TRUE(eventually([&] { return studio.requests_for("/launcher/latest.json").size() >= 1; }));
    // Counted after the start-up check has arrived, so that check can't be taken for the one
    // "--update" asks for.
    const std::size_t checks_before = studio.requests_for("/launcher/latest.json").size();

    // The second start gets folders of its own; anything it writes shows up there and can't be
    // confused with the first launcher's files.
    TempDir second_dir;
    const LauncherExit second = run_launcher(GetParam().second_args, env(second_dir.path()));
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_TRUE(folder_is_empty(second_dir / "appdata"));
    EXPECT_TRUE(folder_is_empty(second_dir / "home"));

    EXPECT_TRUE(eventually([&] { return x_window_viewable(*window); })) << "the running window stayed hidden";
    if (GetParam().asks_for_check) {
        EXPECT_TRUE(eventually(
            [&] { return studio.requests_for("/launcher/latest.json").size() > checks_before; }));
    }
    // The handover must not replace or end the launcher that was already running.
    EXPECT_TRUE(first.running());
}

INSTANTIATE_TEST_SUITE_P(
    Handover, E2eSecondStart,
    ::testing::Values(SecondStartCase{"Show", {}, false},
                      SecondStartCase{"ShowIgnoresItsOwnOptions", {"--open=settings", "--tray"}, false},
                      SecondStartCase{"Update", {"--update"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// "--install-dir=": a usable folder or an empty value is stored; anything else is ignored.
struct InstallDirCase {
    const char* name;
    std::string value;  // "{tmp}" stands for the test folder
    // nullopt means the earlier setting must survive, while an empty string means an empty value
    // must be stored.
    std::optional<std::string> stored;
};

class E2eInstallDir : public E2eLauncher, public ::testing::WithParamInterface<InstallDirCase> {};

TEST_P(E2eInstallDir, OptionIsStoredOnlyWhenUsable) {
    const std::string root = dir.path().string();
    auto expand = [&](std::string text) {
        // Replaces the first "{tmp}", five characters long, and returns a text without it
        // unchanged.
        if (auto at = text.find("{tmp}"); at != std::string::npos) text.replace(at, 5, root);
        return text;
    };
    fs::create_directories(appdata() / "ZorbelOrvak");
    // A setting from before the start, so that an ignored option can be told from one that wiped
    // the value.
    std::ofstream(appdata() / "ZorbelOrvak/launcher.cfg") << "[launcher]\ninstall_dir=" << root << "/before\n";
    std::ofstream(dir / "a-file") << "not a folder";

    const LauncherExit run = run_launcher({"--site=" + std::string(DEAD_ORIGIN), "--api=" + std::string(DEAD_ORIGIN),
                                           "--install-dir=" + expand(GetParam().value),
                                           "--shot=" + (dir / "s.png").string()},
                                          env(dir.path()));
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.status, 0) << run.err;
    const IniFile cfg = IniFile::load(appdata() / "ZorbelOrvak/launcher.cfg");
    EXPECT_EQ(cfg.get_str("launcher", "install_dir", "<none>"),
              expand(GetParam().stored.value_or("{tmp}/before")));
    // Only a stored, non-empty folder must have its ZorbelGames subfolder; the empty and the
    // ignored case name no new place to look in.
    if (GetParam().stored && !GetParam().stored->empty()) {
        EXPECT_TRUE(fs::is_directory(expand(*GetParam().stored) + "/ZorbelGames"));
    }
}

INSTANTIATE_TEST_SUITE_P(Start, E2eInstallDir,
                         ::testing::Values(InstallDirCase{"UsableFolder", "{tmp}/games", "{tmp}/games"},
                                           InstallDirCase{"EmptyMeansDefault", "", ""},
                                           InstallDirCase{"FileIsIgnored", "{tmp}/a-file", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorbel::test
