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
//
// It also keeps the keyboard's scopes: an open dialog or panel starts a focus layer, and Tab only
// walks the controls of the topmost layer, so nothing behind a dialog can take the keyboard.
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
    // still cover what lies beneath them; they just never take clicks. A control that takes
    // clicks but not `focusable` (a backdrop, a box that only covers) is no keyboard stop.
    bool add(ImGuiID id, Rect rect, Sense sense, bool focusable = true);

    // Everything registered from here on belongs to a new focus layer `id` (non-zero), above the
    // ones before it; `arrow_keys`: the arrow keys move through it too.
    void begin_layer(ImGuiID id, bool arrow_keys = false);

    // The control that owns the pointer this frame (0 when none).
    ImGuiID owner() const { return owner_; }
    bool owner_takes_clicks() const { return owner_clicks_; }

    // Keyboard stops of the previous frame's topmost layer, in painting order.
    const std::vector<ImGuiID>& previous_focus_order() const { return previous_focus_; }
    // That layer (0: the window itself, no dialog or panel open) and whether arrows move in it.
    ImGuiID previous_top_layer() const { return previous_layer_; }
    bool previous_layer_arrows() const { return previous_arrows_; }
    // The layer controls are being registered in now.
    ImGuiID current_layer() const { return layer_; }
    // Whether `id` is a keyboard stop of the topmost layer registered so far in this frame.
    bool focusable_now(ImGuiID id) const;

private:
    struct Entry {
        ImGuiID id;
        Rect rect;
        Sense sense;
        bool focusable;
    };
    std::vector<Entry> current_;
    std::size_t layer_start_ = 0;
    ImGuiID layer_ = 0;
    bool arrows_ = false;
    std::vector<ImGuiID> previous_focus_;
    ImGuiID previous_layer_ = 0;
    bool previous_arrows_ = false;
    std::optional<ImVec2> pointer_;
    ImGuiID owner_ = 0;
    bool owner_clicks_ = false;
};

}  // namespace zorbel::ui
