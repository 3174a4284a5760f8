#pragma once
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <imgui.h>

namespace zorbel::ui {

// Every text size the screens use, in points; each is baked so text stays crisp.
inline constexpr std::array<float, 13> TEXT_SIZES{12, 13, 14, 15, 16, 17, 18, 20, 24, 26, 28, 30, 38};
// Size of ImGui's own widgets (tooltips) and of typed text.
inline constexpr float BODY_SIZE = 14;
inline constexpr float FIELD_SIZE = 18;

// "👤" (U+1F464) in the atlas. ImGui looks glyphs up in tables as long as the highest code point
// baked (6 bytes each, per font and size), so the glyph is kept at a control code point no text
// draws, and display_text maps the character to it. The symbol font carries it under the
// private-use FONT_PERSON_GLYPH (this ImGui build keeps characters in 16 bits), from where it moves
// after baking; without that font it is drawn into the atlas instead.
inline constexpr ImWchar PERSON_GLYPH = 0x0081;
inline constexpr ImWchar FONT_PERSON_GLYPH = 0xE464;

struct Fonts {
    std::array<ImFont*, TEXT_SIZES.size()> regular{};
    // The heavy Sniglet face. Not baked while no screen draws with it: each face costs start-up
    // time and memory for its glyphs and lookup tables. Null, so heavy_at gives the regular face.
    std::array<ImFont*, TEXT_SIZES.size()> heavy{};
    // Typed text of a masked field: its '*' is a dot.
    ImFont* masked = nullptr;
    float pixel_scale = 1.0f;
    bool has_sniglet = false;
    bool has_symbols = false;

    // The baked font nearest to this size (draw it at the exact size asked for).
    ImFont* at(float size) const;
    // The heavy face near this size, or the regular one when it wasn't baked.
    ImFont* heavy_at(float size) const;
};

// Fills the atlas with the launcher's fonts and builds it: Sniglet first, ImGui's default font
// and the symbol font merged behind it for characters Sniglet lacks. Without the Sniglet asset
// the default font stands in. `pixel_scale` is the monitor's content scale: glyphs are baked
// at that many pixels per point while sizes stay in points. Sets the atlas's default font.
// Returns false only when the atlas could not be built at all.
bool build_fonts(ImFontAtlas& atlas, Fonts& fonts, float pixel_scale = 1.0f);

// The fonts in an atlas of their own, built away from any ImGui context, so that a thread can
// bake them while the window opens; the context is then made with this atlas.
struct BakedFonts {
    std::unique_ptr<ImFontAtlas> atlas;
    Fonts fonts;
    bool built = false;
};
BakedFonts bake_fonts(float pixel_scale);

// Text ready for the atlas: characters the font can't index are mapped to their drawn stand-ins.
std::string display_text(std::string_view text);

}  // namespace zorbel::ui
