// An idle launcher builds no frames: the state machine says when the screen may have changed,
// and the pacer turns that, input and the screens' own moments into the frames to build.
#include <gtest/gtest.h>

#include <functional>

#include "support/app_harness.hpp"
#include "ui/frame_pacer.hpp"

namespace zorbel {
namespace {

using namespace std::chrono_literals;

// The rows share one harness and one clock, so their order matters: the advances of 1500 ms and
// 600 s add up, and each frame_step works on what its own row arranged.
TEST(IdleFrames, FrameStepSaysWhenTheScreenMayHaveChanged) {
    test::AppHarness h;
    h.step();  // the first step's requests and probes
    struct Case {
        const char* label;
        std::function<void()> arrange;
        bool changed;
    };
    const Case cases[] = {
        {"nothing happened", [] {}, false},
        {"a tick with nothing due", [&] { h.app->results->post(msg::Tick{}); }, false},
        {"the running-game poll finds nothing new", [&] { h.advance(1500ms); }, false},
        {"a message that is shown", [&] { h.app->results->post(msg::OnlineCounts{{{"games", {{"orvak", 3}}}}}); }, true},
        {"a tick while the chat waits to be opened",
         [&] {
             // The due time is still 15 s away, so nothing falls due at this tick; the pending
             // request alone must count as a change.
             h.state().chat_request_due = h.t + 15s;
             h.app->results->post(msg::Tick{});
         },
         true},
        {"the check cycle", [&] { h.advance(600s); }, true},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(h.app->frame_step(), c.changed) << c.label;
        // Otherwise the pending chat request would make later rows report a change as well.
        h.state().chat_request_due.reset();
    }
}

// Times are passed in, so the test covers hours without waiting. After the time, frame_built takes
// whether there was input, whether the frame changed, and the screen's own next moment, if any.
TEST(IdleFrames, PacerBuildsFramesOnlyWhenSomethingCanHaveChanged) {
    const TimePoint t0 = TimePoint{} + 100h;
    ui::FramePacer pacer;
    EXPECT_TRUE(pacer.frame_due(t0)) << "the first frame";

    pacer.frame_built(t0, false, true, std::nullopt);
    EXPECT_FALSE(pacer.frame_due(t0));
    EXPECT_EQ(pacer.wake_at(), t0 + ui::FramePacer::FOLLOW_UP) << "a frame that changed is followed by one more";
    const TimePoint t1 = t0 + ui::FramePacer::FOLLOW_UP;
    EXPECT_TRUE(pacer.frame_due(t1));

    pacer.frame_built(t1, false, false, std::nullopt);
    EXPECT_EQ(pacer.wake_at(), std::nullopt) << "settled: nothing to wake for";
    // With nothing pending, time alone never makes a frame due, not even a day later.
    EXPECT_FALSE(pacer.frame_due(t1 + 24h));

    pacer.invalidate();
    EXPECT_TRUE(pacer.frame_due(t1)) << "a message or a window command";
    pacer.frame_built(t1, true, false, std::nullopt);
    EXPECT_EQ(pacer.wake_at(), t1 + ui::FramePacer::FOLLOW_UP) << "input is followed by one more frame";

    const TimePoint turn = t1 + 3h;
    // No input and no change, so the only reason to wake is the moment three hours ahead.
    pacer.frame_built(t1, false, false, turn);
    EXPECT_EQ(pacer.wake_at(), turn) << "a text that changes by itself";
    EXPECT_FALSE(pacer.frame_due(turn - 1s));
    EXPECT_TRUE(pacer.frame_due(turn));
    // Now both reasons exist, and the follow-up comes before the three-hour moment.
    pacer.frame_built(t1, false, true, turn);
    EXPECT_EQ(pacer.wake_at(), t1 + ui::FramePacer::FOLLOW_UP) << "the earlier of the two";
}

}  // namespace
}  // namespace zorbel
