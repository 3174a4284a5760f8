/*
 * Once a frame is built, plans the next: at the screens' own moment, or FOLLOW_UP later if that
 * comes sooner after input or a change.
 */
#include "ui/frame_pacer.hpp"

#include <algorithm>

namespace zorbel::ui {

void FramePacer::frame_built(TimePoint now, bool after_input, bool differed, std::optional<TimePoint> screens_change_at) {
    pending_ = false;
    wake_at_ = screens_change_at;
    if (after_input || differed) wake_at_ = wake_at_ ? std::min(*wake_at_, now + FOLLOW_UP) : now + FOLLOW_UP;
}

}  // namespace zorbel::ui
