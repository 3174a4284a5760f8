// New-version notifications of the main game: when one is due, its texts, the "notified" record,
// and the confirmation when the player switches notifications on.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/app/update_notice.hpp"
#include "support/app_harness.hpp"
#include "support/desktop_bus.hpp"
#include "ui/settings_panel.hpp"

namespace zorbel {
namespace {

// One row: the settings, manifest and running state that go in, then the notification and the
// record expected afterwards.
struct NoticeCase {
    const char* name;
    std::string selected;
    bool notify;
    std::string notified;  // before
    Json manifest;
    bool running;
    std::optional<std::string> title;  // none: no notification
    std::string body;
    std::string notified_after;
};

class NewVersionNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NewVersionNotice, AnnouncesEachNewerVersionOnce) {
    const NoticeCase& c = GetParam();
    test::TempDir dir;
    IniFile settings = IniFile::load(dir / "launcher.cfg");
    settings.set_bool("win", "notify", c.notify);
    // An empty value leaves the key out altogether, which is how settings look before the first
    // check.
    if (!c.notified.empty()) settings.set_str("win", "notified", c.notified);

    const std::optional<Notice> notice = new_version_notice(c.selected, c.manifest, settings, c.running);

    // Asserted first, since the texts can be compared only when both sides have a notification.
    ASSERT_EQ(notice.has_value(), c.title.has_value());
    if (notice) {
        EXPECT_EQ(notice->title, *c.title);
        EXPECT_EQ(notice->body, c.body);
    }
    // Checked with or without a notification, because the record can move silently: a first check
    // turns "" into "2.0" and shows nothing.
    EXPECT_EQ(settings.get_str("win", "notified", ""), c.notified_after);
    // Saved before anything is shown, so a crash cannot announce a version twice.
    if (c.notified_after != c.notified) {
        EXPECT_EQ(IniFile::load(dir / "launcher.cfg").get_str("win", "notified", ""), c.notified_after);
    }
}

const Json V(const char* version) { return Json{{"game", version}}; }

// The record follows the manifest unless the manifest is older, has no version, belongs to another
// game or notifications are off. 2.0 becomes 2.0.0 quietly because the two compare equal, while
// 1.9.0 to 1.10.0 is announced because 10 > 9. The last argument names each test after its row, so
// row names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewVersionNotice,
    ::testing::Values(
        NoticeCase{"NotificationsOff", "orvak", false, "1.0", V("2.0"), false, std::nullopt, "", "1.0"},
        NoticeCase{"FirstCheckOnlyRecords", "orvak", true, "", V("2.0"), false, std::nullopt, "", "2.0"},
        NoticeCase{"NumericPiecesCompareAsNumbers", "orvak", true, "1.9.0", V("1.10.0"), false,
                   "Zorbel Orvak Open Beta 1.10.0 is out", "Open the launcher to play it.", "1.10.0"},
        NoticeCase{"MissingPieceCountsAsZero", "orvak", true, "2.0", V("2.0.0"), false, std::nullopt, "", "2.0"},
        NoticeCase{"OlderVersionKeepsTheRecord", "orvak", true, "2.0.1", V("2.0.0"), false, std::nullopt, "", "2.0.1"},
        NoticeCase{"NonNumericPieceCountsAsZero", "orvak", true, "beta", V("0.1"), false,
                   "Zorbel Orvak Open Beta 0.1 is out", "Open the launcher to play it.", "0.1"},
        NoticeCase{"RunningGameGetsTheWaitText", "orvak", true, "1.0", V("1.1"), true,
                   "Zorbel Orvak Open Beta 1.1 is out", "It installs when you close the game.", "1.1"},
        NoticeCase{"SameVersionIsQuiet", "orvak", true, "1.1", V("1.1"), false, std::nullopt, "", "1.1"},
        NoticeCase{"ManifestWithoutAVersion", "orvak", true, "1.0", Json::object(), false, std::nullopt, "", "1.0"},
        NoticeCase{"OtherGameSelected", "plix", true, "1.0", V("2.0"), false, std::nullopt, "", "1.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The real notification path: a notification service on a private session bus of this test.
class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves out the test body, but TearDown still runs.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the desktop thread needs an X display";
        ASSERT_FALSE(bus.address().empty());
        // Must come before the first g_bus_get_sync, which reads the address when it opens the
        // shared connection. The 1 replaces an inherited address, keeping the test off the real
        // desktop session.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        // The launcher's desktop thread shares this process's session connection; when the test's
        // bus goes away at the end, GLib's default would end the whole test process with SIGTERM.
        session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(session, nullptr);
        g_dbus_connection_set_exit_on_close(session, FALSE);
        desktop = std::make_unique<test::DesktopStandIns>(bus.address(), false, true);
        ASSERT_TRUE(desktop->ready());
    }
    void TearDown() override {
        // Null after a skip or an early failed assertion. This drops only the fixture's own
        // reference; the connection is shared within the process.
        if (session) g_object_unref(session);
    }
    GDBusConnection* session = nullptr;
    test::PrivateBus bus;
    std::unique_ptr<test::DesktopStandIns> desktop;
};

// Finds the row by its key, so the tests do not depend on the order of the settings. Without a
// match it returns 0, the first row.
std::size_t notify_row() {
    for (std::size_t i = 0; i < ui::SETTING_ROWS.size(); ++i)
        if (std::string(ui::SETTING_ROWS[i].key) == "notify") return i;
    return 0;
}

TEST_F(Notifications, SwitchingThemOnConfirmsEachTime) {
    test::AppHarness h;
    ui::toggle_setting(*h.app, notify_row());
    // The notification travels over the bus, so the test polls for it instead of expecting it as
    // soon as the toggle returns.
    ASSERT_TRUE(test::eventually([&] { return desktop->notifications().size() == 1; }));
    EXPECT_EQ(desktop->notifications()[0].title, "Zorbel Launcher");
    EXPECT_EQ(desktop->notifications()[0].body,
              "Notifications are on. You'll get one when a new Zorbel Orvak update is out.");

    ui::toggle_setting(*h.app, notify_row());  // off: nothing shown
    ui::toggle_setting(*h.app, notify_row());  // on again: confirmed again
    // Two toggles raise the count only from 1 to 2, so switching off added nothing.
    ASSERT_TRUE(test::eventually([&] { return desktop->notifications().size() == 2; }));
    EXPECT_EQ(desktop->notifications()[1].title, "Zorbel Launcher");
}

TEST_F(Notifications, CheckResultOfANewerMainGameVersionIsAnnounced) {
    test::AppHarness h;
    // Set directly instead of through the settings row, so no confirmation adds to the count
    // expected below.
    h.app->settings.set_bool("win", "notify", true);
    // An older version must already be on record: with none, the check would only record 3.2 and
    // announce nothing.
    h.app->settings.set_str("win", "notified", "3.0");
    h.publish_game("orvak", "3.2");
    h.app->check_selected();
    // The app has to be stepped until it takes in the check's result; only then is there a
    // notification to wait for.
    ASSERT_TRUE(h.step_until([&] { return !h.state().current_manifest.is_null(); }));
    ASSERT_TRUE(test::eventually([&] { return desktop->notifications().size() == 1; }));
    EXPECT_EQ(desktop->notifications()[0].title, "Zorbel Orvak Version 2.2 is out");
    // Read back from the file instead of the app's settings, which shows that the new record was
    // saved.
    EXPECT_EQ(IniFile::load(launcher_cfg_path()).get_str("win", "notified", ""), "3.2");
}

}  // namespace
}  // namespace zorbel
