#pragma once
#include <optional>

#include "core/app/clock.hpp"

namespace zorbel::ui {

// Decides when the window is painted. A frame is built only when something may look different:
// the player did something, a message or a window command changed the state, the window was
// exposed, the screens asked for a moment of their own (a text that changes with time, a blinking
// text cursor), or the last frame still differed from the one before it (a change is followed by
// one more frame, in which the layout settles). Otherwise the window sleeps until an event comes.
class FramePacer {
public:
    // How soon a changed frame or input is followed by the next one.
    static constexpr Duration FOLLOW_UP = std::chrono::milliseconds(16);

    // Something that is drawn has changed.
    void invalidate() { pending_ = true; }
    bool frame_due(TimePoint now) const { return pending_ || (wake_at_ && now >= *wake_at_); }
    // After building a frame at `now`: whether it followed input, whether it drew anything new,
    // and when the screens will look different by themselves (none: not until something happens).
    void frame_built(TimePoint now, bool after_input, bool differed, std::optional<TimePoint> screens_change_at);
    // When to build the next frame unasked; none: only when something happens.
    std::optional<TimePoint> wake_at() const { return wake_at_; }

private:
    bool pending_ = true;  // the first frame
    std::optional<TimePoint> wake_at_;
};

}  // namespace zorbel::ui
