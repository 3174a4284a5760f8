// The notification-area icon, its menu and its balloons under Wine: Wine's own tray shows the icon,
// the real mouse clicks it and chooses from its menu, and notifications show as its balloon. The
// icon belongs to this test program (once per process, as in the launcher).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "desktop/notifications.hpp"
#include "desktop/tray.hpp"
#include "support/eventually.hpp"
#include "support/wine_desktop_windows.hpp"

namespace zorbel {
namespace {

using test::eventually;

struct Seen {
    int shows = 0;
    std::vector<int> chosen;  // TrayMenuChosen items, in order
};

class WindowsTray : public ::testing::Test {
protected:
    static inline ResultsTx results;
    static inline std::atomic<int> fronts{0};
    static inline std::atomic<int> quits{0};
    static inline HWND icon = nullptr;  // Wine's window for our icon

    static void SetUpTestSuite() {
        if (results) return;
        results = std::make_shared<ResultsChannel>();
        const std::vector<HWND> before = test::wine_tray_icons();
        desktop::start_tray({results, [] { ++fronts; }, [] { ++quits; }});
        eventually([&] {
            for (HWND w : test::wine_tray_icons())
                if (std::find(before.begin(), before.end(), w) == before.end()) icon = w;
            return icon != nullptr;
        });
    }

    void SetUp() override {
        ASSERT_TRUE(eventually(desktop::tray_shown)) << "the shell did not take the icon";
        ASSERT_NE(icon, nullptr) << "Wine's tray shows no icon for it";
        (void)seen();
        fronts = 0;
        quits = 0;
    }

    // What the icon and menu posted since the last look.
    static Seen seen() {
        Seen s;
        for (BgResult& r : results->drain()) {
            if (std::holds_alternative<msg::ShowRequested>(r)) ++s.shows;
            if (auto* m = std::get_if<msg::TrayMenuChosen>(&r)) s.chosen.push_back(m->item);
        }
        return s;
    }

    // Clicks the icon and waits for its menu.
    static std::optional<HMENU> menu_after_click(int button) {
        test::click_at(test::centre_of(icon), button);
        return test::wait_for_popup_menu();
    }
};

TEST_F(WindowsTray, ALeftClickShowsTheWindowAndARightClickOpensTheMenu) {
    test::click_at(test::centre_of(icon), VK_LBUTTON);
    // The button going down and coming up each ask for the window.
    EXPECT_TRUE(eventually([] { return fronts >= 2; }));
    Seen s = seen();
    EXPECT_EQ(s.shows, 2);
    EXPECT_TRUE(s.chosen.empty());
    EXPECT_FALSE(test::popup_menu_open());

    const std::optional<HMENU> menu = menu_after_click(VK_RBUTTON);
    ASSERT_TRUE(menu) << "no menu after a right click";
    EXPECT_EQ(test::menu_labels(*menu), (std::vector<std::string>{"Open", "Play", "Check for updates", "-", "Quit"}));
    EXPECT_TRUE(test::menu_items_enabled(*menu));
    // Escape closes the menu and chooses nothing; the right click did not ask for the window.
    test::press_key(VK_ESCAPE);
    EXPECT_TRUE(eventually([] { return !test::popup_menu_open(); }, std::chrono::seconds(5)));
    s = seen();
    EXPECT_EQ(s.shows, 0);
    EXPECT_TRUE(s.chosen.empty());

    // A click elsewhere closes it too. Wine then hands that click's release to the icon, which
    // asks for the window: the release is let pass before the next test.
    ASSERT_TRUE(menu_after_click(VK_RBUTTON));
    test::click_at({600, 600});
    EXPECT_TRUE(eventually([] { return !test::popup_menu_open(); }, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(seen().chosen.empty());
}

TEST_F(WindowsTray, EachMenuItemDoesItsPart) {
    struct Case {
        const char* label;
        int position;
        int posted;  // the TrayMenuChosen item; -1 for Quit, which posts nothing
    };
    const Case cases[] = {{"Open", 0, 0}, {"Play", 1, 1}, {"Check for updates", 2, 2}, {"Quit", 4, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fronts = 0;
        const std::optional<HMENU> menu = menu_after_click(VK_RBUTTON);
        ASSERT_TRUE(menu) << "no menu after a right click";
        ASSERT_EQ(test::menu_labels(*menu).at(c.position), c.label);
        test::click_menu_item(*menu, c.position);
        ASSERT_TRUE(eventually([] { return !test::popup_menu_open(); }, std::chrono::seconds(5)));
        if (c.posted < 0) {
            EXPECT_TRUE(eventually([] { return quits == 1; }));
            EXPECT_EQ(fronts, 0);
            EXPECT_TRUE(seen().chosen.empty());
            continue;
        }
        EXPECT_TRUE(eventually([] { return fronts == 1; }));
        Seen s;
        eventually([&] {
            const Seen more = seen();
            s.shows += more.shows;
            s.chosen.insert(s.chosen.end(), more.chosen.begin(), more.chosen.end());
            return !s.chosen.empty();
        });
        EXPECT_EQ(s.chosen, std::vector<int>{c.posted});
        EXPECT_EQ(s.shows, 0) << "a right click asked for the window";
    }
    EXPECT_TRUE(desktop::tray_shown()) << "Quit is the program's to carry out";
}

TEST_F(WindowsTray, HoveringShowsTheTooltip) {
    test::move_pointer_to(test::centre_of(icon));
    EXPECT_TRUE(eventually([] {
        for (const test::Tip& tip : test::visible_foreign_tips())
            if (tip.text == "Zorbel Launcher") return true;
        return false;
    }, std::chrono::seconds(10)));
    test::move_pointer_to({600, 600});
}

// Last: the balloon shows over the tray, where the other tests click.
TEST_F(WindowsTray, ANotificationIsTheIconsBalloon) {
    const std::string title = "Zorbel Orvak 1.10.0 is out";
    const std::string body = "Open the launcher to play it. Zo\xC3\xAB \xC3\xBC \xE6\x9D\xB1\xE4\xBA\xAC";
    desktop::show_notification(title, body);
    std::optional<test::Tip> balloon;
    ASSERT_TRUE(eventually([&] {
        for (const test::Tip& tip : test::visible_foreign_tips())
            if (tip.text == body) balloon = tip;
        return balloon.has_value();
    }, std::chrono::seconds(15))) << "no balloon with the body";
    // Wine's tooltips do not answer TTM_GETTITLE, so the title cannot be read back here.

    // A click on the balloon closes it.
    test::click_at(test::centre_of(balloon->window));
    EXPECT_TRUE(eventually([&] { return !::IsWindowVisible(balloon->window); }, std::chrono::seconds(10)));
    EXPECT_TRUE(seen().chosen.empty());
}

}  // namespace
}  // namespace zorbel
