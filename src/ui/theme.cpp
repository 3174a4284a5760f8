/*
 * Fills the given ImGui style in two passes: the stock dark colours first, then the entries that
 * differ. A colour not set here keeps its dark-theme value, and the stock pass has to stay first
 * or it would overwrite the palette.
 */
#include "ui/theme.hpp"

#include "ui/palette.hpp"

namespace zorbel::ui {

void apply_theme(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = to_imgui_vec4(palette::WINDOW_BG);
    c[ImGuiCol_PopupBg] = to_imgui_vec4(palette::PANEL_BG);
    c[ImGuiCol_Border] = to_imgui_vec4(palette::PANEL_OUTLINE);
    c[ImGuiCol_Text] = to_imgui_vec4(palette::TEXT);
    c[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.55f, 0.55f, 1.0f);  // hint text in fields
    c[ImGuiCol_FrameBg] = to_imgui_vec4(palette::FIELD_BG);
    // Hovered and edited fields get the idle colour too, so a field's background stays still under
    // the pointer.
    c[ImGuiCol_FrameBgHovered] = to_imgui_vec4(palette::FIELD_BG);
    c[ImGuiCol_FrameBgActive] = to_imgui_vec4(palette::FIELD_BG);
    c[ImGuiCol_TextSelectedBg] = to_imgui_vec4(from_unmultiplied(255, 209, 102, 90));
    c[ImGuiCol_NavHighlight] = to_imgui_vec4(palette::ACCENT);

    style.WindowPadding = ImVec2(8, 6);  // tooltips; the canvas sets its own
    style.WindowBorderSize = 0;
    style.WindowRounding = 0;
    style.FrameRounding = 6;
    style.PopupRounding = 6;
    style.PopupBorderSize = 1;
    style.FrameBorderSize = 0;
    style.AntiAliasedLines = true;
    style.AntiAliasedFill = true;
}

}  // namespace zorbel::ui
