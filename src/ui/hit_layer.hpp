#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>

namespace zorbel::ui {

// Decides which control owns the pointer. Controls register their rectangles in painting order;
// the one registered last under the pointer covers everything painted before it. Dear ImGui's own
// hover rule within one window prefers the first item, so the kit asks this layer instead.
// The decision for a frame uses the previous frame's registrations (all of them are known only
// once the frame is painted), the usual one-frame lag of immediate-mode hit testing.
class HitLayer {
public:
    enum class Sense { Hover, Click };

    struct Rect {
        ImVec2 min, max;
        bool contains(ImVec2 p) const { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }
    };

    // Starts a frame: the registrations of the frame just painted become the ones that decide.
    // `pointer` is none while the pointer is outside the window.
    void begin_frame(std::optional<ImVec2> pointer);

    // Registers a control and tells whether it owns the pointer this frame. Hover-only controls
    // still cover what lies beneath them; they just never take clicks.
    bool add(ImGuiID id, Rect rect, Sense sense);

    // The control that owns the pointer this frame (0 when none).
    ImGuiID owner() const { return owner_; }
    bool owner_takes_clicks() const { return owner_clicks_; }

    // Controls that take clicks, in painting order, as registered in the previous frame
    // (for moving keyboard focus).
    const std::vector<ImGuiID>& previous_clickable() const { return previous_clickable_; }

private:
    struct Entry {
        ImGuiID id;
        Rect rect;
        Sense sense;
    };
    std::vector<Entry> current_;
    std::vector<ImGuiID> previous_clickable_;
    std::optional<ImVec2> pointer_;
    ImGuiID owner_ = 0;
    bool owner_clicks_ = false;
};

}  // namespace zorbel::ui
