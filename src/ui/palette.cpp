#include "ui/palette.hpp"

#include <algorithm>
#include <cmath>

namespace zorbel::ui {

namespace {

float linear_from_srgb(std::uint8_t v) {
    const float c = static_cast<float>(v) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

std::uint8_t srgb_from_linear(float l) {
    const float c = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::clamp(std::lround(c * 255.0f), 0L, 255L));
}

// Straight-alpha form of a premultiplied colour. A gamma-aware premultiplied colour can hold
// channels brighter than its alpha; raising alpha to the brightest channel keeps the hue and
// gives exactly the premultiplied result over a dark background, where the launcher draws.
ImVec4 straight(Rgba p) {
    const std::uint8_t cover = std::max({p.a, p.r, p.g, p.b});
    if (cover == 0) return ImVec4(0, 0, 0, 0);
    const float a = static_cast<float>(cover);
    return ImVec4(p.r / a, p.g / a, p.b / a, a / 255.0f);
}

}  // namespace

ImVec4 to_imgui_vec4(Rgba premultiplied) { return straight(premultiplied); }

ImU32 to_imgui(Rgba premultiplied) { return ImGui::ColorConvertFloat4ToU32(straight(premultiplied)); }

Rgba from_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (a == 255) return {r, g, b, 255};
    if (a == 0) return {};
    const float k = static_cast<float>(a) / 255.0f;
    return {srgb_from_linear(linear_from_srgb(r) * k), srgb_from_linear(linear_from_srgb(g) * k),
            srgb_from_linear(linear_from_srgb(b) * k), a};
}

}  // namespace zorbel::ui
