// The window's ways out of sight and back: into the tray while its icon shows, minimised where
// the desktop has none, never out of reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/app_harness.hpp"

namespace zorbel {
namespace {

using namespace std::chrono_literals;
using test::AppHarness;
using Commands = std::vector<WindowCommand>;

TEST(BackgroundMode, CloseHidesInTheTrayOnlyWhenItsIconShows) {
    struct Case {
        const char* name;
        bool tray_on_close;
        bool tray_shown;
        bool busy;
        bool hidden_after;
        Commands commands;
        std::vector<int> exits;
    };
    const Case cases[] = {
        {"into the tray", true, true, false, true, {WindowCommand::Hide}, {}},
        {"no tray icon: minimised", true, false, false, false, {WindowCommand::Minimise}, {}},
        {"busy: the close ends the launcher", true, true, true, false, {}, {0}},
        {"setting off: the close ends the launcher", false, true, false, false, {}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        h.recorded->tray_shown = c.tray_shown;
        h.app->settings.set_bool("win", "tray_on_close", c.tray_on_close);
        h.state().busy = c.busy;
        h.app->close_requested();
        EXPECT_EQ(h.state().hidden_in_tray, c.hidden_after);
        EXPECT_EQ(h.recorded->window_commands(), c.commands);
        EXPECT_EQ(h.recorded->exits, c.exits);
    }
}

TEST(BackgroundMode, HiddenWithoutATrayIconComesBackMinimisedAfterAGrace) {
    AppHarness h;
    h.recorded->tray_shown = false;
    h.state().hidden_in_tray = true;  // as after a start with "--tray"
    h.step();
    h.advance(9s);
    h.step();
    EXPECT_TRUE(h.state().hidden_in_tray) << "the icon may still be registering";
    h.advance(1s);
    h.step();
    EXPECT_FALSE(h.state().hidden_in_tray);
    EXPECT_EQ(h.recorded->window_commands(), (Commands{WindowCommand::Show, WindowCommand::Minimise}));
}

TEST(BackgroundMode, ATrayIconThatShowsInTimeKeepsTheWindowHidden) {
    AppHarness h;
    h.recorded->tray_shown = false;
    h.state().hidden_in_tray = true;
    h.step();
    h.advance(5s);
    h.recorded->tray_shown = true;
    h.step();
    h.advance(60s);
    h.step();
    EXPECT_TRUE(h.state().hidden_in_tray);
    EXPECT_TRUE(h.recorded->window_commands().empty());
}

// Where no tray icon shows, the window is minimised in place of hiding it; for presence and the
// player counts that counts as hidden: one "leaving", then silence until the window is back.
TEST(BackgroundMode, MinimisedInPlaceOfTheTrayCountsAsHidden) {
    struct Case {
        const char* name;
        bool started_in_tray;
        std::vector<std::string> here_bodies;  // in any order: reports are not serialised
        std::size_t counts_asked;
    };
    const std::string here = R"({"app":"launcher"})", leaving = R"({"app":"launcher","leaving":true})";
    const Case cases[] = {
        {"closed with no tray icon", false, {here, here, leaving}, 2},
        {"started in the tray with no icon showing", true, {here}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        h.recorded->tray_shown = false;
        h.app->settings.set_bool("win", "tray_on_close", true);
        h.app->account.account = Account{"player-1", "token-1", "Player"};
        h.state().hidden_in_tray = c.started_in_tray;
        auto frame = [&] {
            h.step();
            h.app->presence_step();
        };
        frame();
        if (!c.started_in_tray) h.app->close_requested();
        // Three minutes out of sight; started in the tray, the window comes back minimised after
        // the grace for a tray icon to appear.
        for (int s = 0; s < 180; ++s) {
            h.advance(1s);
            frame();
        }
        EXPECT_FALSE(h.state().hidden_in_tray);
        EXPECT_TRUE(h.app->out_of_sight());
        EXPECT_FALSE(h.app->presence.last_here);
        EXPECT_EQ(h.recorded->window_commands().back(), WindowCommand::Minimise);

        // The player restores the window from the task bar: "here" at once, counts again.
        h.app->window_restored();
        frame();
        EXPECT_FALSE(h.app->out_of_sight());
        EXPECT_TRUE(h.app->presence.last_here);

        auto bodies = [&] {
            std::vector<std::string> got;
            for (const auto& r : h.studio.requests_for("/v1/here")) got.push_back(r["body"]);
            std::sort(got.begin(), got.end());
            return got;
        };
        test::eventually([&] { return bodies().size() >= c.here_bodies.size(); });
        std::this_thread::sleep_for(300ms);  // nothing more on its way
        std::vector<std::string> expected = c.here_bodies;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(bodies(), expected);
        EXPECT_EQ(h.studio.requests_for("/v1/online").size(), c.counts_asked);
    }
}

TEST(BackgroundMode, ChatCommandWhileHiddenShowsTheWindowToDrawIt) {
    AppHarness h;
    h.state().hidden_in_tray = true;
    h.app->results->post(msg::ChatRequested{});
    h.step();
    EXPECT_FALSE(h.state().hidden_in_tray);
    EXPECT_EQ(h.recorded->window_commands(),
              (Commands{WindowCommand::Show, WindowCommand::Unminimise, WindowCommand::Focus}));
    EXPECT_TRUE(h.state().chat_request_due.has_value());
}

}  // namespace
}  // namespace zorbel
