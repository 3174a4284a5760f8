// The self-update as the frame step runs it: a real package from the dev studio, a copy of a real
// program in the running launcher's place, and the restart recorded instead of carried out.
#include <gtest/gtest.h>

#include <mutex>

#include "support/app_harness.hpp"
#include "support/launcher_stub.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::AppHarness;
using Arguments = std::vector<std::string>;

class SelfUpdateApp : public ::testing::Test {
protected:
    static inline std::string new_launcher;

    std::unique_ptr<AppHarness> h;
    test::TempDir install;
    fs::path exe;
    std::string running_bytes;
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Arguments>> restarts = std::make_shared<std::vector<Arguments>>();

    static void SetUpTestSuite() {
        test::TempDir scratch;
        new_launcher = test::build_launcher_stub(scratch / "stub");
        if (!new_launcher.empty()) new_launcher.append(MIN_LAUNCHER_BYTES, '\0');
    }

    void SetUp() override {
        ASSERT_FALSE(new_launcher.empty()) << "the stand-in launcher could not be built with cc";
        fresh();
    }

    // A new launcher run with a new running executable; each case of a table starts with one.
    void fresh() {
        h.reset();
        h = std::make_unique<AppHarness>();
        restarts->clear();
        exe = install / "zorbel-launcher";
        for (const char* suffix : {"", ".new", ".old"}) fs::remove(exe.string() + suffix);
        fs::copy_file("/bin/true", exe);
        running_bytes = test::read_file(exe);
        h->app->self_update.exe = exe;
        h->app->services.restart_launcher = [mutex = mutex, restarts = restarts](const fs::path&, const Arguments& args) {
            std::lock_guard lock(*mutex);
            restarts->push_back(args);
        };
        test::write_zip(h->content / "launcher/launcher.zip", {{"zorbel-launcher", new_launcher, 8}});
    }

    std::vector<Arguments> restarted() {
        std::lock_guard lock(*mutex);
        return *restarts;
    }

    // The main game's manifest names launcher 3.7.2, seen `after` the start.
    void announce(Duration after = 5s) {
        h->advance(after);
        const json manifest = {{"game", "1.0"},
                               {"url", ""},
                               {"launcher", "3.7.2"},
                               {"launcher_url", h->studio.site() + "/launcher/launcher.zip"},
                               {"launcher_sha256", sha256_file_hex(h->content / "launcher/launcher.zip")}};
        h->app->results->post(msg::ManifestFetched{"orvak", manifest, false});
        h->step();
    }
    bool updating_at_once() { return h->state().busy && h->state().status == "Updating the launcher to 3.7.2..."; }
    // Frames until the download has ended one way or the other.
    bool download_ended() {
        return h->step_until([&] { return !h->state().launcher_updating; });
    }
};

// Soon after the start an idle launcher restarts by itself; the new one comes back the way the
// window is at that moment: out of sight when it is hidden, or minimised where no tray icon shows.
TEST_F(SelfUpdateApp, AnImmediateRestartComesBackTheWayTheWindowIs) {
    struct Case {
        const char* what;
        std::function<void(LauncherApp&, test::Recorded&)> before;  // before the manifest comes
        std::function<void(LauncherApp&)> during;                   // while it downloads
        Arguments arguments;
    };
    auto close_without_tray = [](LauncherApp& app, test::Recorded& rec) {
        rec.tray_shown = false;
        app.settings.set_bool("win", "tray_on_close", true);
        app.close_requested();
    };
    const std::vector<Case> cases = {
        {"shown", nullptr, nullptr, {}},
        {"started in the tray", [](LauncherApp& app, test::Recorded&) { app.state.hidden_in_tray = true; }, nullptr,
         {"--tray"}},
        {"minimised where no tray icon shows", close_without_tray, nullptr, {"--tray"}},
        {"minimised, then restored by the player", close_without_tray, [](LauncherApp& app) { app.window_restored(); },
         {}},
        {"in the tray, then shown from its menu", [](LauncherApp& app, test::Recorded&) { app.state.hidden_in_tray = true; },
         [](LauncherApp& app) { app.show_window(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.before) c.before(*h->app, *h->recorded);
        announce();
        ASSERT_TRUE(updating_at_once());
        if (c.during) c.during(*h->app);
        ASSERT_TRUE(download_ended());
        EXPECT_EQ(restarted(), std::vector<Arguments>{c.arguments});
        EXPECT_TRUE(test::read_file(exe) == new_launcher) << "the new launcher is not in place";
    }
}

// An open dialog or panel is never cut off by a restart: the update waits for the banner's click,
// whether the dialog was open when the manifest came or opened while the launcher downloaded.
TEST_F(SelfUpdateApp, AnOpenDialogKeepsThePlayersWork) {
    struct Case {
        const char* what;
        std::function<void(LauncherApp&)> open;
        bool open_before = false;
        std::string typed_password = "";
    };
    const std::vector<Case> cases = {
        {"log-in page, half typed", [](LauncherApp& app) {
             app.open_account_page(AccountPageKind::LogIn);
             app.account.dialog.name_input = "kara_7";
             app.account.dialog.password_input = "half a pass";
         },
         false, "half a pass"},
        {"new-account page", [](LauncherApp& app) { app.open_account_page(AccountPageKind::NewAccount); }},
        {"first-run dialog", [](LauncherApp& app) { app.state.install_dialog_open = true; }},
        {"uninstall confirmation", [](LauncherApp& app) { app.uninstall_open = true; }},
        {"settings panel", [](LauncherApp& app) { app.settings_open = true; }},
        {"log-in page open when the manifest comes", [](LauncherApp& app) { app.open_account_page(AccountPageKind::LogIn); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        if (c.open_before) c.open(*h->app);
        announce();
        EXPECT_EQ(updating_at_once(), !c.open_before) << "a dialog open at the start means the quiet download";
        if (!c.open_before) c.open(*h->app);
        ASSERT_TRUE(download_ended());
        EXPECT_TRUE(restarted().empty());
        EXPECT_FALSE(h->state().busy);
        EXPECT_TRUE(h->app->dialog_open());
        EXPECT_TRUE(test::read_file(exe) == running_bytes) << "the running launcher was replaced";
        const auto banner = launcher_banner(h->app->self_update, h->state().busy, h->state().launcher_updating,
                                            h->state().manifest_cache["orvak"]);
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->text, "Launcher 3.7.2 is ready: click to restart and update");
        EXPECT_EQ(h->app->account.dialog.password_input, c.typed_password);

        // The click restarts, the window being on screen.
        h->app->apply_launcher_update();
        EXPECT_EQ(restarted(), std::vector<Arguments>{Arguments{}});
        EXPECT_TRUE(test::read_file(exe) == new_launcher);
    }
}

}  // namespace
}  // namespace zorbel
