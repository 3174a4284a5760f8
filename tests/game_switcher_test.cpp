// The game switcher: its button, its list and the player counts, clicked through a headless UI.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ui_driver.hpp"
#include "ui/game_switcher.hpp"

using namespace zorbel;
using namespace zorbel::ui;
using zorbel::test::UiDriver;

namespace {

GameInfo game(const char* id, const char* name, bool in_work) {
    GameInfo g{};
    g.id = id;
    g.name = name;
    g.badge = in_work ? "BETA" : "Free";
    g.genre = "Puzzle";
    g.accent_in_work = 0x00336699u | (in_work ? 0x01000000u : 0u);
    return g;
}

// Released games and games in testing, interleaved as a catalogue may list them.
const std::vector<GameInfo> GAMES_FIXTURE = {
    game("a", "Alpha", false), game("e", "Echo", true),  game("b", "Bravo", false),
    game("c", "Charlie", false), game("f", "Foxtrot", true), game("d", "Delta", false),
};

std::vector<const GameInfo*> pick(std::initializer_list<const char*> ids) {
    std::vector<const GameInfo*> out;
    for (const GameInfo& g : GAMES_FIXTURE) {
        for (const char* id : ids) {
            if (std::string(g.id) == id) out.push_back(&g);
        }
    }
    return out;
}

// Plays the main window's part: owns the flags and applies what the switcher returns.
struct SwitcherScreen {
    UiDriver ui;
    SwitcherView view;
    std::map<std::string, std::uint64_t> counts;
    bool settings_open = true;
    std::optional<std::string> picked;

    explicit SwitcherScreen(std::vector<const GameInfo*> games, std::string selected = "a") {
        view.games = std::move(games);
        view.selected = std::move(selected);
        view.player_counts = &counts;
        view.title_end = 300;  // button (26, 20)-(334, 62)
        view.links_left = 600;
        ui.scene = [this] {
            const SwitcherButtonResult b = draw_switcher_button(view);
            if (b.force_closed) view.open = false;
            if (b.toggle) {
                view.open = !view.open;
                settings_open = false;
            }
            const SwitcherListResult l = draw_switcher_list(view);
            if (l.picked) {
                picked = l.picked;
                view.selected = *l.picked;
            }
            if (l.close) view.open = false;
        };
    }
};

}  // namespace

TEST(GameSwitcher, ButtonOpensAndClosesTheList) {
    SwitcherScreen s(pick({"a", "b"}));
    s.ui.frame();
    s.ui.move_to(200, 40);  // over the title: the button covers it
    EXPECT_EQ(s.ui.cursor(), ImGuiMouseCursor_Hand);
    EXPECT_EQ(s.ui.tooltip(), "Switch game");
    s.ui.click(200, 40);
    EXPECT_TRUE(s.view.open);
    EXPECT_FALSE(s.settings_open);
    s.ui.click(317, 45);  // the chevron circle
    EXPECT_FALSE(s.view.open);
}

TEST(GameSwitcher, ListBoxSizeFollowsSectionsAndGames) {
    struct Case {
        const char* what;
        std::vector<const GameInfo*> games;
        float height;
    };
    const std::vector<Case> cases = {
        {"released games only", pick({"a", "b"}), 178},
        {"both sections", pick({"a", "b", "c", "d", "e", "f"}), 464},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(switcher_list_height(c.games), c.height) << c.what;
        SwitcherScreen s(c.games);
        s.view.open = true;
        s.ui.click(28, 72 + c.height - 2);  // inside the box, beside the rows
        EXPECT_TRUE(s.view.open) << c.what;
        EXPECT_FALSE(s.picked) << c.what;
        s.ui.click(28, 72 + c.height + 2);  // just below it
        EXPECT_FALSE(s.view.open) << c.what;
    }
}

TEST(GameSwitcher, PickingARowSelectsThatGame) {
    struct Case {
        const char* what;
        float y;
        std::optional<std::string> picked;
        bool open_after;
    };
    // Rows: "FREE TO PLAY" a, b, c, d from y 112 in steps of 64, then a line and
    // "PUBLIC TESTS AND BETAS" e, f from y 398.
    const std::vector<Case> cases = {
        {"another released game", 200, "b", false},
        {"first game in testing, after the separator", 428, "e", false},
        {"the selected row does nothing", 140, std::nullopt, true},
        {"a section header does nothing", 97, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SwitcherScreen s(pick({"a", "b", "c", "d", "e", "f"}));
        s.view.open = true;
        s.ui.click(200, c.y);
        EXPECT_EQ(s.picked, c.picked) << c.what;
        EXPECT_EQ(s.view.open, c.open_after) << c.what;
    }
}

TEST(GameSwitcher, ClickOutsideClosesWithAnyButton) {
    for (int button : {ImGuiMouseButton_Left, ImGuiMouseButton_Right}) {
        SwitcherScreen s(pick({"a", "b"}));
        s.view.open = true;
        s.ui.click(800, 400, button);
        EXPECT_FALSE(s.view.open) << button;
        EXPECT_FALSE(s.picked);
    }
}

// Keyboard alone: Tab reaches the button and Enter opens the list; the arrows walk its rows and
// Enter picks one; Escape closes the list without a pick.
TEST(GameSwitcher, KeyboardOpensWalksPicksAndEscapeCloses) {
    SwitcherScreen s(pick({"a", "b", "c"}));
    s.ui.frame();
    s.ui.key(ImGuiKey_Tab);
    s.ui.key(ImGuiKey_Enter);
    ASSERT_TRUE(s.view.open);
    s.ui.key(ImGuiKey_Escape);
    EXPECT_FALSE(s.view.open) << "Escape left the list open";
    EXPECT_FALSE(s.picked);

    s.ui.key(ImGuiKey_Tab);
    s.ui.key(ImGuiKey_Enter);
    ASSERT_TRUE(s.view.open);
    for (ImGuiKey k : {ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_DownArrow, ImGuiKey_UpArrow}) s.ui.key(k);
    s.ui.key(ImGuiKey_Enter);  // rows a, b, c: down to c, back up to b
    EXPECT_EQ(s.picked, std::optional<std::string>("b"));
    EXPECT_FALSE(s.view.open);
}

TEST(GameSwitcher, InertWhileBusy) {
    SwitcherScreen s(pick({"a", "b", "e"}));
    s.view.busy = true;
    s.ui.frame();
    s.ui.move_to(200, 40);
    EXPECT_EQ(s.ui.tooltip(), "Wait until the download is done to switch games");
    EXPECT_NE(s.ui.cursor(), ImGuiMouseCursor_Hand);
    s.ui.click(200, 40);
    EXPECT_FALSE(s.view.open);

    s.view.open = true;  // opened before the download started
    s.ui.move_to(200, 200);
    EXPECT_NE(s.ui.cursor(), ImGuiMouseCursor_Hand);
    s.ui.click(200, 200);
    EXPECT_FALSE(s.picked);
    EXPECT_TRUE(s.view.open);
}

TEST(GameSwitcher, OneVisibleGameHasNoButton) {
    SwitcherScreen s(pick({"a"}));
    s.view.open = true;
    s.ui.click(317, 45);
    EXPECT_FALSE(s.view.open);
    EXPECT_TRUE(s.settings_open);  // nothing was toggled
}

TEST(GameSwitcher, PlayerTexts) {
    struct Case {
        std::uint64_t n;
        const char* count;
    };
    for (const Case& c : {Case{0, "0 players in-game"}, Case{1, "1 player in-game"}, Case{3, "3 players in-game"}}) {
        EXPECT_EQ(players_in_game_text(c.n), c.count);
    }
    const GameInfo g = game("x", "X", false);
    struct Row {
        std::optional<std::uint64_t> players;
        const char* detail;
    };
    for (const Row& r : {Row{std::nullopt, "Puzzle \u00b7 free"}, Row{0, "Puzzle \u00b7 free"},
                         Row{4, "Puzzle \u00b7 free \u00b7 4 in-game"}}) {
        EXPECT_EQ(switcher_row_detail(g, r.players), r.detail);
    }
}
