// The settings panel and the uninstall confirmation on a real LauncherApp, clicked through a
// headless UI.
#include <gtest/gtest.h>

#include "core/delivery/install.hpp"
#include "core/delivery/install_root.hpp"
#include "support/app_harness.hpp"
#include "support/folder_holder.hpp"
#include "support/ui_driver.hpp"
#include "ui/main_window.hpp"
#include "ui/overlays.hpp"
#include "ui/settings_panel.hpp"

using namespace zorbel;
using namespace zorbel::ui;
using zorbel::test::AppHarness;
using zorbel::test::UiDriver;
namespace fs = std::filesystem;

namespace {

// Clicks go to fixed positions, so these two functions have to follow the panel's layout. Rows are
// 32 apart: setting row 2 lies at 96 + 64 = 160, and action row 3 at 268 + 96 = 364.
float setting_row_y(int k) { return 96 + 32.0f * static_cast<float>(k); }
float action_row_y(int k) { return 268 + 32.0f * static_cast<float>(k); }
// The values are row numbers for action_row_y, so their order must be the order in which the panel
// draws the rows. DEFAULT_FOLDER comes last, which lets it be absent without moving another row.
enum ActionRowIndex { CHECK, OPEN_FOLDER, REPAIR, UNINSTALL, DESKTOP_SHORTCUT, START_MENU_SHORTCUT, CHANGE_FOLDER, DEFAULT_FOLDER };

const ImVec2 CANCEL_BUTTON{430, 391};
const ImVec2 UNINSTALL_BUTTON{669, 391};

// Holds the app, the headless UI and records of what the panel asked for. The callbacks capture
// `this`, so a Panel must stay where it was built. `h` is declared first and thus destroyed last,
// after the UI whose scene draws its app.
struct Panel {
    AppHarness h;
    UiDriver ui;
    UiContext ctx{false};
    std::vector<std::string> opened;
    int picks = 0;
    std::vector<std::string> pick_starts;

    // Keys passed by a test replace the default list instead of adding to it, so a test with its
    // own keys has to repeat install_asked.
    explicit Panel(test::LauncherKeys keys = {{"install_asked", "true"}}) : h(std::move(keys)) {
        // No picker window opens here: the call is counted and its start folder kept. A test that
        // needs an answer posts msg::FolderPicked itself.
        ctx.pick_folder = [this](const std::string& start) {
            ++picks;
            pick_starts.push_back(start);
        };
        app().services.open = [this](const std::string& target) { opened.push_back(target); };
        ui.scene = [this] { draw_overlays(*h.app, ctx); };
        open();
    }
    LauncherApp& app() { return *h.app; }
    // Draws one frame after setting the flag, so that the panel is already on screen when the
    // click comes.
    void open() {
        app().settings_open = true;
        ui.frame();
    }
    // Opens the panel again before each click, because a row that acts may have closed it. This
    // also lets a test take a panel still open after the click as a sign that the row did nothing.
    void click_action(int row) {
        open();
        ui.click(700, action_row_y(row));
    }
    // A game folder as an installation leaves it.
    void install_by_hand(const std::string& id) {
        // The version goes both into version.txt and into the app's state, because this helper
        // does not make the app look at the folder again.
        const fs::path dir = game_install_dir(id);
        fs::create_directories(dir);
        std::ofstream(dir / game_by_id(id).exe) << "game";
        std::ofstream(dir / "version.txt") << "1.0";
        app().state.installed_version = "1.0";
    }
};

// Reads the file afresh instead of asking the app's settings, so a change that was made in memory
// but not saved is noticed.
bool saved_bool(const char* section, const char* key, bool fallback) {
    return IniFile::load(launcher_cfg_path()).get_bool(section, key, fallback);
}

}  // namespace

TEST(SettingsPanel, EachToggleSavesItsKeyAtOnce) {
    Panel p;
    for (std::size_t k = 0; k < SETTING_ROWS.size(); ++k) {
        const SettingRow& row = SETTING_ROWS[k];
        p.open();
        p.ui.click(700, setting_row_y(static_cast<int>(k)));
        // The fallback passed is the opposite of the value expected, here and after the second
        // click. A key missing from the file therefore fails the check instead of passing by its
        // default.
        EXPECT_EQ(saved_bool(row.section, row.key, row.fallback), !row.fallback) << row.key;
        EXPECT_TRUE(p.app().settings_open) << "a setting row keeps the panel open";
        p.ui.click(700, setting_row_y(static_cast<int>(k)));
        EXPECT_EQ(saved_bool(row.section, row.key, !row.fallback), row.fallback) << row.key;
    }
}

TEST(SettingsPanel, HidingInWorkGamesLeavesAHiddenSelection) {
    struct Case {
        bool busy;
        const char* selected_after;
    };
    // With hide_in_work turned on, the selected drenn is hidden and the selection moves to orvak.
    // While the app is busy the setting is saved just the same, but the selection stays on drenn.
    for (const Case& c : std::vector<Case>{{false, "orvak"}, {true, "drenn"}}) {
        Panel p({{"install_asked", "true"}, {"hide_in_work", "false"}});
        p.app().select_game("drenn");
        ASSERT_EQ(p.app().state.selected, "drenn");
        p.app().state.busy = c.busy;
        p.open();
        p.ui.click(700, setting_row_y(0));
        EXPECT_TRUE(saved_bool("launcher", "hide_in_work", false));
        EXPECT_EQ(p.app().state.selected, c.selected_after) << "busy " << c.busy;
    }
}

TEST(SettingsPanel, OutsideClicksCloseButTheFooterDoesNot) {
    Panel p;
    p.ui.click(800, 520);  // footer
    EXPECT_TRUE(p.app().settings_open);
    p.ui.click(300, 300);
    EXPECT_FALSE(p.app().settings_open);
}

TEST(SettingsPanel, BusyGreysOutTheInstallActions) {
    Panel p;
    p.install_by_hand("orvak");
    // With the game on disk, a manifest offering 2.0 and a chosen install folder, the four rows
    // have what they need. That leaves busy as the reason they do not react.
    p.app().state.current_manifest = nlohmann::json{{"game", "2.0"}, {"url", p.h.studio.site() + "/none.zip"}};
    p.app().settings.set_str("launcher", "install_dir", (p.h.scratch / "Elsewhere").string());
    p.app().state.busy = true;

    for (int row : {REPAIR, UNINSTALL, CHANGE_FOLDER, DEFAULT_FOLDER}) {
        p.click_action(row);
        EXPECT_TRUE(p.app().settings_open) << "row " << row << " must not react while busy";
    }
    EXPECT_FALSE(p.app().uninstall_open);
    EXPECT_EQ(p.picks, 0);
    EXPECT_FALSE(p.app().state.game_progress.has_value());

    // Looking at the folder is still allowed while busy. The click also shows that the row
    // positions are right, so the rows above were not simply missed.
    p.click_action(OPEN_FOLDER);
    EXPECT_FALSE(p.app().settings_open);
    ASSERT_EQ(p.opened.size(), 1u);
    EXPECT_EQ(p.opened[0], game_install_dir("orvak").string());
}

TEST(SettingsPanel, FolderRows) {
    Panel p;
    p.click_action(CHANGE_FOLDER);
    EXPECT_EQ(p.picks, 1);
    EXPECT_EQ(p.app().state.status, "Pick a folder in the window that opened.");

    // The default-folder row exists only while a folder is chosen.
    p.click_action(DEFAULT_FOLDER);
    // The status is still the one from the first click: no folder is chosen yet, so there is no
    // row at this position (268 + 7 * 32 = 492) to change it.
    EXPECT_EQ(p.app().state.status, "Pick a folder in the window that opened.");
    const fs::path parent = p.h.scratch / "Games";
    // Takes the place of the player's choice in the picker. The message waits in the results until
    // step() lets the app handle it.
    p.app().results->post(msg::FolderPicked{parent});
    p.h.step();
    EXPECT_EQ(p.app().settings.get_str("launcher", "install_dir", ""), parent.string());
    // The picker opens where the games are: the home folder only while they are in the default place.
    p.click_action(CHANGE_FOLDER);
    ASSERT_EQ(p.pick_starts.size(), 2u);
    // An unset HOME gives a null pointer, which must not be compared with a string, so the empty
    // string is expected in that case.
    EXPECT_EQ(p.pick_starts[0], std::getenv("HOME") ? std::getenv("HOME") : "");
    EXPECT_EQ(p.pick_starts[1], parent.string());

    p.click_action(DEFAULT_FOLDER);
    // The fallback "x" tells a key saved as empty from a key that is missing: going back to the
    // default folder stores an empty install_dir.
    EXPECT_EQ(IniFile::load(launcher_cfg_path()).get_str("launcher", "install_dir", "x"), "");
    EXPECT_EQ(install_root(), launcher_data_dir());
    EXPECT_EQ(p.app().state.status, "Games are now installed in " + launcher_data_dir().string() + ".");
}

TEST(SettingsPanel, RepairReinstallsTheSelectedGame) {
    Panel p;
    p.install_by_hand("orvak");
    p.click_action(REPAIR);
    EXPECT_FALSE(p.app().state.busy) << "no manifest yet: nothing to repair from";

    p.h.publish_game("orvak", "1.0");
    p.app().check_selected();
    // The manifest arrives in a later step, and the earlier click showed that a repair without one
    // does not start.
    ASSERT_TRUE(p.h.step_until([&] { return !p.app().state.current_manifest.is_null(); }));
    // Removing a file that is not there is no error. Either way it is gone before the repair, so
    // finding it afterwards means that it came from the package.
    fs::remove(game_install_dir("orvak") / "fake_game.json");
    p.click_action(REPAIR);
    // The click only starts the repair and returns with busy set; the work finishes during the
    // steps that follow.
    EXPECT_TRUE(p.app().state.busy);
    ASSERT_TRUE(p.h.step_until([&] { return !p.app().state.busy; }));
    EXPECT_TRUE(fs::exists(game_install_dir("orvak") / "fake_game.json"));
}

TEST(SettingsPanel, UninstallAsksFirst) {
    Panel p;
    p.install_by_hand("orvak");
    const fs::path dir = game_install_dir("orvak");

    p.click_action(UNINSTALL);
    EXPECT_FALSE(p.app().settings_open);
    EXPECT_TRUE(p.app().uninstall_open);
    p.ui.key(ImGuiKey_Escape);
    EXPECT_FALSE(p.app().uninstall_open);

    p.click_action(UNINSTALL);
    p.ui.click(CANCEL_BUTTON.x, CANCEL_BUTTON.y);
    EXPECT_FALSE(p.app().uninstall_open);
    EXPECT_TRUE(fs::exists(dir / "version.txt"));

    // Grey while the game runs.
    p.click_action(UNINSTALL);
    // Set after the confirmation has opened, so the button itself has to look at the running
    // state; a check in the panel's row alone would come too early.
    p.app().state.game_running = true;
    p.ui.click(UNINSTALL_BUTTON.x, UNINSTALL_BUTTON.y);
    EXPECT_TRUE(p.app().uninstall_open);
    EXPECT_TRUE(fs::exists(dir / "version.txt"));

    p.app().state.game_running = false;
    // The refused click left the confirmation open, so the same button can be clicked again
    // without going back through the panel.
    p.ui.click(UNINSTALL_BUTTON.x, UNINSTALL_BUTTON.y);
    EXPECT_FALSE(p.app().uninstall_open);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(p.app().state.installed_version, "");
    EXPECT_EQ(p.app().state.status, "Zorbel Orvak was uninstalled. Click INSTALL to get it again.");
    EXPECT_EQ(p.h.line().text, "Zorbel Orvak was uninstalled. Click INSTALL to get it again.");
}

TEST(SettingsPanel, RowsThatCannotApplyAreGrey) {
    Panel p;
    // Gives the repair row a manifest, so that the missing installation is what keeps it grey.
    p.app().state.current_manifest = nlohmann::json{{"game", "2.0"}, {"url", p.h.studio.site() + "/none.zip"}};
    // Not on the disk: nothing to open, repair or delete.
    for (int row : {OPEN_FOLDER, REPAIR, UNINSTALL}) {
        p.click_action(row);
        EXPECT_TRUE(p.app().settings_open) << "row " << row << " must not react for a game that is not installed";
    }
    EXPECT_TRUE(p.opened.empty());
    EXPECT_FALSE(p.app().uninstall_open);
    EXPECT_FALSE(p.app().state.busy);
    EXPECT_FALSE(fs::exists(game_install_dir("orvak"))) << "a grey Open folder makes no folder either";

    // Running: its folder is neither replaced nor deleted, but it can still be looked at.
    p.install_by_hand("orvak");
    p.app().state.game_running = true;
    for (int row : {REPAIR, UNINSTALL}) {
        p.click_action(row);
        EXPECT_TRUE(p.app().settings_open) << "row " << row << " must not react while the game runs";
    }
    EXPECT_FALSE(p.app().uninstall_open);
    EXPECT_FALSE(p.app().state.busy);
    p.click_action(OPEN_FOLDER);
    EXPECT_EQ(p.opened.size(), 1u);

    // Once the game has ended the same row works again, which ties the refusal above to the
    // running state.
    p.app().state.game_running = false;
    p.click_action(UNINSTALL);
    EXPECT_TRUE(p.app().uninstall_open);
}

TEST(SettingsPanel, RepairAndUninstallLeaveAFolderAProgramRunsFrom) {
    Panel p;
    p.h.publish_game("orvak", "1.0");
    p.app().check_selected();
    // No install click is needed: check_selected leads to the installation here. The wait asks for
    // the version and for busy to end, so the steps below start from an idle app.
    ASSERT_TRUE(p.h.step_until([&] { return p.app().state.installed_version == "1.0" && !p.app().state.busy; }));
    const fs::path dir = game_install_dir("orvak");
    fs::remove(dir / "fake_game.json");  // a repair would bring it back
    // Not seen by the running-game poll: no port, no watched process.
    test::FolderHolder holder(dir, test::FolderHolder::By::WorkingFolder);
    ASSERT_TRUE(holder.started());
    // The app does not count the game as running, so the rows are not grey. The refusals below
    // have to come from the repair and the uninstall themselves.
    ASSERT_FALSE(p.app().state.game_running);

    p.click_action(REPAIR);
    ASSERT_TRUE(p.h.step_until([&] { return !p.app().state.busy; }));
    EXPECT_EQ(p.app().state.status, "Couldn't finish installing. Is the game still open?");
    // The file removed earlier is still missing, so the failed repair left the old folder as it
    // was and did not put part of the package in.
    EXPECT_FALSE(fs::exists(dir / "fake_game.json"));
    EXPECT_EQ(p.app().state.installed_version, "1.0");

    p.click_action(UNINSTALL);
    ASSERT_TRUE(p.app().uninstall_open);
    p.ui.click(UNINSTALL_BUTTON.x, UNINSTALL_BUTTON.y);
    EXPECT_FALSE(p.app().uninstall_open);
    EXPECT_EQ(p.app().state.status, "Zorbel Orvak is still running. Close it first, then uninstall it.");
    // Asks for the installed version anew as well as reading the app's state, because a failed
    // uninstall must leave both at 1.0.
    EXPECT_EQ(installed_version("orvak", game_by_id("orvak").exe), "1.0");
    EXPECT_EQ(p.app().state.installed_version, "1.0");

    // With the holder gone the same two clicks succeed, so the program in the folder was what
    // stood in the way.
    holder.stop();
    p.click_action(UNINSTALL);
    p.ui.click(UNINSTALL_BUTTON.x, UNINSTALL_BUTTON.y);
    EXPECT_FALSE(fs::exists(dir));
}

TEST(SettingsPanel, FooterSizeText) {
    struct Case {
        const char* name;
        nlohmann::json manifest;
        std::optional<std::uint64_t> own_size;
        const char* text;
    };
    // One MB is 1,048,576 bytes: 13107200 gives 12.5 and 31457280 gives 30.0. Published sizes
    // count only if the manifest names this launcher's version, 3.7.1 here; with 3.8.0 just the
    // own file's size is shown. A published unzipped size wins over the own file, which is why an
    // own size of 5 bytes does not appear. With neither source the text is empty.
    const std::vector<Case> cases = {
        {"both sizes published", {{"launcher", "3.7.1"}, {"launcher_size", 13107200}, {"launcher_unzipped", 31457280}},
         5, "12.5 MB download \u00b7 30.0 MB unzipped"},
        {"unzipped only", {{"launcher", "3.7.1"}, {"launcher_unzipped", 31457280}}, 5, "30.0 MB unzipped"},
        {"download size and own file", {{"launcher", "3.7.1"}, {"launcher_size", 13107200}}, 1048576,
         "12.5 MB download \u00b7 1.0 MB unzipped"},
        {"other launcher version", {{"launcher", "3.8.0"}, {"launcher_size", 13107200}, {"launcher_unzipped", 31457280}},
         1048576, "1.0 MB unzipped"},
        {"no manifest", nullptr, 1048576, "1.0 MB unzipped"},
        {"own file unreadable", nullptr, std::nullopt, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(footer_size_text(c.manifest, c.own_size), c.text) << c.name;
}
