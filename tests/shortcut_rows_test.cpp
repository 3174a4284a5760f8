// The settings panel's shortcut rows and autostart switch make real entries in a home of the
// test's own.
#include <gtest/gtest.h>

#include "desktop/shortcuts.hpp"
#include "support/app_harness.hpp"
#include "support/scoped_env.hpp"
#include "support/ui_driver.hpp"
#include "ui/main_window.hpp"
#include "ui/overlays.hpp"
#include "ui/settings_panel.hpp"

namespace zorbel::test {
namespace {

namespace fs = std::filesystem;

// Clicks rows in the drawn settings overlay, then compares the disk and the status text with what
// the click should have done. The row helpers turn an index into a click height, so setting row 2
// is at 96 + 64 = 160. PanelInAHome points the home variables into a temporary folder before the
// first click, and a second click on the same row undoes the first.
float setting_row_y(std::size_t k) { return 96 + 32.0f * static_cast<float>(k); }
// Action rows start lower down: row 4 is at 268 + 128 = 396 and row 5 at 428.
float action_row_y(int k) { return 268 + 32.0f * static_cast<float>(k); }
constexpr int DESKTOP_SHORTCUT_ROW = 4;
constexpr int MENU_SHORTCUT_ROW = 5;

// Members are destroyed in reverse order, so the temporary folder goes last. They are also built
// before the constructor body sets the variables.
struct PanelInAHome {
    TempDir home;
    ScopedEnv env;
    AppHarness h;
    UiDriver ui;
    ui::UiContext ctx{false};

    PanelInAHome() {
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.set("XDG_DATA_HOME", (home / ".local/share").string());
        // The scene keeps this pointer, so a PanelInAHome must stay where it was built.
        ui.scene = [this] { ui::draw_overlays(*h.app, ctx); };
    }
    void click(float y) {
        // Opened and drawn before each click, so the rows are on screen when it lands.
        h.app->settings_open = true;
        ui.frame();
        ui.click(700, y);
    }
    fs::path autostart_entry() const { return home / ".config/autostart/ZorbelOrvakLauncher.desktop"; }
};

TEST(ShortcutRows, EachRowMakesItsEntryThenRemovesIt) {
    PanelInAHome p;
    const struct {
        int row;
        const char* kind;
        fs::path entry;
    } rows[] = {{DESKTOP_SHORTCUT_ROW, SHORTCUT_DESKTOP, p.home / "Desktop/Zorbel Launcher.desktop"},
                {MENU_SHORTCUT_ROW, SHORTCUT_START_MENU, p.home / ".local/share/applications/Zorbel Launcher.desktop"}};
    for (const auto& r : rows) {
        const std::string status = p.h.app->state.status;
        p.click(action_row_y(r.row));
        EXPECT_TRUE(fs::is_regular_file(r.entry)) << r.kind;
        EXPECT_TRUE(desktop::shortcut_exists(r.kind));
        EXPECT_EQ(p.h.app->state.status, status) << "success is not announced";
        p.click(action_row_y(r.row));
        EXPECT_FALSE(fs::exists(r.entry)) << r.kind;
    }
}

TEST(ShortcutRows, AFailureIsShownWithTheSystemsReason) {
    PanelInAHome p;
    // A plain file stands where the data folder should be, so no applications folder can be made
    // under it.
    write_file(p.home / "not-a-folder", "x");
    p.env.set("XDG_DATA_HOME", (p.home / "not-a-folder").string());
    // The game is installed and up to date: the PLAY row shows the failure all the same.
    p.h.app->state.current_manifest = nlohmann::json{{"game", "1.0"}, {"url", "http://127.0.0.1:1/p.zip"}};
    p.h.app->state.installed_version = "1.0";
    p.click(action_row_y(MENU_SHORTCUT_ROW));
    EXPECT_EQ(p.h.app->state.status, "The shortcut couldn't be made (Not a directory).");
    EXPECT_EQ(p.h.line().label, "PLAY");
    EXPECT_EQ(p.h.line().text, "The shortcut couldn't be made (Not a directory).");
}

TEST(ShortcutRows, AutostartSwitchWritesAndRemovesTheEntry) {
    PanelInAHome p;
    // Looked up by key, so reordering the settings doesn't break the test.
    std::size_t row = 0;
    while (std::string_view(ui::SETTING_ROWS.at(row).key) != "autostart") ++row;
    p.click(setting_row_y(row));
    ASSERT_TRUE(fs::is_regular_file(p.autostart_entry()));
    // The closing quote shows that the program path is quoted and the argument stands outside it.
    EXPECT_NE(read_file(p.autostart_entry()).find("\" --tray\n"), std::string::npos);
    p.click(setting_row_y(row));
    EXPECT_FALSE(fs::exists(p.autostart_entry()));
}

}  // namespace
}  // namespace zorbel::test
