/*
 * Drives the launcher through AppHarness and compares the status line, meaning the big button's
 * label, whether it is enabled and the text, with what the player should see. The table tests set
 * GameState or post messages by hand; the later ones publish manifests and packages on the
 * harness's local server and step until the background jobs report back. A result travels through
 * app->results, is taken up by the next h.step() and is then read through h.line() or h.state().
 * Launcher timers are measured against h.t, which a test moves with h.advance(), so a ten-minute
 * cycle needs no real waiting. An advance has no effect on the launcher until the next step.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "core/base/catalogue.hpp"
#include "core/delivery/install_root.hpp"
#include "support/app_harness.hpp"

namespace zorbel {
namespace {

using nlohmann::json;
using test::AppHarness;
using namespace std::chrono_literals;

// The RETRY row's own text, expected when a check failed and no manifest is known.
constexpr const char* OFFLINE_LINE = "Can't reach zorbel.games. Check your internet, then click RETRY.";
// Expected when the failed check came from PLAY. It is a notice in the status, so it shows in the
// UPDATE and PLAY rows, where a manifest is known and OFFLINE_LINE has no place.
constexpr const char* PLAY_CHECK_FAILED = "Couldn't check for updates. Check your internet and try again.";

// Compares the whole path. It covers the requests recorded since the last clear_requests(), so a
// test that waits for a new request has to clear the earlier ones first.
bool has_request(test::DevStudio& studio, const std::string& path) {
    for (const auto& r : studio.requests())
        if (r["path"] == path) return true;
    return false;
}

// Holds a loopback port the way a running game does.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// The state machine fed message by message; no background job is involved.
struct MessageScenario {
    const char* name;
    // Runs after the harness's first step, so the start-up poll and timers are already behind it.
    std::function<void(AppHarness&)> run;
    // The label, the enabled flag and the text are compared right after run, before anything else
    // touches the state.
    const char* label;
    bool enabled;
    std::string text;
    // Further checks, skipped when null. They run last and may therefore change the state, as the
    // cached manifest scenario does by selecting another game.
    std::function<void(AppHarness&)> also = nullptr;
};

// A size of 0 leaves the member out, which is what leads to "size unknown". The address is port 1
// on loopback, where normally nothing listens, so a download started from it fails quickly. For
// "3.2" the tests expect the shown text "Version 2.2", while installed_version keeps the
// manifest's own "3.2".
json manifest(const char* version, std::uint64_t size = 0) {
    json m = {{"game", version}, {"url", "http://127.0.0.1:1/p.zip"}};
    if (size) m["size"] = size;
    return m;
}

// Puts the selected game at the start of a 100 MB download (104857600 bytes, 1 MB being 1048576)
// without starting a job.
void downloading(AppHarness& h, const char* version) {
    h.state().current_manifest = manifest(version, 104857600);
    h.state().busy = true;
    h.state().game_progress = DownloadProgress{0, 104857600};
    // The first speed sample is measured from this moment, so the time a scenario advances before
    // its first message is the sample's length.
    h.state().speed_at = h.t;
}

// Queues a message the way a background job does and takes one step, so that it has been handled,
// along with the timers due at h.t, when this returns.
void post(AppHarness& h, BgResult m) {
    h.app->results->post(std::move(m));
    h.step();
}

TEST(StateMachine, MessagesAndTimers) {
    const std::vector<MessageScenario> scenarios = {
        {"progress text with speed and remaining time",
         [](AppHarness& h) {
             // 50 MB in 25 s is 2097152 bytes/s, and the 50 MB left take another 25 s. The first
             // sample counts in full; averaged with a starting speed of 0 it would show 1.0 MB/s.
             downloading(h, "3.2");
             h.advance(25s);
             post(h, msg::GameDownloadProgress{{52428800, 104857600}});
         },
         "...", false, "Downloading Version 2.2: 50 MB / 100 MB · 2.0 MB/s · 0:25 left",
         [](AppHarness& h) { EXPECT_EQ(h.state().speed, 2097152.0); }},
        {"progress 0.1 s later keeps the speed",
         [](AppHarness& h) {
             // A sample 100 ms after the last is too short to measure. The speed and its byte mark
             // stay at the 50 MB sample, while the text moves on to 60 MB: 40 MB left at 2 MB/s is
             // 20 s.
             downloading(h, "3.2");
             h.advance(25s);
             post(h, msg::GameDownloadProgress{{52428800, 104857600}});
             h.advance(100ms);
             post(h, msg::GameDownloadProgress{{62914560, 104857600}});
         },
         "...", false, "Downloading Version 2.2: 60 MB / 100 MB · 2.0 MB/s · 0:20 left",
         [](AppHarness& h) { EXPECT_EQ(h.state().speed_bytes, 52428800u); }},
        {"later samples are smoothed half and half",
         [](AppHarness& h) {
             // The new speed is the mean of the old one and the latest sample: (1 + 3) / 2 = 2
             // MB/s. The 60 MB left then take 30 s.
             downloading(h, "3.2");
             h.advance(10s);
             post(h, msg::GameDownloadProgress{{10485760, 104857600}});  // 1 MiB/s
             h.advance(10s);
             post(h, msg::GameDownloadProgress{{41943040, 104857600}});  // 3 MiB/s
         },
         "...", false, "Downloading Version 2.2: 40 MB / 100 MB · 2.0 MB/s · 0:30 left"},
        {"1000 bytes/s or less has no remaining time",
         [](AppHarness& h) {
             // 10000 bytes in 10 s is exactly 1000 bytes/s, so this pins the limit itself as too
             // slow. Dividing by it would promise some 29 hours.
             downloading(h, "3.2");
             h.advance(10s);
             post(h, msg::GameDownloadProgress{{10000, 104857600}});
         },
         "...", false, "Downloading Version 2.2: 0 MB / 100 MB · 0.0 MB/s"},
        {"a kept part being checked shows how far the check is",
         [](AppHarness& h) {
             // In this stage the total is the size of the kept part, 90 MB, and not that of the
             // package. No speed is shown, since nothing is being downloaded.
             downloading(h, "3.2");
             h.advance(1s);
             post(h, msg::GameDownloadProgress{{31457280, 94371840}, DownloadStage::CheckingKept});
         },
         "...", false, "Checking the part already downloaded: 30 MB / 90 MB",
         [](AppHarness& h) { EXPECT_EQ(h.state().game_progress->downloaded, 31457280u); }},
        {"after a resume the speed counts from the bytes already there",
         [](AppHarness& h) {
             // Bytes and time both count from the first download message after the check. The 90
             // MB already there would give a far too high speed, and including the 300 ms pause
             // would give 1.5 MB/s. With 2 MB in 1 s, the 8 MB left take 4 s.
             downloading(h, "3.2");
             h.advance(2s);
             post(h, msg::GameDownloadProgress{{94371840, 94371840}, DownloadStage::CheckingKept});
             h.advance(300ms);
             post(h, msg::GameDownloadProgress{{94371840, 104857600}});
             h.advance(1s);
             post(h, msg::GameDownloadProgress{{96468992, 104857600}});  // 2 MiB in 1 s
         },
         "...", false, "Downloading Version 2.2: 92 MB / 100 MB · 2.0 MB/s · 0:04 left"},
        {"a server that sends nothing is said to be waited for",
         [](AppHarness& h) {
             // Waiting replaces the whole text, but the byte count stays in game_progress.
             downloading(h, "3.2");
             h.advance(1s);
             post(h, msg::GameDownloadProgress{{10485760, 104857600}});
             h.advance(5s);
             post(h, msg::GameDownloadProgress{{10485760, 104857600}, DownloadStage::Waiting});
         },
         "...", false, "Waiting for the server...",
         [](AppHarness& h) { EXPECT_EQ(h.state().game_progress->downloaded, 10485760u); }},
        {"an unannounced length falls back to the manifest size",
         [](AppHarness& h) {
             // A total of 0 means the server announced no length, so the manifest's 104857600 is
             // used. Nothing is left to download, hence no remaining time.
             downloading(h, "3.2");
             h.advance(1s);
             post(h, msg::GameDownloadProgress{{104857600, 0}});
         },
         "...", false, "Downloading Version 2.2: 100 MB / 100 MB · 100.0 MB/s"},
        {"no length anywhere",
         [](AppHarness& h) {
             // With the manifest's size gone too, both amounts read "size unknown": a count of 0
             // bytes is worded the same way as a missing total.
             downloading(h, "3.2");
             h.state().current_manifest.erase("size");
             h.advance(1s);
             post(h, msg::GameDownloadProgress{{0, 0}});
         },
         "...", false, "Downloading Version 2.2: size unknown / size unknown · 0.0 MB/s"},
        {"an install of a game no longer selected only ends busy",
         [](AppHarness& h) {
             // The result names plix while orvak is selected, so its failure text must not appear
             // under orvak. Busy and progress still end, or the button would stay locked.
             downloading(h, "3.2");
             // A passing text stays in the status after the work ends but is not a notice: the
             // INSTALL row shows its own text over it, though the status still compares equal.
             h.state().status.passing("Downloading Version 2.2...");
             post(h, msg::GameInstalled{"plix", OpResult::failure("The download is damaged.")});
         },
         "INSTALL", true, "Version 2.2 (100 MB)",
         [](AppHarness& h) {
             EXPECT_FALSE(h.state().game_progress);
             EXPECT_EQ(h.state().status, "Downloading Version 2.2...");
             EXPECT_EQ(h.state().installed_version, "");
         }},
        {"a failed install shows its message",
         [](AppHarness& h) {
             // Here the result is for the selected game, so the failure text becomes a notice and
             // takes the place of the version and size.
             downloading(h, "3.2");
             post(h, msg::GameInstalled{"orvak", OpResult::failure("The download was damaged. Click to try again.")});
         },
         "INSTALL", true, "The download was damaged. Click to try again."},
        {"a manifest of another game is only cached",
         [](AppHarness& h) { post(h, msg::ManifestFetched{"plix", manifest("1.0", 3145728), false}); },
         "CHECKING", false, "Checking for updates...",
         [](AppHarness& h) {
             EXPECT_EQ(h.state().manifest_cache.at("plix"), manifest("1.0", 3145728));
             // The line is read before another step, so no fresh answer can have been taken up and
             // what shows must come from the cache. 3145728 bytes are the 3 MB in the text.
             h.app->select_game("plix");
             EXPECT_EQ(h.line().label, "INSTALL") << "the cached manifest shows at once";
             EXPECT_EQ(h.line().text, "Version 1.0 (3 MB)");
         }},
        {"a failed check with no manifest offers RETRY",
         [](AppHarness& h) { post(h, msg::ManifestFetched{"orvak", std::nullopt, false}); },
         "RETRY", true, OFFLINE_LINE},
        {"a manifest without both members is a failed check",
         [](AppHarness& h) { post(h, msg::ManifestFetched{"orvak", json{{"game", "3.2"}}, false}); },
         "RETRY", true, OFFLINE_LINE},
        {"a version with spaces around it matches the installed game",
         [](AppHarness& h) {
             // The version file and the executable together stand for an installed game. The
             // manifest's version has a plain space before it and a no-break space after it;
             // without trimming, it would differ from "3.2" and the row would be UPDATE.
             const auto game = game_install_dir("orvak");
             test::write_file(game / "version.txt", "3.2");
             test::write_file(game / game_by_id("orvak").exe, "#!/bin/sh\n");
             post(h, msg::ManifestFetched{"orvak", manifest(" 3.2\u00A0"), false});
         },
         "PLAY", true, "Up to date. Ready to play"},
        {"a failed check keeps a known manifest",
         [](AppHarness& h) {
             // A background check that fails says nothing when a manifest is already known. The
             // row stays UPDATE and check_failed stays false, so the player isn't pushed to RETRY.
             h.state().current_manifest = manifest("3.2");
             h.state().installed_version = "3.1";
             post(h, msg::ManifestFetched{"orvak", std::nullopt, false});
         },
         "UPDATE", true, "Version 2.2 (size unknown)",
         [](AppHarness& h) { EXPECT_FALSE(h.state().check_failed); }},
        {"a failed PLAY check in the UPDATE state shows why",
         [](AppHarness& h) {
             // The same state as in the scenario above, but the message's last member is true: the
             // player pressed PLAY and is waiting, so the failure is told and busy ends.
             h.state().current_manifest = manifest("3.2");
             h.state().installed_version = "3.1";
             h.state().busy = true;
             post(h, msg::ManifestFetched{"orvak", std::nullopt, true});
         },
         "UPDATE", true, PLAY_CHECK_FAILED},
        {"a valid manifest with non-text members offers nothing to install",
         [](AppHarness& h) {
             // Both members are present, so this is not a failed check. Their non-text values
             // count as empty, which leaves the two spaces in the expected text where the version
             // would stand.
             h.state().installed_version = "";
             post(h, msg::ManifestFetched{"orvak", json{{"game", 5}, {"url", nullptr}}, false});
         },
         "INSTALL", true, "Open Beta  (size unknown)",
         [](AppHarness& h) {
             EXPECT_FALSE(h.state().busy) << "no url: no installation starts";
             // The button is enabled in this row, so the press does reach the launcher. It must
             // not set busy, because there is no address to download from.
             h.app->press_big_button();
             EXPECT_FALSE(h.state().busy);
         }},
        {"tray Check while busy shows the window and starts nothing",
         [](AppHarness& h) {
             // The tray is the one way in while the window is hidden, so the choice must bring the
             // window back even when the check itself can't start.
             h.state().busy = true;
             h.state().hidden_in_tray = true;
             h.state().status = "Downloading Version 2.2...";
             post(h, msg::TrayMenuChosen{2});
         },
         "CHECKING", false, "Downloading Version 2.2...",
         [](AppHarness& h) {
             EXPECT_FALSE(h.state().hidden_in_tray);
             // The order is part of the check, as the commands are compared as a list.
             EXPECT_EQ(h.recorded->window_commands(),
                       (std::vector<WindowCommand>{WindowCommand::Show, WindowCommand::Unminimise, WindowCommand::Focus}));
         }},
        {"select_game is refused while busy and for unknown ids",
         [](AppHarness& h) {
             // Three refusals in turn: a valid game while busy, an unknown id, and a known id in
             // the wrong case. Any of them getting through would change the selection from orvak.
             h.state().busy = true;
             h.app->select_game("plix");
             h.state().busy = false;
             h.app->select_game("nope");
             h.app->select_game("PLIX");
         },
         "CHECKING", false, "Checking for updates...",
         [](AppHarness& h) { EXPECT_EQ(h.state().selected, "orvak"); }},
        {"a failed immediate launcher update ends the busy state it started",
         [](AppHarness& h) {
             // The launcher members make this manifest start a launcher download at once, since
             // the harness is still in its start-up window. The address refuses the connection, so
             // the job fails soon.
             json m = manifest("3.2");
             m.update({{"launcher", "3.7.2"}, {"launcher_url", "http://127.0.0.1:1/l.zip"},
                       {"launcher_sha256", std::string(64, 'a')}});
             post(h, msg::ManifestFetched{"orvak", m, false});
             EXPECT_TRUE(h.state().busy);
             EXPECT_EQ(h.state().status, "Updating the launcher to 3.7.2...");
             // A real background job runs here, so the scenario steps until it has reported. No
             // game install is under way, so busy has to end with it.
             ASSERT_TRUE(h.step_until([&] { return !h.state().launcher_updating; }));
         },
         "INSTALL", true, "Version 2.2 (size unknown)",
         [](AppHarness& h) { EXPECT_FALSE(h.state().busy); }},
        {"the quit timer ends the process with 0 when due",
         [](AppHarness& h) {
             // The first step comes before the time is due and must not exit. The second comes
             // exactly at it, so a timer counts as due when h.t equals its time. The harness
             // records the exit code instead of ending the process.
             h.state().quit_at = h.t + 1500ms;
             h.step();
             EXPECT_TRUE(h.recorded->exits.empty());
             h.advance(1500ms);
             h.step();
         },
         "CHECKING", false, "Checking for updates...",
         [](AppHarness& h) { EXPECT_EQ(h.recorded->exits, std::vector<int>{0}); }},
        {"a chat request waits 15 s",
         [](AppHarness& h) { post(h, msg::ChatRequested{}); }, "CHECKING", false, "Checking for updates...",
         [](AppHarness& h) { EXPECT_EQ(h.state().chat_request_due, h.t + 15s); }},
        {"player counts keep non-negative integers",
         [](AppHarness& h) {
             h.studio.stop();  // no live answer can overwrite the one posted here
             post(h, msg::OnlineCounts{json{{"games", {{"orvak", 12}, {"plix", -1}, {"sulvo", "3"}}}}});
         },
         "CHECKING", false, "Checking for updates...",
         [](AppHarness& h) {
             // Comparing the whole map shows that -1 and the text "3" are dropped and not stored
             // as 0.
             EXPECT_EQ(h.app->player_counts, (std::map<std::string, std::uint64_t>{{"orvak", 12}}));
         }},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Each scenario gets its own harness, so timers, caches and the selection of one can't
        // reach the next.
        AppHarness h;
        h.step();  // the first frame's poll and timers
        s.run(h);
        const StatusLine line = h.line();
        EXPECT_EQ(line.label, s.label);
        EXPECT_EQ(line.enabled, s.enabled);
        EXPECT_EQ(line.text, s.text);
        if (s.also) s.also(h);
    }
}

TEST(StateMachine, StatusLineRows) {
    // set changes a default GameState, in which nothing is busy or installed, no manifest is known
    // and orvak is selected. A row therefore names just what differs.
    struct Row {
        const char* name;
        std::function<void(GameState&)> set;
        const char* label;
        bool enabled;
        // An assigned status is a notice and replaces the row's own text whichever button is
        // showing. One set with passing(), or cleared with clear_notice(), gives way to the row's
        // own text once busy is over.
        std::string text;
    };
    // The rows also fix the order of choice: busy comes before a running game, then a missing
    // manifest, then an empty installed version. UPDATE means the two versions differ, not that
    // the manifest's is higher: 3.2 installed with 3.1 offered still updates.
    const std::vector<Row> rows = {
        {"busy with progress", [](GameState& s) { s.busy = true; s.game_progress = DownloadProgress{}; s.status = "x"; }, "...", false, "x"},
        {"busy", [](GameState& s) { s.busy = true; s.status = "y"; }, "CHECKING", false, "y"},
        {"in game", [](GameState& s) { s.game_running = true; s.current_manifest = manifest("3.2"); }, "IN GAME", false,
         "Zorbel Orvak is running. Updates install after you close it."},
        {"no manifest, failed", [](GameState& s) { s.check_failed = true; }, "RETRY", true, OFFLINE_LINE},
        {"no manifest", [](GameState&) {}, "CHECKING", false, "Checking for updates..."},
        {"not installed", [](GameState& s) { s.current_manifest = manifest("3.2", 52428800); s.status.passing("Checking for updates..."); },
         "INSTALL", true, "Version 2.2 (50 MB)"},
        {"update shows a failure beginning with The",
         [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.1"; s.status = "The download stopped. Check your internet and try again."; },
         "UPDATE", true, "The download stopped. Check your internet and try again."},
        {"older installed version also updates",
         [](GameState& s) { s.current_manifest = manifest("3.1"); s.installed_version = "3.2"; }, "UPDATE", true,
         "Version 2.1 (size unknown)"},
        {"play after an install", [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.2"; s.status = "Version 2.2 is installed. Have fun!"; },
         "PLAY", true, "Version 2.2 is installed. Have fun!"},
        {"play shows a failed PLAY check, never up to date",
         [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.2"; s.status = PLAY_CHECK_FAILED; },
         "PLAY", true, PLAY_CHECK_FAILED},
        {"play after a passing text shows its own",
         [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.2"; s.status.passing("Downloading Version 2.2..."); },
         "PLAY", true, "Up to date. Ready to play"},
        {"play shows a failed repair",
         [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.2"; s.status = "The download stopped. Check your internet and try again."; },
         "PLAY", true, "The download stopped. Check your internet and try again."},
        {"play shows a shortcut failure",
         [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.2"; s.status = "The shortcut couldn't be made (Not a directory)."; },
         "PLAY", true, "The shortcut couldn't be made (Not a directory)."},
        {"play shows where the games went",
         [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.2"; s.status = "Games are now installed in /g/ZorbelGames (1 moved)."; },
         "PLAY", true, "Games are now installed in /g/ZorbelGames (1 moved)."},
        {"install shows the uninstall message",
         [](GameState& s) { s.current_manifest = manifest("3.2", 52428800); s.status = "Zorbel Orvak was uninstalled. Click INSTALL to get it again."; },
         "INSTALL", true, "Zorbel Orvak was uninstalled. Click INSTALL to get it again."},
        {"update shows a folder refusal",
         [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.1"; s.status = "Pick a full folder path."; },
         "UPDATE", true, "Pick a full folder path."},
        {"in game shows a refusal made while it runs",
         [](GameState& s) { s.game_running = true; s.current_manifest = manifest("3.2"); s.installed_version = "3.2"; s.status = "Close the game and wait for downloads to finish, then change the folder."; },
         "IN GAME", false, "Close the game and wait for downloads to finish, then change the folder."},
        {"retry shows the folder prompt",
         [](GameState& s) { s.check_failed = true; s.status = "Pick a folder in the window that opened."; },
         "RETRY", true, "Pick a folder in the window that opened."},
        {"checking shows a refusal",
         [](GameState& s) { s.status = "Can't write in that folder (no permission?)."; },
         "CHECKING", false, "Can't write in that folder (no permission?)."},
        {"a cleared notice gives the row its own text back",
         [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.2"; s.status = "Starting Zorbel Orvak..."; s.status.clear_notice(); },
         "PLAY", true, "Up to date. Ready to play"},
        {"play shows a start failure",
         [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.2"; s.status = "The game couldn't start. Try Settings → Repair."; },
         "PLAY", true, "The game couldn't start. Try Settings → Repair."},
        {"play while starting",
         [](GameState& s) { s.current_manifest = manifest("3.2"); s.installed_version = "3.2"; s.status = "Starting Zorbel Orvak..."; },
         "PLAY", true, "Starting Zorbel Orvak..."},
    };
    // One harness is enough, because each row replaces the whole state and no step runs between
    // setting it and reading the line. The line must follow from the state alone.
    AppHarness h;
    for (const auto& r : rows) {
        GameState fresh;
        r.set(fresh);
        h.app->state = fresh;
        const StatusLine line = h.line();
        EXPECT_EQ(line.label, r.label) << r.name;
        EXPECT_EQ(line.enabled, r.enabled) << r.name;
        EXPECT_EQ(line.text, r.text) << r.name;
    }
}

TEST(StateMachine, RetryAfterAFailedCheckThenInstall) {
    AppHarness h;
    // Nothing has been published yet, so this check has to fail.
    h.app->check_all();
    ASSERT_TRUE(h.step_until([&] { return h.state().check_failed; }));
    EXPECT_EQ(h.line().label, "RETRY");
    EXPECT_EQ(h.line().text, OFFLINE_LINE);

    h.publish_game("orvak", "3.2");
    // The press clears the failure at once and not when the answer arrives, so the player sees
    // CHECKING straight away.
    h.app->press_big_button();
    EXPECT_FALSE(h.state().check_failed);
    EXPECT_EQ(h.line().label, "CHECKING");
    // The fresh check finds the manifest and, the folder question being answered, installs at once.
    ASSERT_TRUE(h.step_until([&] { return !h.state().current_manifest.is_null(); }));
    // The same step that takes up the manifest also starts the install, so there is no moment at
    // which INSTALL would show.
    EXPECT_EQ(h.line().label, "...");
    EXPECT_EQ(h.state().status, "Downloading Version 2.2...");
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().installed_version, "3.2");
    EXPECT_EQ(h.line().label, "PLAY");
    EXPECT_EQ(h.line().text, "Version 2.2 is installed. Have fun!");
}

TEST(StateMachine, FirstInstallAsksForTheFolderFirst) {
    // Empty LauncherKeys leave the folder question open, which the default harness has already
    // answered. The other tests depend on that answer for installs that start by themselves.
    AppHarness h(test::LauncherKeys{});
    h.publish_game("orvak", "3.2");
    h.app->check_selected();
    ASSERT_TRUE(h.step_until([&] { return !h.state().current_manifest.is_null(); }));
    // The question replaces the automatic start: the dialog is open, no job runs and the button
    // keeps offering INSTALL.
    EXPECT_TRUE(h.state().install_dialog_open);
    EXPECT_FALSE(h.state().busy);
    EXPECT_EQ(h.line().label, "INSTALL");
}

TEST(StateMachine, InstallFailuresShowTheirText) {
    struct Case {
        const char* name;
        // Changes the manifest of an otherwise good game, and may publish files of its own, before
        // it goes out again.
        std::function<void(AppHarness&, json&)> spoil;
        std::string text;
    };
    // The cases fail at different points: after the download at the digest, at opening the
    // archive, and at the request itself. Each must lead to its own text.
    const std::vector<Case> cases = {
        {"wrong digest", [](AppHarness&, json& m) { m["sha256"] = std::string(64, 'a'); },
         "The download was damaged. Click to try again."},
        {"not a ZIP archive",
         [](AppHarness& h, json& m) {
             h.publish("/packages/junk.zip", "this is no archive");
             m["url"] = h.studio.site() + "/packages/junk.zip";
             // Without this the digest would no longer match the junk file, and the test would see
             // the damaged download text and never reach the archive.
             m.erase("sha256");
         },
         "The download couldn't be opened."},
        {"missing package",
         [](AppHarness& h, json& m) { m["url"] = h.studio.site() + "/packages/none.zip"; },
         "The download failed (HTTP 404). Check your internet and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        json m = h.publish_game("plix", "1.0");
        c.spoil(h, m);
        // publish_game() has already put out the good manifest; this replaces it before anything
        // has asked for it.
        h.publish("/launcher/plix.json", m.dump());
        h.app->select_game("plix");
        // Both waits are needed. Selecting the game starts a check that leads to the install by
        // itself, and until then busy may still be false, so waiting just for its end could pass
        // before anything has started.
        ASSERT_TRUE(h.step_until([&] { return h.state().busy; }));
        ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
        EXPECT_EQ(h.line().label, "INSTALL");
        EXPECT_EQ(h.line().text, c.text);
        // Progress left behind would show up as the "..." label the next time the launcher is
        // busy.
        EXPECT_FALSE(h.state().game_progress);
    }
}

// The launcher download that starts beside a game install fails first: the install keeps the
// big button and the game list locked until it ends itself.
TEST(StateMachine, FailedLauncherDownloadLeavesAGameInstallBusy) {
    AppHarness h;
    h.publish_game("orvak", "3.2",
                   {{"launcher", "3.7.2"},
                    {"launcher_url", h.studio.site() + "/packages/no-launcher.zip"},
                    {"launcher_sha256", std::string(64, 'a')}});
    // The delay for each chunk keeps the game download running long enough for the launcher
    // download, which asks for a file that was never published, to fail first.
    h.studio.knob({{"path", "/packages/orvak-3.2.zip"}, {"chunk_delay_ms", 300}});
    h.advance(61s);  // past the start-up window: the launcher downloads in the background
    h.app->check_selected();
    // Progress shows that the game download has begun; the next wait then sees the launcher
    // download end beside it.
    ASSERT_TRUE(h.step_until([&] { return h.state().game_progress.has_value(); }));
    ASSERT_TRUE(h.step_until([&] { return !h.state().launcher_updating; }));
    // Guards the timing the test rests on: had the install ended already, the checks below would
    // prove nothing.
    ASSERT_TRUE(h.state().game_progress) << "the game download is still running";
    EXPECT_TRUE(h.state().busy);
    EXPECT_EQ(h.line().label, "...");
    EXPECT_FALSE(h.line().enabled);
    // Both calls must be ignored. The selection shows it for the second, and the single request
    // for the package at the end shows it for the first.
    h.app->press_big_button();
    h.app->select_game("plix");
    EXPECT_EQ(h.state().selected, "orvak");

    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().installed_version, "3.2");
    EXPECT_EQ(h.line().text, "Version 2.2 is installed. Have fun!");
    EXPECT_EQ(h.studio.requests_for("/packages/orvak-3.2.zip").size(), 1u) << "no second job on the same files";
}

TEST(StateMachine, CheckCycleIsSkippedWhileBusy) {
    AppHarness h;
    h.publish_game("plix", "1.0");
    h.app->select_game("plix");
    ASSERT_TRUE(h.step_until([&] { return h.state().busy; }));
    // An installed game is needed for play(). Checking the version as well tells a finished
    // install from one that failed.
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy && h.state().installed_version == "1.0"; }));

    // Holds back one answer by 1.5 s, so that the PLAY check is still pending when the cycle falls
    // due. Later requests are answered normally.
    h.studio.knob({{"path", "/launcher/plix.json"}, {"delay_ms", 1500}, {"times", 1}});
    // Earlier requests for drenn's manifest would otherwise count. drenn is never selected here,
    // so a request for it is the sign of a full check cycle.
    h.studio.clear_requests();
    h.app->play();
    ASSERT_TRUE(h.state().busy);
    h.advance(600s);
    h.step();  // the cycle falls due during the pending PLAY check
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_FALSE(has_request(h.studio, "/launcher/drenn.json")) << "a skipped cycle is not made up";

    // A skipped cycle still restarts the ten minutes. Due at 600 s and skipped, the next is not
    // due at 1199 s but is at 1200 s, which the two advances check from both sides.
    h.advance(599s);
    h.step();
    EXPECT_FALSE(has_request(h.studio, "/launcher/drenn.json"));
    h.advance(1s);
    h.step();
    // The request is made in the background and reaches the server in real time, so it is waited
    // for and not read at once.
    EXPECT_TRUE(test::eventually([&] { return has_request(h.studio, "/launcher/drenn.json"); }));
}

TEST(StateMachine, UpdateRequestedSelectsAndChecks) {
    AppHarness h;
    h.state().hidden_in_tray = true;
    // The message does the work of several clicks: it selects the game, starts its check and
    // brings the window out of the tray.
    post(h, msg::UpdateRequested{"plix"});
    EXPECT_EQ(h.state().selected, "plix");
    EXPECT_EQ(h.state().status, "Checking for updates...");
    EXPECT_EQ(h.state().next_running_poll, h.t + 500ms);
    EXPECT_FALSE(h.state().hidden_in_tray);
    // The choice is also written to the config file, so it is read back from there and not from
    // memory.
    EXPECT_EQ(IniFile::load(launcher_cfg_path()).get_str("launcher", "game", ""), "plix");

    // While busy the selection stays and the waiting text replaces the status.
    h.state().busy = true;
    // A different game from the selected one, so a selection that slipped through while busy would
    // be seen.
    post(h, msg::UpdateRequested{"sulvo"});
    EXPECT_EQ(h.state().selected, "plix");
    EXPECT_EQ(h.state().status, "A new version is out: it installs when the game has closed...");
}

}  // namespace
}  // namespace zorbel
