// The real launcher on the X display (Xvfb in the test run) driven by the keyboard alone, with
// key events sent through the X server as a player's keyboard sends them: Tab stays inside the
// open dialog or panel, Enter and Space act on the focused control, Escape closes a panel.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/catalogue.hpp"
#include "core/base/settings.hpp"
#include "support/e2e_launcher.hpp"
#include "support/x_keys.hpp"

namespace zorbel::test {
namespace {

// Keys sent before the manifest's answer is drawn reach the window behind the dialog; a launcher
// built with a sanitizer runs several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds SETTLE{8000};
#else
constexpr std::chrono::milliseconds SETTLE{1500};
#endif

class E2eKeyboard : public E2eLauncher {
protected:
    // Starts the launcher, waits for its window and its first manifest check, and gives the
    // window the keyboard.
    void start(DevStudio& studio, std::vector<std::string> more) {
        launcher = std::make_unique<LauncherProcess>(args(studio, std::move(more)), env(dir.path()));
        std::optional<std::string> window;
        ASSERT_TRUE(eventually([&] { return (window = x_window_of(launcher->pid())).has_value(); }))
            << "no window";
        ASSERT_TRUE(eventually([&] { return x_window_viewable(*window); }));
        const std::string manifest = game_by_id("orvak").manifest_path;
        ASSERT_TRUE(eventually([&] { return !studio.requests_for(manifest).empty(); }));
        std::this_thread::sleep_for(SETTLE);  // the answer is applied and drawn
        ASSERT_TRUE(x_focus_window(*window)) << "no XTest on this display";
    }
    fs::path launcher_cfg() const { return appdata() / "ZorbelOrvak/launcher.cfg"; }

    std::unique_ptr<LauncherProcess> launcher;
};

// The first-run dialog on a fresh start: Tab goes through its own controls only, so the boxes are
// unticked with Space and Install is pressed with Enter; nothing behind the dialog is reached.
TEST_F(E2eKeyboard, FirstRunDialogIsWorkedWithTheKeyboardAlone) {
    DevStudio studio(demo_->path(), dir / "studio");
    ASSERT_NO_FATAL_FAILURE(start(studio, {}));
    // Change..., the chat box, the two shortcut boxes, Install.
    for (const char* key : {"Tab", "Tab", "space", "Tab", "space", "Tab", "space", "Tab", "Return"})
        ASSERT_TRUE(x_key(key)) << key;

    const fs::path version = appdata() / "ZorbelOrvak" / game_by_id("orvak").folder / "version.txt";
    EXPECT_TRUE(eventually([&] { return fs::exists(version); }, std::chrono::seconds(60))) << "Install was not pressed";
    launcher->kill();
    for (const nlohmann::json& r : studio.requests()) {
        const std::string path = r.value("path", "");
        EXPECT_FALSE(path.find("chat") != std::string::npos && path.ends_with(".zip")) << "the chat was installed: " << path;
    }
    EXPECT_TRUE(folder_is_empty(dir / "home/Desktop")) << "the desktop shortcut was made";
    EXPECT_TRUE(folder_is_empty(dir / "home/.local/share/applications")) << "the menu shortcut was made";
    EXPECT_TRUE(IniFile::load(launcher_cfg()).get_bool("launcher", "install_asked", false));
}

// The log-in page: the name is typed, Tab goes to the password field, Enter there logs in.
TEST_F(E2eKeyboard, TabMovesFromTheNameToThePasswordField) {
    DevStudio studio(demo_->path(), dir / "studio");
    ASSERT_NO_FATAL_FAILURE(start(studio, {"--open=login"}));
    ASSERT_TRUE(x_type("kbd_player"));
    ASSERT_TRUE(x_key("Tab"));
    ASSERT_TRUE(x_type("hunter2secret"));
    ASSERT_TRUE(x_key("Return"));

    ASSERT_TRUE(eventually([&] { return !studio.requests_for("/v1/login").empty(); })) << "no log-in was sent";
    const auto body = nlohmann::json::parse(studio.requests_for("/v1/login").front().value("body", ""), nullptr, false);
    ASSERT_TRUE(body.is_object()) << body;
    EXPECT_EQ(body.value("name", ""), "kbd_player");
    EXPECT_EQ(body.value("password", ""), "hunter2secret");
}

// The settings panel: Tab and Enter tick its first box; Escape closes it, so the next Tab and
// Enter reach the gear (which opens it again) and no other box.
TEST_F(E2eKeyboard, SettingsPanelTakesTabEnterAndEscape) {
    DevStudio studio(demo_->path(), dir / "studio");
    {
        IniFile cfg = IniFile::load(launcher_cfg());
        cfg.set_bool("launcher", "install_asked", true);
        fs::create_directories(launcher_cfg().parent_path());
        cfg.save();
    }
    ASSERT_NO_FATAL_FAILURE(start(studio, {"--open=settings"}));
    ASSERT_TRUE(x_key("Tab"));
    ASSERT_TRUE(x_key("Return"));
    ASSERT_TRUE(eventually([&] { return !IniFile::load(launcher_cfg()).get_bool("launcher", "hide_in_work", true); }))
        << "Enter on the first row did not switch it";
    ASSERT_TRUE(x_key("Escape"));
    ASSERT_TRUE(x_key("Tab"));
    ASSERT_TRUE(x_key("Return"));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const IniFile cfg = IniFile::load(launcher_cfg());
    EXPECT_FALSE(cfg.get_bool("launcher", "hide_in_work", true));
    EXPECT_FALSE(cfg.get_bool("launcher", "quit_on_play", false)) << "Escape left the panel open";
}

}  // namespace
}  // namespace zorbel::test
