// The real launcher with a tray host and a notification service on a private session bus: the
// tray icon, its menu and the background mode as a desktop panel drives them.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/catalogue.hpp"
#include "support/desktop_bus.hpp"
#include "support/e2e_launcher.hpp"

namespace zorbel::test {
namespace {

constexpr std::uint16_t MAIN_GAME_PORT = 47731;

class E2eTray : public E2eLauncher {
protected:
    void SetUp() override {
        E2eLauncher::SetUp();
        if (IsSkipped()) return;
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    }

    EnvChanges env_on_bus() const {
        EnvChanges e = env(dir.path());
        e["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
        return e;
    }

    void write_settings(const std::string& text) {
        fs::create_directories(appdata() / "ZorbelOrvak");
        std::ofstream(appdata() / "ZorbelOrvak/launcher.cfg") << text;
    }

    std::string window_of(LauncherProcess& p) {
        std::optional<std::string> window;
        if (eventually([&] { return (window = x_window_of(p.pid())).has_value(); })) return *window;
        if (p.running()) {
            ADD_FAILURE() << "the launcher runs but shows no window";
        } else {
            const LauncherExit end = p.wait(std::chrono::seconds(1));
            ADD_FAILURE() << "the launcher ended (status " << end.status << ") without a window: " << end.err;
        }
        return "";
    }

    PrivateBus bus;
};

TEST_F(E2eTray, IconAndMenuOpenTheHiddenLauncherAndQuitEndsIt) {
    DesktopStandIns desktop(bus.address(), true, false);
    ASSERT_TRUE(desktop.ready());
    DevStudio studio(demo_->path(), dir / "studio");
    LauncherProcess launcher(args(studio, {"--tray"}), env_on_bus());

    ASSERT_TRUE(eventually([&] { return !desktop.items().empty(); })) << "the tray icon never registered";
    EXPECT_EQ(desktop.item_property("Id"), "zorbel-launcher");
    EXPECT_EQ(desktop.item_property("Title"), "Zorbel Launcher");
    const std::optional<std::string> icon = desktop.item_property("IconName");
    const std::optional<std::string> theme = desktop.item_property("IconThemePath");
    ASSERT_TRUE(icon && theme);
    EXPECT_TRUE(fs::is_regular_file(fs::path(*theme) / "hicolor/64x64/apps" / (*icon + ".png")))
        << "the desktop cannot load the icon " << *icon << " from " << *theme;
    ASSERT_TRUE(eventually([&] { return desktop.menu_labels().size() == 5; }));
    EXPECT_EQ(desktop.menu_labels(), (std::vector<std::string>{"Open", "Play", "Check for updates", "-", "Quit"}));

    const std::string window = window_of(launcher);
    EXPECT_FALSE(x_window_viewable(window)) << "started with --tray, the window showed before it was asked to";
    ASSERT_TRUE(desktop.click_menu_item("Open"));
    EXPECT_TRUE(eventually([&] { return x_window_viewable(window); })) << "Open did not show the window";

    ASSERT_TRUE(desktop.click_menu_item("Quit"));
    const LauncherExit end = launcher.wait(std::chrono::seconds(20));
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
}

// An indicator gets no plain click: the panel's activation of the icon (a middle click, or what
// most hosts send for a click) must show the hidden window, as "Open" does.
TEST_F(E2eTray, ActivatingTheIconShowsTheHiddenWindow) {
    DevStudio studio(demo_->path(), dir / "studio");
    for (const char* method : {"SecondaryActivate", "XAyatanaSecondaryActivate"}) {
        SCOPED_TRACE(method);
        DesktopStandIns desktop(bus.address(), true, false);
        ASSERT_TRUE(desktop.ready());
        LauncherProcess launcher(args(studio, {"--tray"}), env_on_bus());
        ASSERT_TRUE(eventually([&] { return desktop.menu_labels().size() == 5; }));
        EXPECT_EQ(desktop.menu_labels().front(), "Open");
        const std::string window = window_of(launcher);
        ASSERT_FALSE(x_window_viewable(window));
        ASSERT_TRUE(desktop.activate_item(method));
        EXPECT_TRUE(eventually([&] { return x_window_viewable(window); })) << "the activation did not show the window";
        launcher.kill();
        ASSERT_TRUE(eventually([] { return !port_in_use(CONTROL_PORT); }));
    }
}

TEST_F(E2eTray, PlayFromTheMenuStartsTheInstalledGame) {
    DevStudio studio(demo_->path(), dir / "studio");
    // A first run installs the main game.
    const LauncherExit install = run_launcher(args(studio, {"--shot=" + (dir / "x.png").string()}), env(dir.path()));
    ASSERT_TRUE(install.ended);
    ASSERT_NE(install.out.find("is installed"), std::string::npos) << install.out;

    DesktopStandIns desktop(bus.address(), true, false);
    ASSERT_TRUE(desktop.ready());
    EnvChanges env = env_on_bus();
    env["ZORBEL_FAKE_GAME_LOG"] = (dir / "games.log").string();
    LauncherProcess launcher(args(studio, {"--tray"}), env);
    ASSERT_TRUE(eventually([&] { return desktop.menu_labels().size() == 5; }));
    ASSERT_FALSE(port_in_use(MAIN_GAME_PORT));
    // Play acts on the checked manifest; before the start-up check is answered it only shows the
    // window, as the big button does while checking. How long the answer takes depends on the
    // build (a sanitized one is many times slower), so a click that came too early is repeated.
    ASSERT_TRUE(eventually([&] { return studio.requests_for("/launcher/latest.json").size() >= 1; }));
    bool started = false;
    for (int click = 0; click < 4 && !started; ++click) {
        ASSERT_TRUE(desktop.click_menu_item("Play"));
        started = eventually([&] { return port_in_use(MAIN_GAME_PORT); }, std::chrono::seconds(10));
    }
    EXPECT_TRUE(started) << "Play did not start the game";
    launcher.kill();
    std::istringstream starts(read_file(dir / "games.log"));
    for (std::string line; std::getline(starts, line);) {
        const auto start = nlohmann::json::parse(line, nullptr, false);
        if (start.is_object() && start.contains("pid") && start["pid"].is_number_integer())
            ::kill(start["pid"].get<int>(), SIGTERM);
    }
}

TEST_F(E2eTray, ClosingHidesInTheTrayAndTheTrayBringsItBack) {
    write_settings("[win]\ntray_on_close=true\n");
    DesktopStandIns desktop(bus.address(), true, false);
    ASSERT_TRUE(desktop.ready());
    DevStudio studio(demo_->path(), dir / "studio");
    LauncherProcess launcher(args(studio, {}), env_on_bus());
    ASSERT_TRUE(eventually([&] { return desktop.menu_labels().size() == 5; }));
    const std::string window = window_of(launcher);
    ASSERT_TRUE(eventually([&] { return x_window_viewable(window); }));

    ASSERT_TRUE(x_request_close(window));
    EXPECT_TRUE(eventually([&] { return !x_window_viewable(window); })) << "the close did not hide the window";
    EXPECT_TRUE(launcher.running());
    ASSERT_TRUE(desktop.click_menu_item("Open"));
    EXPECT_TRUE(eventually([&] { return x_window_viewable(window); }));
}

// No tray host on the bus: closing must not send the window where nothing can bring it back.
TEST_F(E2eTray, WithoutATrayHostClosingKeepsTheWindowReachable) {
    write_settings("[win]\ntray_on_close=true\n");
    DevStudio studio(demo_->path(), dir / "studio");
    LauncherProcess launcher(args(studio, {}), env_on_bus());
    const std::string window = window_of(launcher);
    ASSERT_TRUE(eventually([&] { return x_window_viewable(window); }));
    ASSERT_TRUE(eventually([&] { return studio.requests_for("/launcher/latest.json").size() >= 1; }));

    ASSERT_TRUE(x_request_close(window));
    // Minimised instead; this bare X server has no window manager to iconify it, so it stays mapped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(x_window_viewable(window));
    EXPECT_TRUE(launcher.running());
}

TEST_F(E2eTray, NewMainGameVersionIsAnnouncedOnce) {
    // Notifications on, an older version recorded as announced.
    write_settings("[win]\nnotify=true\nnotified=0.1\n");
    DesktopStandIns desktop(bus.address(), false, true);
    ASSERT_TRUE(desktop.ready());
    DevStudio studio(demo_->path(), dir / "studio");
    {
        LauncherProcess launcher(args(studio, {"--tray"}), env_on_bus());
        ASSERT_TRUE(eventually([&] { return !desktop.notifications().empty(); })) << "no notification came";
        launcher.kill();
    }
    const std::vector<ShownNotification> shown = desktop.notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].title.starts_with("Zorbel Orvak ")) << shown[0].title;
    EXPECT_TRUE(shown[0].title.ends_with(" is out")) << shown[0].title;
    EXPECT_EQ(shown[0].body, "Open the launcher to play it.");

    // The next start finds the version recorded and stays quiet.
    LauncherProcess again(args(studio, {"--tray"}), env_on_bus());
    ASSERT_TRUE(eventually([&] { return studio.requests_for("/launcher/latest.json").size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(desktop.notifications().size(), 1u);
}

}  // namespace
}  // namespace zorbel::test
