// What the line under the big button says after the player's actions, read from status_line() as
// the window draws it, on a LauncherApp against the real dev studio.
#include <gtest/gtest.h>

#include "core/delivery/install_root.hpp"
#include "support/app_harness.hpp"
#include "ui/folder_actions.hpp"
#include "ui/main_window.hpp"
#include "ui/settings_panel.hpp"

namespace zorbel {
namespace {

using test::AppHarness;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* UP_TO_DATE = "Up to date. Ready to play";
constexpr const char* CHECK_FAILED = "Couldn't check for updates. Check your internet and try again.";
constexpr const char* UNINSTALLED = "Zorbel Plix was uninstalled. Click INSTALL to get it again.";

// Selects `id` and lets the launcher install `version` of it.
void installed(AppHarness& h, const std::string& id, const std::string& version) {
    h.publish_game(id, version);
    h.app->select_game(id);
    ASSERT_TRUE(h.step_until([&] { return h.state().installed_version == version && !h.state().busy; }))
        << h.state().status;
}

void expect_line(AppHarness& h, const char* label, const std::string& text) {
    const StatusLine line = h.line();
    EXPECT_EQ(line.label, label);
    EXPECT_EQ(line.text, text);
}

TEST(StatusNotices, AFailedRepairIsNeverUpToDate) {
    AppHarness h;
    installed(h, "plix", "1.0");
    const std::vector<std::pair<nlohmann::json, std::string>> failures = {
        {{{"path", "/packages/plix-1.0.zip"}, {"status", 503}},
         "The download failed (HTTP 503). Check your internet and try again."},
        {{{"path", "/packages/plix-1.0.zip"}, {"drop_after", 1000}}, "The download stopped. Check your internet and try again."},
    };
    for (const auto& [knob, text] : failures) {
        SCOPED_TRACE(text);
        h.studio.reset_knobs();
        h.studio.knob(knob);
        h.app->start_install();  // what Repair does
        ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
        expect_line(h, "PLAY", text);
        // It stays until the player's next action replaces it.
        h.advance(1500ms);
        h.step();
        expect_line(h, "PLAY", text);
    }
    h.studio.reset_knobs();
    h.app->check_selected();
    ASSERT_TRUE(h.step_until([&] { return h.line().text != "Checking for updates..."; }));
    expect_line(h, "PLAY", UP_TO_DATE);
}

TEST(StatusNotices, CheckForUpdatesSaysWhenTheStudioIsGone) {
    AppHarness h;
    installed(h, "plix", "1.0");
    h.app->check_selected();
    expect_line(h, "PLAY", "Checking for updates...");
    ASSERT_TRUE(h.step_until([&] { return h.line().text != "Checking for updates..."; }));
    expect_line(h, "PLAY", UP_TO_DATE);

    h.studio.stop();
    // The check cycle failing on its own changes nothing on screen: only an answer the player
    // waits for is reported.
    h.app->results->post(msg::ManifestFetched{"plix", std::nullopt, false});
    h.step();
    expect_line(h, "PLAY", UP_TO_DATE);

    h.app->check_selected();
    expect_line(h, "PLAY", "Checking for updates...");
    ASSERT_TRUE(h.step_until([&] { return h.line().text != "Checking for updates..."; }));
    expect_line(h, "PLAY", CHECK_FAILED);
}

TEST(StatusNotices, FolderMessagesShowUntilTheNextAction) {
    AppHarness h;
    installed(h, "plix", "1.0");
    ui::UiContext ctx{false};
    int picks = 0;
    ctx.pick_folder = [&picks](const std::string&) { ++picks; };

    ui::start_folder_pick(*h.app, ctx);
    EXPECT_EQ(picks, 1);
    expect_line(h, "PLAY", "Pick a folder in the window that opened.");
    h.app->results->post(msg::FolderPicked{});  // cancelled
    h.step();
    expect_line(h, "PLAY", UP_TO_DATE);

    ui::start_folder_pick(*h.app, ctx);
    h.app->results->post(msg::FolderPicked{fs::path("games")});
    h.step();
    expect_line(h, "PLAY", "Pick a full folder path.");

    const fs::path chosen = h.scratch / "elsewhere";
    h.app->results->post(msg::FolderPicked{chosen});
    h.step();
    expect_line(h, "PLAY", "Games are now installed in " + (chosen / "ZorbelGames").string() + " (1 moved).");
    h.advance(1500ms);
    h.step();
    expect_line(h, "PLAY", "Games are now installed in " + (chosen / "ZorbelGames").string() + " (1 moved).");

    h.app->check_selected();
    ASSERT_TRUE(h.step_until([&] { return h.line().text != "Checking for updates..."; }));
    expect_line(h, "PLAY", UP_TO_DATE);
}

// After Uninstall the game stays uninstalled, through check cycles and restarts, until the
// player clicks INSTALL.
TEST(UninstalledGame, StaysUninstalledUntilThePlayerInstallsIt) {
    AppHarness h;
    installed(h, "plix", "1.0");
    ui::confirm_uninstall(*h.app);
    EXPECT_FALSE(fs::exists(game_install_dir("plix")));
    h.studio.clear_requests();

    // Each time the manifest is forgotten first, so that its return shows the answer was applied.
    auto nothing_installs = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(h.step_until([&] { return !h.state().current_manifest.is_null(); }));
        EXPECT_FALSE(h.state().busy);
        EXPECT_FALSE(h.state().install_dialog_open);
        EXPECT_EQ(h.line().label, "INSTALL");
        EXPECT_TRUE(h.studio.requests_for("/packages/plix-1.0.zip").empty()) << "downloaded without asking";
        EXPECT_FALSE(fs::exists(game_install_dir("plix")));
        h.studio.clear_requests();
    };

    expect_line(h, "INSTALL", UNINSTALLED);
    h.state().current_manifest = nullptr;
    h.app->check_selected();
    nothing_installs("Check for updates");
    h.state().current_manifest = nullptr;
    h.advance(600s);
    h.step();
    nothing_installs("the check cycle");
    h.app->select_game("orvak");
    h.app->select_game("plix");
    h.state().current_manifest = nullptr;
    nothing_installs("selected again");
    h.start(IniFile::load(launcher_cfg_path()));
    h.app->check_all();
    nothing_installs("the next start");

    h.app->press_big_button();
    EXPECT_TRUE(h.state().busy);
    ASSERT_TRUE(h.step_until([&] { return !h.state().busy; }));
    EXPECT_EQ(h.state().installed_version, "1.0");
    EXPECT_FALSE(IniFile::load(launcher_cfg_path()).get_bool("uninstalled", "plix", false));

    // Installed again, it updates on its own as any installed game does.
    h.publish_game("plix", "1.1");
    h.app->check_selected();
    ASSERT_TRUE(h.step_until([&] { return h.state().installed_version == "1.1" && !h.state().busy; }));
}

// The marks of other games and the first install of a game never removed are left alone.
TEST(UninstalledGame, OnlyTheUninstalledGameWaits) {
    AppHarness h;
    installed(h, "plix", "1.0");
    ui::confirm_uninstall(*h.app);
    h.publish_game("sulvo", "2.0");
    h.app->select_game("sulvo");
    ASSERT_TRUE(h.step_until([&] { return h.state().installed_version == "2.0" && !h.state().busy; }));
    EXPECT_TRUE(IniFile::load(launcher_cfg_path()).get_bool("uninstalled", "plix", false));
}

}  // namespace
}  // namespace zorbel
