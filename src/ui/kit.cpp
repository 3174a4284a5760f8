/*
 * Immediate-mode controls and drawing helpers painted on one ImGui window that fills the display.
 * begin_frame settles pointer ownership and keyboard focus from the last frame's registrations,
 * then opens the window; each control registers its box, reads its state and paints itself;
 * end_frame closes the window and drops stale presses and focus. The shared KitState is reachable
 * only between those two calls. Painting order matters, because a control registered later covers
 * earlier ones, and a layer begun later takes the keyboard from those before it.
 */
#include "ui/kit.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdlib>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace zorbel::ui {

namespace {

// Borrowed from the caller of begin_frame and cleared by end_frame, so the state must outlive the
// frame.
KitState* g_state = nullptr;

KitState& state() {
    IM_ASSERT(g_state != nullptr && "kit call outside begin_frame/end_frame");
    return *g_state;
}

ImFont* font_for(float size) {
    const KitState& st = state();
    return st.fonts ? st.fonts->at(size) : ImGui::GetFont();
}

// Without key repeat: a held Tab moves the focus one step, not many.
bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

bool any_mouse_clicked() {
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) {
        if (ImGui::IsMouseClicked(b)) return true;
    }
    return false;
}

bool in_order(const std::vector<ImGuiID>& order, ImGuiID id) {
    return std::find(order.begin(), order.end(), id) != order.end();
}

// Tab and Shift+Tab (and the arrows where a layer takes them) walk keyboard focus through the
// controls of the topmost layer of the last frame, round and round.
void move_focus(KitState& st, bool back) {
    // Tells text_field that the focus moved by key, so that ImGui's active field has to follow it.
    st.focus_by_key = true;
    const auto& order = st.hits.previous_focus_order();
    if (order.empty()) {
        st.focus = 0;
        return;
    }
    auto it = std::find(order.begin(), order.end(), st.focus);
    // With nothing focused, Tab enters at the first stop and Shift+Tab at the last. With stops 5,
    // 7, 9 and the focus on 9, Tab wraps round to 5.
    if (it == order.end()) {
        st.focus = back ? order.back() : order.front();
    } else if (back) {
        st.focus = it == order.begin() ? order.back() : *(it - 1);
    } else {
        st.focus = (it + 1 == order.end()) ? order.front() : *(it + 1);
    }
}

ImDrawFlags corner_flags(unsigned corners) {
    if (corners == CORNERS_ALL) return ImDrawFlags_RoundCornersAll;
    ImDrawFlags f = 0;
    if (corners & CORNER_TOP_LEFT) f |= ImDrawFlags_RoundCornersTopLeft;
    if (corners & CORNER_TOP_RIGHT) f |= ImDrawFlags_RoundCornersTopRight;
    if (corners & CORNER_BOTTOM_LEFT) f |= ImDrawFlags_RoundCornersBottomLeft;
    if (corners & CORNER_BOTTOM_RIGHT) f |= ImDrawFlags_RoundCornersBottomRight;
    return f;
}

// Derives the id from the box's coordinates and the window's id stack. Two controls with the same
// box would share an id, and a control that moves gets a new one, losing its press and focus; such
// controls need an id of their own. 0 is replaced because it stands for no control.
ImGuiID rect_id(Box box) {
    ImGuiID id = ImHashData(&box, sizeof box, ImGui::GetCurrentWindow()->IDStack.back());
    return id == 0 ? 1 : id;
}

// Handed to limit_chars as user data; it lives on text_field's stack for the length of the
// InputText call.
struct FieldLimit {
    ImGuiID id = 0;
    int max_chars = 0;
};

// Keeps a field at its character limit: typing at the limit is ignored, and a paste that
// would overflow keeps only what fits.
int limit_chars(ImGuiInputTextCallbackData* data) {
    const auto* limit = static_cast<const FieldLimit*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        if (const ImGuiInputTextState* st = ImGui::GetInputTextState(limit->id)) {
            // A typed character replaces the selection, so selected characters don't count: with a
            // limit of 20, a full field with 5 selected counts 15 and accepts it. Returning 1
            // discards the character.
            const int selected = st->HasSelection() ? std::abs(st->Stb.select_end - st->Stb.select_start) : 0;
            if (st->CurLenW - selected >= limit->max_chars) return 1;
        }
        return 0;
    }
    if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        int chars = 0;
        for (int i = 0; i < data->BufTextLen; ++i) {
            if ((static_cast<unsigned char>(data->Buf[i]) & 0xC0) == 0x80) continue;
            if (chars == limit->max_chars) {
                data->DeleteChars(i, data->BufTextLen - i);
                break;
            }
            ++chars;
        }
    }
    return 0;
}

}  // namespace

void begin_frame(KitState& st) {
    g_state = &st;
    const ImGuiIO& io = ImGui::GetIO();
    // Must come first: the focus checks below read the keyboard stops that this call takes over
    // from the last frame.
    st.hits.begin_frame(ImGui::IsMousePosValid() ? std::optional<ImVec2>(io.MousePos) : std::nullopt);
    st.tooltip.clear();
    st.backdrops = 0;
    st.focus_by_key = false;
    // A control that left the topmost layer (a dialog opened over it, or it is gone) loses the keyboard.
    if (any_mouse_clicked() || !in_order(st.hits.previous_focus_order(), st.focus)) st.focus = 0;
    if (key_pressed(ImGuiKey_Tab) && !io.KeyCtrl && !io.KeyAlt) {
        move_focus(st, io.KeyShift);
    } else if (st.hits.previous_layer_arrows() && !io.WantTextInput) {
        if (key_pressed(ImGuiKey_DownArrow)) move_focus(st, false);
        if (key_pressed(ImGuiKey_UpArrow)) move_focus(st, true);
    }

    // The window starts at the origin without padding or border, so the kit's coordinates are also
    // the display's.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##zorbel_canvas", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    // Begin has already read these values; popping them now keeps them from other windows such as
    // tooltips.
    ImGui::PopStyleVar(3);
}

void end_frame() {
    KitState& st = state();
    ImGui::End();
    // Done after the controls have run, because a click needs the pressed id still set in the
    // frame of the release. Releasing over empty space forgets the press here too.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) st.active = 0;
    // A dialog opened in this frame takes the keyboard from everything beneath it at once.
    if (st.focus != 0 && !st.hits.focusable_now(st.focus)) st.focus = 0;
    g_state = nullptr;
}

ImGuiID id_from_text(std::string_view text) {
    return ImHashStr(text.data(), text.size(), ImGui::GetCurrentWindow()->IDStack.back());
}

void begin_layer(std::string_view name, bool arrow_keys) {
    const ImGuiID id = id_from_text(name);
    // 0 is the window itself in HitLayer, so a layer must not use it.
    state().hits.begin_layer(id == 0 ? 1 : id, arrow_keys);
}

// True only for a layer that is being drawn now and was on top in the last frame. With two dialogs
// stacked, one Escape closes the upper one, and a dialog opened in this frame doesn't react to a
// key meant for what was there before.
bool escape_pressed() {
    const HitLayer& hits = state().hits;
    return hits.current_layer() != 0 && hits.current_layer() == hits.previous_top_layer() &&
           key_pressed(ImGuiKey_Escape);
}

// Free when neither a kit control nor an ImGui item holds the keyboard.
bool keyboard_free() { return state().focus == 0 && !ImGui::IsAnyItemActive(); }

static Interaction interact_with(Box box, Sense sense, ImGuiID id) {
    KitState& st = state();
    const bool clickable = sense != Sense::Hover;
    Interaction r;
    // Cover registers as taking clicks but not as a keyboard stop: it swallows the pointer while
    // Tab passes it by.
    r.hovered = st.hits.add(id, {box.min(), box.max()},
                            clickable ? HitLayer::Sense::Click : HitLayer::Sense::Hover, sense == Sense::Click);
    // A click is a press and a release on the same control. Pressed on one button and released on
    // another, the first is active but not hovered and the second hovered but not active, so
    // neither is clicked.
    if (clickable && r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) st.active = id;
    // Stays true while the pointer is dragged off the control with the button held.
    r.pressed = clickable && st.active == id && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    r.clicked = clickable && st.active == id && r.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    r.focused = sense == Sense::Click && st.focus == id;
    // Enter and Space act as a click on the focused control, but not while a text field wants them
    // as typed input.
    if (r.focused && !ImGui::GetIO().WantTextInput &&
        (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter) || key_pressed(ImGuiKey_Space))) {
        r.clicked = true;
    }
    return r;
}

Interaction interact(Box box, Sense sense, ImGuiID id) {
    return interact_with(box, sense, id != 0 ? id : rect_id(box));
}

void pointing_hand() { ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); }

void hover_text(const Interaction& control, std::string_view text) {
    if (!control.hovered || text.empty()) return;
    KitState& st = state();
    // The state keeps the text as given; the tooltip draws the version mapped for the atlas.
    st.tooltip = std::string(text);
    const std::string shown = display_text(text);
    // Passed through "%s", so a percent sign in the text isn't read as a format.
    ImGui::SetTooltip("%s", shown.c_str());
}

ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

void focus_ring(Box box, float radius) {
    constexpr float GAP = 3, WIDTH = 2;
    // The stroke is centred on its path, so 3 + 1 = 4 points out makes it cover 3 to 5 points
    // beyond the box. The radius grows by the same 4 to keep the corners parallel, and the round
    // version below uses the same distance.
    const float h = GAP + WIDTH * 0.5f;
    painter()->AddRect(ImVec2(box.x0 - h, box.y0 - h), ImVec2(box.x1 + h, box.y1 + h), to_imgui(palette::ACCENT),
                       radius + h, ImDrawFlags_RoundCornersAll, WIDTH);
}

void focus_ring(ImVec2 centre, float radius) { outline_circle(centre, radius + 4, 2, palette::ACCENT); }

void fill(Box box, Rgba colour, float radius, unsigned corners) {
    painter()->AddRectFilled(box.min(), box.max(), to_imgui(colour), radius, corner_flags(corners));
}

void outline(Box box, float width, Rgba colour, float radius, unsigned corners) {
    // Moves the path in by half the width, so the whole stroke stays inside the box; the radius
    // shrinks with it, but not below 0.
    const float h = width * 0.5f;
    painter()->AddRect(ImVec2(box.x0 + h, box.y0 + h), ImVec2(box.x1 - h, box.y1 - h), to_imgui(colour),
                       std::max(0.0f, radius - h), corner_flags(corners), width);
}

void fill_circle(ImVec2 centre, float radius, Rgba colour) {
    // 0 segments lets ImGui choose the number from the radius.
    painter()->AddCircleFilled(centre, radius, to_imgui(colour), 0);
}

void outline_circle(ImVec2 centre, float radius, float width, Rgba colour) {
    painter()->AddCircle(centre, radius, to_imgui(colour), 0, width);
}

void line(ImVec2 a, ImVec2 b, float width, Rgba colour) { painter()->AddLine(a, b, to_imgui(colour), width); }

ImVec2 text_size(std::string_view text, float size, float wrap) {
    // Empty text takes no room, not even the height of a line.
    if (text.empty()) return ImVec2(0, 0);
    const std::string shown = display_text(text);
    const ImFont* font = font_for(size);
    return font->CalcTextSizeA(size, FLT_MAX, wrap > 0 ? wrap : 0.0f, shown.data(), shown.data() + shown.size());
}

void drop_last_character(std::string& text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    // The continuation bytes are gone by now, so this removes the lead byte and with it the whole
    // character.
    if (!text.empty()) text.pop_back();
}

// Shortens by whole characters until the text and its ellipsis fit. When not even one character
// fits, the ellipsis alone is returned, which may still be wider than max_width.
std::string ellipsized(std::string_view text, float size, float max_width) {
    std::string cut(text);
    if (text_size(cut, size).x <= max_width) return cut;
    while (!cut.empty() && text_size(cut + "\u2026", size).x > max_width) drop_last_character(cut);
    return cut + "\u2026";
}

// Returns the box the text covers, which text_block uses to move on. Anchored at its centre on
// (100, 50), a text of 40 by 16 starts at (80, 42) and the box ends at (120, 58).
Box draw_text(ImVec2 at, std::string_view text, float size, Rgba colour, Anchor anchor, float wrap) {
    const std::string shown = display_text(text);
    ImFont* font = font_for(size);
    const ImVec2 s =
        font->CalcTextSizeA(size, FLT_MAX, wrap > 0 ? wrap : 0.0f, shown.data(), shown.data() + shown.size());
    ImVec2 p = at;
    switch (anchor) {
        case Anchor::TopLeft: break;
        case Anchor::LeftCentre: p.y -= s.y * 0.5f; break;
        case Anchor::Centre: p.x -= s.x * 0.5f; p.y -= s.y * 0.5f; break;
        case Anchor::RightCentre: p.x -= s.x; p.y -= s.y * 0.5f; break;
    }
    painter()->AddText(font, size, p, to_imgui(colour), shown.data(), shown.data() + shown.size(),
                       wrap > 0 ? wrap : 0.0f);
    return {p.x, p.y, p.x + s.x, p.y + s.y};
}

float button_radius(bool primary, float height) { return primary && height > 60 ? 14.0f : 10.0f; }

Interaction launcher_button(Box box, std::string_view text, float size, bool primary, bool enabled) {
    // A disabled button still covers what lies beneath it and reports hovering, so a caller can
    // explain it with hover_text.
    const Interaction r = interact(box, enabled ? Sense::Click : Sense::Hover);
    const bool lit = enabled && (r.hovered || r.focused);
    if (enabled && r.hovered) pointing_hand();

    const float radius = button_radius(primary, box.height());
    Rgba text_colour;
    if (primary) {
        Rgba face = palette::ACCENT;
        text_colour = palette::TEXT_ON_ACCENT;
        // The order decides the look: disabled beats pressed, and pressed beats hovered or
        // focused.
        if (!enabled) {
            face = palette::PRIMARY_DISABLED_FILL;
            text_colour = palette::PRIMARY_DISABLED_TEXT;
        } else if (r.pressed) {
            face = palette::ACCENT_PRESSED;
        } else if (lit) {
            face = palette::ACCENT_HOVERED;
        }
        fill(box, face, radius);
    } else if (lit) {
        fill(box, from_unmultiplied(38, 33, 20, 204), radius);
        outline(box, 1.0f, palette::ACCENT, radius);
        text_colour = palette::ACCENT;
    } else {
        fill(box, palette::SECONDARY_FILL, radius);
        outline(box, 1.0f, palette::SECONDARY_OUTLINE, radius);
        text_colour = enabled ? palette::TEXT : palette::DIM_TEXT;
    }
    draw_text(box.centre(), text, size, text_colour, Anchor::Centre);
    if (r.focused) focus_ring(box, radius);
    return r;
}

// Doesn't change the tick itself: it draws the given value and reports the click for the caller to
// act on.
Interaction checkbox_row(Box row, const CheckboxLook& look, std::string_view label, bool ticked) {
    const Interaction r = interact(row, Sense::Click);
    if (r.hovered || r.focused) fill(row, palette::ROW_HOVER, 6);

    const float cy = row.centre().y;
    // Centred on the row's height, 8 points from its left edge. A mark box of 20 in a row starting
    // at x 30 with its centre at y 100 spans 38 to 58 and 90 to 110.
    const Box square{row.x0 + 8, cy - look.box * 0.5f, row.x0 + 8 + look.box, cy + look.box * 0.5f};
    if (ticked) {
        fill(square, palette::ACCENT, 4);
        outline(square, 1.5f, palette::ACCENT, 4);
        draw_text(square.centre(), "\u2714", look.mark, palette::TEXT_ON_ACCENT, Anchor::Centre);
    } else {
        outline(square, 1.5f, palette::CHECKBOX_OFF_OUTLINE, 4);
    }
    draw_text(ImVec2(row.x0 + look.label_dx, cy), label, look.label_size, palette::TEXT, Anchor::LeftCentre);
    if (r.focused) focus_ring(row, 6);
    return r;
}

FieldResult text_field(float x, float width, float& cursor_y, std::string& buffer, std::string_view hint,
                       bool masked) {
    KitState& st = state();
    const float y = cursor_y;
    // 44 points of field and 8 of gap; the caller's cursor is then ready for the next item.
    cursor_y += 52;
    const Box box{x, y, x + width, y + 44};

    // The hint tells fields apart, so two fields in the same id scope need different hints. The id
    // must be the one InputText makes from the same label, because it is compared with ImGui's
    // active id.
    ImGui::PushID(hint.data(), hint.data() + hint.size());
    const ImGuiID id = ImGui::GetID("##field");
    FieldResult r;
    r.hovered = st.hits.add(id, {box.min(), box.max()}, HitLayer::Sense::Click);
    // The keyboard focus of the kit and ImGui's active field move together: Tab into the field
    // gives it the keys, Tab out of it takes them away.
    const bool tabbed_here = st.focus == id && st.focus_by_key;
    if (st.focus_by_key && st.focus != id && ImGui::GetActiveID() == id) ImGui::ClearActiveID();
    // ImGui's own hover test knows nothing of what was painted over the field.
    const bool covered = !r.hovered && ImGui::GetActiveID() != id && st.focus != id;
    // A disabled item ignores the mouse, so a click on a dialog above doesn't reach the field. A
    // field that is active or focused is left enabled, or typing would stop once the pointer moved
    // away.
    if (covered) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);

    ImFont* font = st.fonts ? (masked ? st.fonts->masked : st.fonts->at(FIELD_SIZE)) : ImGui::GetFont();
    ImGui::PushFont(font);
    // 13 points above and below the 18-point text make ImGui's frame 44 high, the same as the
    // registered box.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, (44 - FIELD_SIZE) * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    const ImVec4 bg = to_imgui_vec4(palette::FIELD_BG);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    ImGui::SetCursorScreenPos(box.min());
    ImGui::SetNextItemWidth(width);
    // Applies to the next item, so it must stay ahead of InputText with no other item between. An
    // already active field isn't asked again.
    if (tabbed_here && ImGui::GetActiveID() != id) ImGui::SetKeyboardFocusHere();

    FieldLimit limit{id, masked ? MASKED_FIELD_LIMIT : NAME_FIELD_LIMIT};
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit;
    if (masked) flags |= ImGuiInputTextFlags_Password;
    r.changed = ImGui::InputText("##field", &buffer, flags, limit_chars, &limit);
    r.gained_focus = ImGui::IsItemActivated();
    r.lost_focus = ImGui::IsItemDeactivated();
    r.has_focus = ImGui::IsItemActive();
    // Enter ends the editing of a one-line field, so losing focus in the frame of the key press
    // means it was submitted; leaving by Tab or a click elsewhere doesn't count.
    r.enter = r.lost_focus && (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter));
    // A click (or the page's own focus request) into the field makes it the kit's focus too,
    // so Tab goes on from here.
    if (r.has_focus) st.focus = id;

    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    if (covered) ImGui::PopItemFlag();
    ImGui::PopID();

    if (r.has_focus) outline(box, 1.5f, palette::ACCENT, ImGui::GetStyle().FrameRounding);
    // Painted over the field at the same inset as typed text, so it doesn't shift when typing
    // starts. It uses the regular face even in a masked field, whose own font draws '*' as a dot.
    if (buffer.empty() && !hint.empty()) {
        const ImVec4 weak = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
        const std::string shown = display_text(hint);
        painter()->AddText(font_for(FIELD_SIZE), FIELD_SIZE, ImVec2(x + 12, y + (44 - FIELD_SIZE) * 0.5f),
                           ImGui::ColorConvertFloat4ToU32(weak), shown.data(), shown.data() + shown.size());
    }
    return r;
}

void text_block(float x, float& cursor_y, float wrap, std::string_view text, Rgba colour, float size) {
    // Leaves the cursor alone, so a missing text leaves no gap.
    if (text.empty()) return;
    const Box drawn = draw_text(ImVec2(x, cursor_y), text, size, colour, Anchor::TopLeft, wrap);
    cursor_y += drawn.height() + 10;
}

// Call it before the dialog's own controls: it begins the layer they belong to, and what is
// registered earlier is cut off from pointer and Tab.
void modal_backdrop() {
    const Box canvas{0, 0, CANVAS_W, CANVAS_H};
    // Stacked dialogs each bring a backdrop; each needs its own id to cover the one below.
    const int n = state().backdrops++;
    // The count restarts each frame, so a dialog at the same depth keeps its id from frame to
    // frame, which escape_pressed relies on.
    const ImGuiID id = ImHashData(&n, sizeof n, id_from_text("##modal_backdrop"));
    state().hits.begin_layer(id);
    interact(canvas, Sense::Cover, id);
    fill(canvas, palette::MODAL_BACKDROP);
}

// Paints only and registers nothing, so the frame itself doesn't stop the pointer.
void dialog_frame(Box box, DialogFrame kind) {
    switch (kind) {
        case DialogFrame::Standard:
            fill(box, palette::PANEL_BG, 14);
            outline(box, 1.0f, palette::PANEL_OUTLINE, 14);
            break;
        case DialogFrame::Account:
            fill(box, palette::ACCOUNT_DIALOG_BG, 18);
            outline(box, 1.0f, palette::ACCOUNT_DIALOG_OUTLINE, 18);
            break;
        case DialogFrame::Settings:
            fill(box, palette::PANEL_BG, 12);
            outline(box, 1.0f, palette::PANEL_OUTLINE, 12);
            break;
    }
}

}  // namespace zorbel::ui
