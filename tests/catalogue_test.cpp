/*
 * Checks the table of games and the functions that read it: version_label turns an id and a
 * version into the text for the player, visible_games filters the rows, game_by_id and find_game
 * look one up, and presence_port gives its port. The tests call these directly and share no state.
 * The expected lists also fix the order of the rows, so adding, removing or moving a game means
 * changing them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/catalogue.hpp"

namespace zorbel {
namespace {

std::vector<std::string> ids(const std::vector<const GameInfo*>& games) {
    std::vector<std::string> out;
    for (const GameInfo* g : games) out.push_back(g->id);
    return out;
}

TEST(Catalogue, VersionLabels) {
    struct Case {
        const char* id;
        const char* version;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"orvak", "3.2.1", "Version 2.2.1"},
        {"orvak", "3.0.0", "Version 2.0"},
        {"orvak", "4.0.0.0", "Version 3.0"},
        {"orvak", "2.10.0", "Version 1.10"},
        {"orvak", "1.9.3", "Open Beta 1.9.3"},
        {"orvak", "12.1", "Prototype 12.1"},
        {"orvak", "beta", "Open Beta beta"},
        {"orvak", "5.0.0", "Version 4.0"},
        {"orvak", "0.9", "Open Beta 0.9"},
        {"orvak", "", "Open Beta "},
        {"orvak", "3.1.00", "Version 2.1.00"},  // only a single "0" is dropped
        {"orvak", "3.0.1.0", "Version 2.0.1"},
        {"orvak", "9", "Version 8"},
        {"orvak", "2", "Version 1"},
        {"orvak", "+3.5", "Version 2.5"},
        {"orvak", "-3.5", "Open Beta -3.5"},
        {"orvak", "3a.0", "Open Beta 3a.0"},
        {"orvak", "99999999999999999999.1", "Open Beta 99999999999999999999.1"},  // beyond 64 bits
        {"orvak", ".5", "Open Beta .5"},
        {"unknown", "3.0.0", "Version 2.0"},  // unknown ids follow the main game's rule
        {"drenn", "9.9", "Open Beta 9.9"},
        {"drenn", "10.0", "Prototype 10.0"},
        {"drenn", "3.0.0", "Open Beta 3.0.0"},
        {"drenn", "x", "Open Beta x"},
        {"sulvo", "3.0.0", "Open beta 3.0.0"},
        {"kettram", "3.0.0", "Early test 3.0.0"},
        {"movarr", "0.1", "Early test 0.1"},
        {"plix", "3.0.0", "Version 3.0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_label(c.id, c.version), c.label) << c.id << " " << c.version;
    }
}

// The argument true leaves out the games in work, so orvak and plix remain, the two rows with
// in_work false further down.
TEST(Catalogue, VisibleGamesFollowTheInWorkFlag) {
    EXPECT_EQ(ids(visible_games(true)), (std::vector<std::string>{"orvak", "plix"}));
    EXPECT_EQ(ids(visible_games(false)),
              (std::vector<std::string>{"orvak", "drenn", "sulvo", "kettram", "plix", "movarr"}));
}

// Ids match exactly, including case and spaces. For an unknown id game_by_id gives orvak's row,
// while find_game gives null and so tells the two situations apart.
TEST(Catalogue, LookupByIdFallsBackToTheMainGame) {
    struct Case {
        const char* id;
        const char* expected;
        bool known;
    };
    const std::vector<Case> cases = {
        {"plix", "plix", true},  {"movarr", "movarr", true}, {"drenn", "drenn", true},
        {"", "orvak", false},    {"ORVAK", "orvak", false},  {"plix ", "orvak", false},
        {"nope", "orvak", false},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(game_by_id(c.id).id, c.expected) << c.id;
        EXPECT_EQ(find_game(c.id) != nullptr, c.known) << c.id;
    }
}

TEST(Catalogue, RowsCarryTheirOwnNamesPortsAndColours) {
    struct Case {
        const char* id;
        const char* folder;
        const char* manifest;
        std::optional<std::uint16_t> port;
        std::uint8_t r, g, b;
        bool in_work;
    };
    const std::vector<Case> cases = {
        {"orvak", "game", "/launcher/latest.json", 47731, 255, 209, 102, false},
        {"drenn", "drenn", "/launcher/drenn.json", std::nullopt, 224, 138, 60, true},
        {"sulvo", "sulvo", "/launcher/sulvo.json", 47733, 216, 220, 228, true},
        {"kettram", "kettram", "/launcher/kettram.json", 47734, 255, 107, 94, true},
        {"plix", "plix", "/launcher/plix.json", 47735, 60, 210, 255, false},
        {"movarr", "movarr", "/launcher/movarr.json", 47736, 255, 138, 61, true},
    };
    // Fatal, because the loop indexes GAMES by the position in cases.
    ASSERT_EQ(GAMES.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const GameInfo& g = GAMES[i];
        EXPECT_STREQ(g.id, c.id);
        EXPECT_STREQ(g.folder, c.folder);
        EXPECT_STREQ(g.manifest_path, c.manifest);
        EXPECT_EQ(presence_port(c.id), c.port) << c.id;
        EXPECT_EQ(g.accent_r(), c.r) << c.id;
        EXPECT_EQ(g.accent_g(), c.g) << c.id;
        EXPECT_EQ(g.accent_b(), c.b) << c.id;
        EXPECT_EQ(g.in_work(), c.in_work) << c.id;
        // The patch-notes page lives under the game's own web address.
        EXPECT_EQ(std::string(g.updates_url).rfind(g.site_url, 0), 0u) << c.id;
    }
    // Unlike game_by_id, there is no fallback: orvak's 47731 is not given for an unknown id.
    EXPECT_EQ(presence_port("nope"), std::nullopt);
}

}  // namespace
}  // namespace zorbel
