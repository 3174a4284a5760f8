#include "ui/kit.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdlib>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace zorbel::ui {

namespace {

KitState* g_state = nullptr;

KitState& state() {
    IM_ASSERT(g_state != nullptr && "kit call outside begin_frame/end_frame");
    return *g_state;
}

ImFont* font_for(float size) {
    const KitState& st = state();
    return st.fonts ? st.fonts->at(size) : ImGui::GetFont();
}

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

bool any_mouse_clicked() {
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) {
        if (ImGui::IsMouseClicked(b)) return true;
    }
    return false;
}

// Tab and Shift+Tab walk keyboard focus through the controls that took clicks last frame.
void move_focus(KitState& st) {
    const auto& order = st.hits.previous_clickable();
    if (order.empty()) {
        st.focus = 0;
        return;
    }
    const bool back = ImGui::GetIO().KeyShift;
    auto it = std::find(order.begin(), order.end(), st.focus);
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

ImGuiID rect_id(Box box) {
    ImGuiID id = ImHashData(&box, sizeof box, ImGui::GetCurrentWindow()->IDStack.back());
    return id == 0 ? 1 : id;
}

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
    st.hits.begin_frame(ImGui::IsMousePosValid() ? std::optional<ImVec2>(io.MousePos) : std::nullopt);
    st.tooltip.clear();
    st.backdrops = 0;
    if (any_mouse_clicked()) st.focus = 0;
    if (!io.WantTextInput && key_pressed(ImGuiKey_Tab)) move_focus(st);

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##zorbel_canvas", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(3);
}

void end_frame() {
    KitState& st = state();
    ImGui::End();
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) st.active = 0;
    g_state = nullptr;
}

ImGuiID id_from_text(std::string_view text) {
    return ImHashStr(text.data(), text.size(), ImGui::GetCurrentWindow()->IDStack.back());
}

static Interaction interact_with(Box box, Sense sense, ImGuiID id) {
    KitState& st = state();
    const bool clickable = sense == Sense::Click;
    Interaction r;
    r.hovered = st.hits.add(id, {box.min(), box.max()},
                            clickable ? HitLayer::Sense::Click : HitLayer::Sense::Hover);
    if (clickable && r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) st.active = id;
    r.pressed = clickable && st.active == id && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    r.clicked = clickable && st.active == id && r.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    r.focused = clickable && st.focus == id;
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
    st.tooltip = std::string(text);
    const std::string shown = display_text(text);
    ImGui::SetTooltip("%s", shown.c_str());
}

ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

void fill(Box box, Rgba colour, float radius, unsigned corners) {
    painter()->AddRectFilled(box.min(), box.max(), to_imgui(colour), radius, corner_flags(corners));
}

void outline(Box box, float width, Rgba colour, float radius, unsigned corners) {
    const float h = width * 0.5f;
    painter()->AddRect(ImVec2(box.x0 + h, box.y0 + h), ImVec2(box.x1 - h, box.y1 - h), to_imgui(colour),
                       std::max(0.0f, radius - h), corner_flags(corners), width);
}

void fill_circle(ImVec2 centre, float radius, Rgba colour) {
    painter()->AddCircleFilled(centre, radius, to_imgui(colour), 0);
}

void outline_circle(ImVec2 centre, float radius, float width, Rgba colour) {
    painter()->AddCircle(centre, radius, to_imgui(colour), 0, width);
}

void line(ImVec2 a, ImVec2 b, float width, Rgba colour) { painter()->AddLine(a, b, to_imgui(colour), width); }

ImVec2 text_size(std::string_view text, float size, float wrap) {
    if (text.empty()) return ImVec2(0, 0);
    const std::string shown = display_text(text);
    const ImFont* font = font_for(size);
    return font->CalcTextSizeA(size, FLT_MAX, wrap > 0 ? wrap : 0.0f, shown.data(), shown.data() + shown.size());
}

void drop_last_character(std::string& text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty()) text.pop_back();
}

std::string ellipsized(std::string_view text, float size, float max_width) {
    std::string cut(text);
    if (text_size(cut, size).x <= max_width) return cut;
    while (!cut.empty() && text_size(cut + "\u2026", size).x > max_width) drop_last_character(cut);
    return cut + "\u2026";
}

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
    const Interaction r = interact(box, enabled ? Sense::Click : Sense::Hover);
    const bool lit = enabled && (r.hovered || r.focused);
    if (enabled && r.hovered) pointing_hand();

    const float radius = button_radius(primary, box.height());
    Rgba text_colour;
    if (primary) {
        Rgba face = palette::ACCENT;
        text_colour = palette::TEXT_ON_ACCENT;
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
    return r;
}

Interaction checkbox_row(Box row, const CheckboxLook& look, std::string_view label, bool ticked) {
    const Interaction r = interact(row, Sense::Click);
    if (r.hovered || r.focused) fill(row, palette::ROW_HOVER, 6);

    const float cy = row.centre().y;
    const Box square{row.x0 + 8, cy - look.box * 0.5f, row.x0 + 8 + look.box, cy + look.box * 0.5f};
    if (ticked) {
        fill(square, palette::ACCENT, 4);
        outline(square, 1.5f, palette::ACCENT, 4);
        draw_text(square.centre(), "\u2714", look.mark, palette::TEXT_ON_ACCENT, Anchor::Centre);
    } else {
        outline(square, 1.5f, palette::CHECKBOX_OFF_OUTLINE, 4);
    }
    draw_text(ImVec2(row.x0 + look.label_dx, cy), label, look.label_size, palette::TEXT, Anchor::LeftCentre);
    return r;
}

FieldResult text_field(float x, float width, float& cursor_y, std::string& buffer, std::string_view hint,
                       bool masked) {
    KitState& st = state();
    const float y = cursor_y;
    cursor_y += 52;
    const Box box{x, y, x + width, y + 44};

    ImGui::PushID(hint.data(), hint.data() + hint.size());
    const ImGuiID id = ImGui::GetID("##field");
    FieldResult r;
    r.hovered = st.hits.add(id, {box.min(), box.max()}, HitLayer::Sense::Click);
    // ImGui's own hover test knows nothing of what was painted over the field.
    const bool covered = !r.hovered && ImGui::GetActiveID() != id;
    if (covered) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);

    ImFont* font = st.fonts ? (masked ? st.fonts->masked : st.fonts->at(FIELD_SIZE)) : ImGui::GetFont();
    ImGui::PushFont(font);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, (44 - FIELD_SIZE) * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    const ImVec4 bg = to_imgui_vec4(palette::FIELD_BG);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    ImGui::SetCursorScreenPos(box.min());
    ImGui::SetNextItemWidth(width);

    FieldLimit limit{id, masked ? MASKED_FIELD_LIMIT : NAME_FIELD_LIMIT};
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackEdit;
    if (masked) flags |= ImGuiInputTextFlags_Password;
    r.changed = ImGui::InputText("##field", &buffer, flags, limit_chars, &limit);
    r.gained_focus = ImGui::IsItemActivated();
    r.lost_focus = ImGui::IsItemDeactivated();
    r.has_focus = ImGui::IsItemActive();
    r.enter = r.lost_focus && (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter));

    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    if (covered) ImGui::PopItemFlag();
    ImGui::PopID();

    if (buffer.empty() && !hint.empty()) {
        const ImVec4 weak = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
        const std::string shown = display_text(hint);
        painter()->AddText(font_for(FIELD_SIZE), FIELD_SIZE, ImVec2(x + 12, y + (44 - FIELD_SIZE) * 0.5f),
                           ImGui::ColorConvertFloat4ToU32(weak), shown.data(), shown.data() + shown.size());
    }
    return r;
}

void text_block(float x, float& cursor_y, float wrap, std::string_view text, Rgba colour, float size) {
    if (text.empty()) return;
    const Box drawn = draw_text(ImVec2(x, cursor_y), text, size, colour, Anchor::TopLeft, wrap);
    cursor_y += drawn.height() + 10;
}

void modal_backdrop() {
    const Box canvas{0, 0, CANVAS_W, CANVAS_H};
    // Stacked dialogs each bring a backdrop; each needs its own id to cover the one below.
    const int n = state().backdrops++;
    interact(canvas, Sense::Click, ImHashData(&n, sizeof n, id_from_text("##modal_backdrop")));
    fill(canvas, palette::MODAL_BACKDROP);
}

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
