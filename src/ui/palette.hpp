#pragma once
#include <cstdint>

#include <imgui.h>

namespace zorbel::ui {

// A launcher colour: 8-bit RGBA with premultiplied alpha, the form every colour is written in.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The launcher's colours come premultiplied; Dear ImGui blends straight alpha. This is the
// one place that converts.
ImU32 to_imgui(Rgba premultiplied);
ImVec4 to_imgui_vec4(Rgba premultiplied);

// Premultiplies an unmultiplied colour the gamma-aware way: the colour channels are scaled by
// alpha in linear light and brought back to sRGB, so thin translucent tints stay visible.
Rgba from_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

namespace palette {
inline constexpr Rgba ACCENT{255, 209, 102, 255};
inline constexpr Rgba ACCENT_HOVERED{255, 218, 133, 255};
inline constexpr Rgba ACCENT_PRESSED{217, 178, 87, 255};
inline constexpr Rgba TEXT_ON_ACCENT{27, 16, 6, 255};
inline constexpr Rgba WINDOW_BG{11, 11, 13, 255};
inline constexpr Rgba PANEL_BG{16, 16, 21, 255};
inline constexpr Rgba PANEL_OUTLINE{40, 40, 40, 40};
inline constexpr float PANEL_OUTLINE_WIDTH = 1.0f;
inline constexpr Rgba FIELD_BG{24, 24, 29, 255};
inline constexpr Rgba TEXT{255, 255, 255, 255};
inline constexpr Rgba SOFT_TEXT{153, 153, 153, 153};
inline constexpr Rgba DIM_TEXT{90, 90, 90, 90};
inline constexpr Rgba ACCOUNT_ERROR{255, 138, 101, 255};
inline constexpr Rgba INSTALL_ERROR{255, 120, 110, 255};
inline constexpr Rgba ONLINE_DOT{76, 217, 100, 255};
inline constexpr Rgba MODAL_BACKDROP{0, 0, 0, 178};
inline constexpr Rgba ROW_HOVER{14, 14, 14, 14};

// Button looks.
inline constexpr Rgba PRIMARY_DISABLED_FILL{89, 84, 77, 255};
inline constexpr Rgba PRIMARY_DISABLED_TEXT{128, 128, 128, 128};
inline constexpr Rgba SECONDARY_FILL{0, 0, 0, 140};
inline constexpr Rgba SECONDARY_OUTLINE{31, 31, 31, 31};
inline constexpr Rgba CHECKBOX_OFF_OUTLINE{120, 120, 120, 120};

// Dialog frames.
inline constexpr Rgba ACCOUNT_DIALOG_BG{14, 14, 18, 255};
inline constexpr Rgba ACCOUNT_DIALOG_OUTLINE{178, 146, 71, 255};
}  // namespace palette

}  // namespace zorbel::ui
