#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/catalogue.hpp"
#include "ui/kit.hpp"

namespace zorbel::ui {

// What the game switcher draws from; the caller copies it out of the application state.
struct SwitcherView {
    std::vector<const GameInfo*> games;  // visible games, catalogue order
    std::string selected;                // selected game id
    bool busy = false;                   // a download or installation runs: switching is blocked
    const std::map<std::string, std::uint64_t>* player_counts = nullptr;  // players in game per id
    bool open = false;                   // the list is shown
    float title_end = 0;                 // e: 12 points right of the title's end
    float links_left = 0;                // left edge of the first top link
};

struct SwitcherButtonResult {
    float e = 0;              // where the next item goes: e + 48 after a button, else e
    bool toggle = false;      // flip the list's open flag and close the settings panel
    bool force_closed = false;  // fewer than two games: the list's open flag must be false
};

// The chevron button next to the title, then the player count of the selected game.
SwitcherButtonResult draw_switcher_button(const SwitcherView& view);

struct SwitcherListResult {
    std::optional<std::string> picked;  // select this game
    bool close = false;                 // the list closes (after a pick or an outside click)
};

// The open list, drawn above the rest of the window.
SwitcherListResult draw_switcher_list(const SwitcherView& view);

// "1 player in-game", "3 players in-game".
std::string players_in_game_text(std::uint64_t n);
// "genre · badge" with the badge in lower case, then " · 4 in-game" when players are in game.
std::string switcher_row_detail(const GameInfo& game, std::optional<std::uint64_t> players);
// Height of the list box for these games.
float switcher_list_height(const std::vector<const GameInfo*>& games);

}  // namespace zorbel::ui
