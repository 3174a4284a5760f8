#pragma once
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/fonts.hpp"
#include "ui/hit_layer.hpp"
#include "ui/palette.hpp"

// The launcher's hand-drawn controls. Everything sits at fixed logical points on a 1100 × 640
// canvas; whatever is painted later covers what came before and takes the pointer from it.
namespace zorbel::ui {

inline constexpr float CANVAS_W = 1100;
inline constexpr float CANVAS_H = 640;

// A rectangle (x0, y0)-(x1, y1) in canvas points.
struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    ImVec2 min() const { return {x0, y0}; }
    ImVec2 max() const { return {x1, y1}; }
    ImVec2 centre() const { return {(x0 + x1) * 0.5f, (y0 + y1) * 0.5f}; }
    bool contains(ImVec2 p) const { return p.x >= x0 && p.y >= y0 && p.x < x1 && p.y < y1; }
};

// Per-context kit state that lives across frames; owned by whoever runs the frame loop.
struct KitState {
    HitLayer hits;
    const Fonts* fonts = nullptr;
    ImGuiID active = 0;  // the control the primary button went down on, while it is held
    ImGuiID focus = 0;   // the control keyboard activation goes to (moved with Tab)
    bool focus_by_key = false;  // Tab or an arrow moved `focus` in this frame (text fields follow it)
    std::string tooltip; // the hover text shown in the last frame, "" when none
    int backdrops = 0;   // modal backdrops painted so far in this frame
};

// Frame bracket: call begin_frame right after ImGui::NewFrame and end_frame before ImGui::Render.
// begin_frame opens the borderless window that covers the canvas; all kit calls go between.
void begin_frame(KitState& state);
void end_frame();

struct Interaction {
    bool hovered = false;  // owns the pointer (hover-only controls too)
    bool pressed = false;  // the primary button went down on it and is still held
    bool clicked = false;  // a primary click or a keyboard activation
    bool focused = false;  // keyboard activation would go here
};

// Hover: covers what lies beneath but takes no clicks. Click: a control. Cover: takes the
// pointer's clicks so nothing beneath reacts, but is no control the keyboard can stop on.
enum class Sense { Hover, Click, Cover };

// The basic control: registers a rectangle with the hit layer and reports what the pointer
// and the keyboard did to it. `id` 0 derives one from the rectangle.
Interaction interact(Box box, Sense sense, ImGuiID id = 0);
ImGuiID id_from_text(std::string_view text);

// Starts a focus layer for an open panel or dialog (a modal backdrop starts one itself): from
// here on Tab and Shift+Tab walk only the controls registered after it, and, with `arrow_keys`,
// the down and up arrows too. Nothing registered before it can take the keyboard while it is open.
void begin_layer(std::string_view name, bool arrow_keys = false);
// The Escape key went down in this frame and the layer being drawn is the topmost open one.
bool escape_pressed();
// No control holds the keyboard: nothing was focused with Tab and no text field is active.
bool keyboard_free();

// The pointing hand for this frame.
void pointing_hand();
// Shows the control's hover text in the standard tooltip while it is hovered.
void hover_text(const Interaction& control, std::string_view text);

// ---- Painting -------------------------------------------------------------------------

ImDrawList* painter();

// The mark of the control that has the keyboard: an accent ring just outside its rectangle
// (or circle), drawn by the building blocks themselves and by screens with their own controls.
void focus_ring(Box box, float radius);
void focus_ring(ImVec2 centre, float radius);

// Corner choice for fills; a single radius applies to the chosen corners.
enum Corners : unsigned {
    CORNERS_ALL = 0,
    CORNER_TOP_LEFT = 1,
    CORNER_TOP_RIGHT = 2,
    CORNER_BOTTOM_LEFT = 4,
    CORNER_BOTTOM_RIGHT = 8,
};
void fill(Box box, Rgba colour, float radius = 0, unsigned corners = CORNERS_ALL);
// Outlines are drawn inside the rectangle's edge.
void outline(Box box, float width, Rgba colour, float radius = 0, unsigned corners = CORNERS_ALL);
void fill_circle(ImVec2 centre, float radius, Rgba colour);
// A circle's outline is centred on its radius.
void outline_circle(ImVec2 centre, float radius, float width, Rgba colour);
void line(ImVec2 a, ImVec2 b, float width, Rgba colour);

enum class Anchor { TopLeft, LeftCentre, Centre, RightCentre };

// Laid-out size of a text at a size in points; one line unless wrap > 0.
ImVec2 text_size(std::string_view text, float size, float wrap = 0);
// The text when it fits in `max_width` on one line, else cut at a character and ended with "…".
std::string ellipsized(std::string_view text, float size, float max_width);
// Removes the last whole UTF-8 character of a text, if any.
void drop_last_character(std::string& text);
// Draws a text and returns the rectangle it covers.
Box draw_text(ImVec2 at, std::string_view text, float size, Rgba colour, Anchor anchor = Anchor::TopLeft,
              float wrap = 0);

// ---- Building blocks ----------------------------------------------------------------------

// A rounded button with its text centred. Disabled buttons take hover only: they never click
// and never show the pointing hand.
Interaction launcher_button(Box box, std::string_view text, float size, bool primary, bool enabled);
// The corner radius a button of this kind and height gets.
float button_radius(bool primary, float height);

struct CheckboxLook {
    float box = 16;      // side of the square box
    float mark = 12;     // size of the check mark
    float label_dx = 34; // label x from the row's left edge
    float label_size = 15;
};
inline constexpr CheckboxLook SETTINGS_CHECKBOX{16, 12, 34, 15};
inline constexpr CheckboxLook FIRST_RUN_CHECKBOX{18, 13, 36, 16};

// A whole-row toggle; the caller flips its own flag on a click.
Interaction checkbox_row(Box row, const CheckboxLook& look, std::string_view label, bool ticked);

inline constexpr int NAME_FIELD_LIMIT = 16;
inline constexpr int MASKED_FIELD_LIMIT = 64;

struct FieldResult {
    bool hovered = false;
    bool has_focus = false;
    bool gained_focus = false;
    bool lost_focus = false;
    bool enter = false;  // focus was lost by Enter in this frame
    bool changed = false;
};
// A single-line input over (x, y)-(x + width, y + 44); moves `cursor_y` down by 52. Holds at
// most 16 characters, or 64 when masked (shown as dots). The hint names the field, so two
// fields on one page need different hints.
FieldResult text_field(float x, float width, float& cursor_y, std::string& buffer, std::string_view hint,
                       bool masked);

// A wrapped text with its top-left at (x, cursor_y); moves `cursor_y` down by its height plus
// 10. An empty text draws nothing and leaves the cursor.
void text_block(float x, float& cursor_y, float wrap, std::string_view text, Rgba colour, float size);

// Covers the whole canvas so nothing painted earlier reacts, and darkens it.
void modal_backdrop();

enum class DialogFrame { Standard, Account, Settings };
void dialog_frame(Box box, DialogFrame kind);

}  // namespace zorbel::ui
