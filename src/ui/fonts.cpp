#include "ui/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <imgui_freetype.h>

#include "core/base/assets.hpp"

namespace zorbel::ui {

namespace {

// Every character the launcher's texts use: Latin with accents, typographic punctuation
// ("·", "…", "—"), arrows ("→"), "⚙" and "✔", and the replacement character.
const ImWchar TEXT_RANGES[] = {
    0x0020, 0x007E,  // Basic Latin
    0x00A0, 0x00FF,  // Latin-1 (·, ×, accented letters); its controls before it hold moved glyphs
    0x0100, 0x017F,  // Latin Extended-A
    0x2000, 0x206F,  // General Punctuation (…, —, quotes)
    0x20A0, 0x20CF,  // Currency symbols
    0x2190, 0x21FF,  // Arrows (→)
    0x2212, 0x2212,  // Minus sign
    0x2600, 0x26FF,  // Miscellaneous Symbols (⚙)
    0x2700, 0x27BF,  // Dingbats (✔)
    0xE464, 0xE464,  // the person glyph (FONT_PERSON_GLYPH, moved to PERSON_GLYPH after baking)
    0xFFFD, 0xFFFD,  // Replacement character (moved to REPLACEMENT_GLYPH after baking)
    0,
};
// Where the replacement character lives in the atlas, below the ranges' top (see PERSON_GLYPH).
constexpr ImWchar REPLACEMENT_GLYPH = 0x0080;
const ImWchar MASKED_RANGES[] = {0x0020, 0x0020, 0};

struct PendingGlyph {
    int rect = -1;
    int width = 0;
    int height = 0;
    enum Kind { Person, Dot } kind = Person;
};

ImFont* add_face(ImFontAtlas& atlas, std::span<const std::uint8_t> data, float px, bool merge, const ImWchar* ranges) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;  // compiled-in bytes
    cfg.MergeMode = merge;
    cfg.SizePixels = px;
    cfg.GlyphRanges = ranges;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    // ImGui only reads the data; its API just isn't const.
    void* bytes = const_cast<std::uint8_t*>(data.data());
    return atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(data.size()), px, &cfg, ranges);
}

ImFont* add_default(ImFontAtlas& atlas, float px, bool merge, const ImWchar* ranges) {
    ImFontConfig cfg;
    cfg.MergeMode = merge;
    cfg.SizePixels = px;
    cfg.GlyphRanges = ranges;
    return atlas.AddFontDefault(&cfg);
}

// Coverage of a pixel by the person figure (head and shoulders), sampled 4 × 4.
float person_coverage(int px, int py, int w, int h) {
    const float cx = w * 0.5f;
    const float head_y = h * 0.30f, head_r = h * 0.21f;
    const float body_y = h * 1.0f, body_rx = w * 0.46f, body_ry = h * 0.44f;
    int inside = 0;
    for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
            const float x = px + (sx + 0.5f) / 4.0f, y = py + (sy + 0.5f) / 4.0f;
            const float dx = x - cx, dy = y - head_y;
            const bool in_head = dx * dx + dy * dy <= head_r * head_r;
            const float ex = (x - cx) / body_rx, ey = (y - body_y) / body_ry;
            const bool in_body = y <= body_y && ex * ex + ey * ey <= 1.0f;
            if (in_head || in_body) ++inside;
        }
    }
    return inside / 16.0f;
}

float dot_coverage(int px, int py, int w, int h) {
    const float cx = w * 0.5f, cy = h * 0.5f, r = std::min(w, h) * 0.5f;
    int inside = 0;
    for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
            const float dx = px + (sx + 0.5f) / 4.0f - cx, dy = py + (sy + 0.5f) / 4.0f - cy;
            if (dx * dx + dy * dy <= r * r) ++inside;
        }
    }
    return inside / 16.0f;
}

void paint_glyph(ImFontAtlas& atlas, const PendingGlyph& g) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(g.rect);
    if (!r->IsPacked()) return;
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
            const float c = g.kind == PendingGlyph::Person ? person_coverage(x, y, g.width, g.height)
                                                           : dot_coverage(x, y, g.width, g.height);
            const auto alpha = static_cast<unsigned char>(std::lround(c * 255.0f));
            const int at = (r->Y + y) * atlas.TexWidth + (r->X + x);
            if (atlas.TexPixelsAlpha8) atlas.TexPixelsAlpha8[at] = alpha;
            if (atlas.TexPixelsRGBA32) atlas.TexPixelsRGBA32[at] = IM_COL32(255, 255, 255, alpha);
        }
    }
}

PendingGlyph add_person_glyph(ImFontAtlas& atlas, ImFont* font, float px) {
    PendingGlyph g;
    g.width = std::max(4, static_cast<int>(std::lround(px * 0.78f)));
    g.height = std::max(4, static_cast<int>(std::lround(px * 0.74f)));
    // Sits on the baseline of a line whose height is the font size.
    g.rect = atlas.AddCustomRectFontGlyph(font, PERSON_GLYPH, g.width, g.height, g.width + px * 0.12f,
                                          ImVec2(px * 0.04f, px * 0.80f - g.height));
    return g;
}

std::size_t nearest_index(float size) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < TEXT_SIZES.size(); ++i) {
        if (std::fabs(TEXT_SIZES[i] - size) < std::fabs(TEXT_SIZES[best] - size)) best = i;
    }
    return best;
}

}  // namespace

ImFont* Fonts::at(float size) const { return regular[nearest_index(size)]; }

ImFont* Fonts::heavy_at(float size) const {
    const std::size_t i = nearest_index(size);
    return heavy[i] ? heavy[i] : regular[i];
}

namespace {

// Moves the glyphs baked at high code points down to their atlas code points, so each font's
// lookup tables end at the texts' ranges instead of at U+FFFD. A character without a glyph is
// drawn as the replacement character, as before.
void move_high_glyphs(ImFontAtlas& atlas) {
    for (ImFont* font : atlas.Fonts) {
        bool moved = false;
        for (ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Codepoint == FONT_PERSON_GLYPH) glyph.Codepoint = PERSON_GLYPH;
            else if (glyph.Codepoint == IM_UNICODE_CODEPOINT_INVALID) glyph.Codepoint = REPLACEMENT_GLYPH;
            else continue;
            moved = true;
        }
        if (!moved) continue;
        font->FallbackChar = REPLACEMENT_GLYPH;  // kept when the font has it, else '?' as ImGui picks
        font->BuildLookupTable();
    }
}

// Adds every font to the atlas and builds it. With `draw_person` the person glyph is painted
// into the atlas rather than taken from the symbol font.
bool build_once(ImFontAtlas& atlas, Fonts& fonts, float pixel_scale, bool draw_person) {
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    fonts = Fonts{};
    fonts.pixel_scale = pixel_scale;

    const auto sniglet = asset("sniglet.ttf");
    const auto symbols = asset("symbols.ttf");
    fonts.has_sniglet = !sniglet.empty();
    fonts.has_symbols = !symbols.empty();
    std::vector<PendingGlyph> glyphs;

    auto add_family = [&](std::span<const std::uint8_t> first, float px) {
        ImFont* font = first.empty() ? add_default(atlas, px, false, TEXT_RANGES)
                                     : add_face(atlas, first, px, false, TEXT_RANGES);
        if (!font) return font;
        if (!first.empty()) add_default(atlas, px, true, TEXT_RANGES);
        if (!symbols.empty()) add_face(atlas, symbols, px, true, TEXT_RANGES);
        if (draw_person) glyphs.push_back(add_person_glyph(atlas, font, px));
        return font;
    };

    for (std::size_t i = 0; i < TEXT_SIZES.size(); ++i) {
        const float px = TEXT_SIZES[i] * pixel_scale;
        fonts.regular[i] = add_family(sniglet, px);
    }
    const float px = FIELD_SIZE * pixel_scale;
    fonts.masked = sniglet.empty() ? add_default(atlas, px, false, MASKED_RANGES)
                                   : add_face(atlas, sniglet, px, false, MASKED_RANGES);
    if (fonts.masked) {
        PendingGlyph dot;
        dot.kind = PendingGlyph::Dot;
        dot.width = dot.height = std::max(3, static_cast<int>(std::lround(px * 0.36f)));
        dot.rect = atlas.AddCustomRectFontGlyph(fonts.masked, '*', dot.width, dot.height, dot.width + px * 0.16f,
                                                ImVec2(px * 0.08f, px * 0.62f - dot.height));
        glyphs.push_back(dot);
    }
    if (!atlas.Build()) return false;
    for (const PendingGlyph& g : glyphs) paint_glyph(atlas, g);
    move_high_glyphs(atlas);
    return true;
}

bool build_default_only(ImFontAtlas& atlas, Fonts& fonts, float pixel_scale) {
    atlas.Clear();
    fonts = Fonts{};
    fonts.pixel_scale = pixel_scale;
    for (std::size_t i = 0; i < TEXT_SIZES.size(); ++i) {
        fonts.regular[i] = add_default(atlas, TEXT_SIZES[i] * pixel_scale, false, TEXT_RANGES);
    }
    fonts.masked = fonts.at(FIELD_SIZE);
    return atlas.Build();
}

bool has_person(const Fonts& fonts) {
    return std::ranges::all_of(fonts.regular, [](const ImFont* f) { return f && f->FindGlyphNoFallback(PERSON_GLYPH); });
}

}  // namespace

bool build_fonts(ImFontAtlas& atlas, Fonts& fonts, float pixel_scale) {
    if (!(pixel_scale > 0)) pixel_scale = 1.0f;
    bool built = build_once(atlas, fonts, pixel_scale, false);
    if (built && !has_person(fonts)) built = build_once(atlas, fonts, pixel_scale, true);
    // A broken font file must not leave the launcher without text: fall back to the default.
    if (!built && !build_default_only(atlas, fonts, pixel_scale)) return false;

    // Sizes are in points: a font baked at more pixels per point is drawn scaled back.
    for (ImFont* f : atlas.Fonts) f->Scale = 1.0f / pixel_scale;
    ImGuiIO* io = ImGui::GetCurrentContext() ? &ImGui::GetIO() : nullptr;
    if (io && io->Fonts == &atlas) io->FontDefault = fonts.at(BODY_SIZE);
    // ImGui keeps a copy of each font file for every size it was added at; once baked they are not
    // read again (a new bake adds them afresh).
    atlas.ClearInputData();
    return true;
}

BakedFonts bake_fonts(float pixel_scale) {
    BakedFonts baked;
    baked.atlas = std::make_unique<ImFontAtlas>();
    baked.built = build_fonts(*baked.atlas, baked.fonts, pixel_scale);
    return baked;
}

std::string display_text(std::string_view text) {
    static constexpr std::string_view PERSON = "\xF0\x9F\x91\xA4";  // U+1F464
    static constexpr std::string_view STAND_IN = "\xC2\x81";          // PERSON_GLYPH
    static_assert(PERSON_GLYPH == 0x81);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(PERSON); at != std::string_view::npos; at = text.find(PERSON, from)) {
        out.append(text.substr(from, at - from)).append(STAND_IN);
        from = at + PERSON.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace zorbel::ui
