/*
 * Draws the chevron button beside the title with the selected game's player count, and the list it
 * opens. Both parts read one SwitcherView and change nothing in it: toggles, picks and close
 * requests go back in result structs for the caller to apply. The list groups the games into
 * sections, and its box height is worked out beforehand from the same steps the drawing loop
 * takes. The button's rectangle is shared with the list's outside-click test, so the two agree on
 * what counts as the button.
 */
#include "ui/game_switcher.hpp"

#include <array>

#include <imgui_internal.h>

namespace zorbel::ui {

namespace {

constexpr Rgba LIST_FILL{7, 9, 14, 255};
// Colours written this way carry their alpha already multiplied in, so 36, 36, 36, 36 is a faint
// white; plain colours with an alpha go through from_unmultiplied.
constexpr Rgba LIST_OUTLINE{36, 36, 36, 36};
constexpr Rgba SECTION_LINE{26, 26, 26, 26};
constexpr Rgba SECTION_HEADER{150, 150, 150, 150};
constexpr Rgba ROW_HOVER{12, 12, 12, 12};
constexpr Rgba ROW_DETAIL{170, 170, 170, 170};
constexpr Rgba COUNT_TEXT{215, 215, 215, 215};
constexpr Rgba NO_PLAYERS_DOT{90, 90, 90, 90};
constexpr float LIST_TOP = 72, LIST_LEFT = 24, LIST_RIGHT = 444;

// Must hold the circle drawn by draw_switcher_button: its centre is at e + 17 with radius 16, so
// it ends at e + 33, inside e + 34.
Box button_box(const SwitcherView& view) { return {26, 20, view.title_end + 34, 62}; }

// None means the count is unknown (no map, or no entry for the id), which differs from a known 0:
// unknown draws no count, 0 draws one with a grey dot.
std::optional<std::uint64_t> players_of(const SwitcherView& view, const std::string& id) {
    if (!view.player_counts) return std::nullopt;
    auto it = view.player_counts->find(id);
    if (it == view.player_counts->end()) return std::nullopt;
    return it->second;
}

struct Section {
    const char* header;
    std::vector<const GameInfo*> games;
};

// Splits the games by in_work() and keeps their given order within a section. A section without
// games is dropped, so it gets neither header nor height.
std::vector<Section> sections_of(const std::vector<const GameInfo*>& games) {
    std::array<Section, 2> all{Section{"FREE TO PLAY", {}}, Section{"PUBLIC TESTS AND BETAS", {}}};
    for (const GameInfo* g : games) all[g->in_work() ? 1 : 0].games.push_back(g);
    std::vector<Section> shown;
    for (auto& s : all) {
        if (!s.games.empty()) shown.push_back(std::move(s));
    }
    return shown;
}

void draw_player_count(const SwitcherView& view, float e) {
    const auto n = players_of(view, view.selected);
    if (!n) return;
    const std::string text = players_in_game_text(*n);
    const float width = text_size(text, 16).x;
    // The dot and its gap take 16 points before the text. With e = 400, a text 120 wide and
    // links_left = 600, 536 <= 588 keeps the count beside the title; otherwise it drops to a line
    // of its own below.
    const ImVec2 at = e + width + 16 <= view.links_left - 12 ? ImVec2(e, 45) : ImVec2(34, 74);
    fill_circle(ImVec2(at.x + 5, at.y), 4.5f, *n > 0 ? palette::ONLINE_DOT : NO_PLAYERS_DOT);
    draw_text(ImVec2(at.x + 16, at.y), text, 16, COUNT_TEXT, Anchor::LeftCentre);
}

// Whether a finished click of any pointer button landed outside both rectangles in this frame.
bool clicked_outside(Box a, Box b) {
    for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) {
        // A release that ends a drag is no click. The threshold test still works in the release
        // frame, when the button is already up.
        if (!ImGui::IsMouseReleased(button) || ImGui::IsMouseDragPastThreshold(button)) continue;
        const ImVec2 p = ImGui::GetIO().MousePos;
        if (!a.contains(p) && !b.contains(p)) return true;
    }
    return false;
}

}  // namespace

std::string players_in_game_text(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " player" : " players") + " in-game";
}

std::string switcher_row_detail(const GameInfo& game, std::optional<std::uint64_t> players) {
    std::string badge = game.badge;
    for (char& c : badge) {
        // Lowers ASCII letters only, so the bytes of UTF-8 characters pass through unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string text = std::string(game.genre) + " \u00b7 " + badge;
    if (players && *players > 0) text += " \u00b7 " + std::to_string(*players) + " in-game";
    return text;
}

float switcher_list_height(const std::vector<const GameInfo*>& games) {
    // Must match the steps of draw_switcher_list: 10 above and 10 below, 30 per header, 64 per
    // row. Two sections with three games give 20 + 60 + 192 = 272.
    return 20.0f + 30.0f * static_cast<float>(sections_of(games).size()) + 64.0f * static_cast<float>(games.size());
}

SwitcherButtonResult draw_switcher_button(const SwitcherView& view) {
    SwitcherButtonResult result;
    result.e = view.title_end;
    if (view.games.size() < 2) {
        result.force_closed = true;
        draw_player_count(view, result.e);
        return result;
    }

    const float e = view.title_end;
    // While busy the button senses hover only: it can't be clicked, but still shows why in its
    // tooltip.
    const Interaction r = interact(button_box(view), view.busy ? Sense::Hover : Sense::Click);
    const ImVec2 centre(e + 17, 45);
    if (r.hovered || r.focused || view.open) {
        fill_circle(centre, 16, from_unmultiplied(255, 209, 102, 40));
        outline_circle(centre, 16, 1.5f, palette::ACCENT);
    } else {
        fill_circle(centre, 16, Rgba{0, 0, 0, 60});
        outline_circle(centre, 16, 1.5f, from_unmultiplied(255, 209, 102, 150));
    }
    // y grows downwards: closed, the ends lie at 42 and the middle at 48, so the chevron points
    // down; open, the sign flips and it points up.
    const float d = view.open ? -3.0f : 3.0f;
    const std::array<ImVec2, 3> chevron{ImVec2(centre.x - 6, 45 - d), ImVec2(centre.x, 45 + d),
                                        ImVec2(centre.x + 6, 45 - d)};
    painter()->AddPolyline(chevron.data(), static_cast<int>(chevron.size()), to_imgui(palette::ACCENT),
                           ImDrawFlags_None, 2.2f);
    if (r.focused) focus_ring(centre, 16);

    if (view.busy) {
        hover_text(r, "Wait until the download is done to switch games");
    } else {
        if (r.hovered) pointing_hand();
        hover_text(r, "Switch game");
    }
    result.toggle = r.clicked;
    result.e = e + 48;
    draw_player_count(view, result.e);
    return result;
}

SwitcherListResult draw_switcher_list(const SwitcherView& view) {
    SwitcherListResult result;
    if (!view.open || view.games.size() < 2) return result;

    const std::vector<Section> sections = sections_of(view.games);
    const Box box{LIST_LEFT, LIST_TOP, LIST_RIGHT, LIST_TOP + switcher_list_height(view.games)};
    // The keyboard stays in the open list; the arrows walk its rows as Tab does.
    begin_layer("##game_list", true);
    // Registered before the rows, so they win the pointer over it while the gaps between them
    // still hide what lies beneath the list.
    interact(box, Sense::Cover);
    fill(box, LIST_FILL, 16);
    outline(box, 1.0f, LIST_OUTLINE, 16);

    float y = LIST_TOP + 10;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        if (s > 0) line(ImVec2(36, y), ImVec2(432, y), 1.0f, SECTION_LINE);
        draw_text(ImVec2(44, y + 16), sections[s].header, 13, SECTION_HEADER, Anchor::LeftCentre);
        y += 30;
        for (const GameInfo* game : sections[s].games) {
            const Box row{32, y, 436, y + 60};
            const bool selected = view.selected == game->id;
            // The selected row keeps its full colour while busy; picking it again does nothing, as
            // the check further down leaves it out.
            const bool enabled = !view.busy || selected;
            const Interaction r = interact(row, enabled ? Sense::Click : Sense::Hover);
            if (selected) {
                fill(row, from_unmultiplied(40, 34, 18, 235), 12);
                fill(Box{32, y, 36, y + 60}, palette::ACCENT, 12, CORNER_TOP_LEFT | CORNER_BOTTOM_LEFT);
            } else if ((r.hovered || r.focused) && !view.busy) {
                fill(row, ROW_HOVER, 12);
            }
            if (r.focused) focus_ring(row, 12);
            const Rgba name_colour = enabled ? Rgba{game->accent_r(), game->accent_g(), game->accent_b(), 255}
                                             : from_unmultiplied(game->accent_r(), game->accent_g(),
                                                                 game->accent_b(), 110);
            draw_text(ImVec2(48, y + 6), game->name, 24, name_colour);
            draw_text(ImVec2(48, y + 38), switcher_row_detail(*game, players_of(view, game->id)), 13, ROW_DETAIL);
            if (enabled && !selected) {
                if (r.hovered) pointing_hand();
                if (r.clicked) result.picked = game->id;
            }
            y += 64;
        }
    }

    // The switcher button is left out of the outside test: the release that opens the list lands
    // on it, and a later click there already toggles the list shut.
    if (result.picked || clicked_outside(box, button_box(view)) || escape_pressed()) result.close = true;
    return result;
}

}  // namespace zorbel::ui
