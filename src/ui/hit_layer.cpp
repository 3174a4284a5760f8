#include "ui/hit_layer.hpp"

namespace zorbel::ui {

void HitLayer::begin_frame(std::optional<ImVec2> pointer) {
    owner_ = 0;
    owner_clicks_ = false;
    if (pointer) {
        for (auto it = current_.rbegin(); it != current_.rend(); ++it) {
            if (it->rect.contains(*pointer)) {
                owner_ = it->id;
                owner_clicks_ = it->sense == Sense::Click;
                break;
            }
        }
    }
    previous_clickable_.clear();
    for (const Entry& e : current_) {
        if (e.sense == Sense::Click) previous_clickable_.push_back(e.id);
    }
    current_.clear();
    pointer_ = pointer;
}

bool HitLayer::add(ImGuiID id, Rect rect, Sense sense) {
    current_.push_back({id, rect, sense});
    // The control must still be under the pointer where it is painted now.
    return id != 0 && id == owner_ && pointer_ && rect.contains(*pointer_);
}

}  // namespace zorbel::ui
