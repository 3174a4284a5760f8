// The window's ways out of sight and back: into the tray while its icon shows, minimised where
// the desktop has none, never out of reach.
#include <gtest/gtest.h>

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
