/*
 * Answers pointer questions from the last frame's rectangles while collecting this frame's.
 * begin_frame must run before the first add, since it reads the old registrations and then empties
 * them.
 */
#include "ui/hit_layer.hpp"

namespace zorbel::ui {

void HitLayer::begin_frame(std::optional<ImVec2> pointer) {
    owner_ = 0;
    owner_clicks_ = false;
    if (pointer) {
        // Walks backwards, so the control painted last wins.
        for (auto it = current_.rbegin(); it != current_.rend(); ++it) {
            if (it->rect.contains(*pointer)) {
                owner_ = it->id;
                owner_clicks_ = it->sense == Sense::Click;
                break;
            }
        }
    }
    previous_focus_.clear();
    // layer_start_ still marks the top layer of the frame just painted, so the stops are gathered
    // before it is reset.
    for (std::size_t i = layer_start_; i < current_.size(); ++i) {
        const Entry& e = current_[i];
        if (e.sense == Sense::Click && e.focusable) previous_focus_.push_back(e.id);
    }
    previous_layer_ = layer_;
    previous_arrows_ = arrows_;
    current_.clear();
    layer_start_ = 0;
    layer_ = 0;
    arrows_ = false;
    pointer_ = pointer;
}

bool HitLayer::add(ImGuiID id, Rect rect, Sense sense, bool focusable) {
    current_.push_back({id, rect, sense, focusable});
    // The control must still be under the pointer where it is painted now.
    return id != 0 && id == owner_ && pointer_ && rect.contains(*pointer_);
}

void HitLayer::begin_layer(ImGuiID id, bool arrow_keys) {
    layer_start_ = current_.size();
    layer_ = id;
    arrows_ = arrow_keys;
}

bool HitLayer::focusable_now(ImGuiID id) const {
    // Starts at the top layer: a control registered beneath a dialog counts as no stop.
    for (std::size_t i = layer_start_; i < current_.size(); ++i) {
        const Entry& e = current_[i];
        if (e.id == id) return e.sense == Sense::Click && e.focusable;
    }
    return false;
}

}  // namespace zorbel::ui
