/*
 * Holds the fixed table of games and turns a game id into its row, its player-facing version text
 * and its presence port. Lookups by id compare exactly and scan the table in order; the references
 * and pointers they return point into that constant table, so callers never own or free them.
 * Version texts take their wording from the id, and for two of the games also from the leading
 * number of the version, which read_i64 parses strictly. The first row doubles as the fallback for
 * unknown ids, so row order matters.
 */
#include "core/base/catalogue.hpp"

#include <charconv>

#include "core/base/deployment.hpp"

namespace zorbel {
namespace {

namespace dep = deployment;

// Must match the shifts in GameInfo's accessors. For example (255, 209, 102, false) packs to
// 0x0066D1FF, and true would make the top byte 01.
constexpr std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool in_work) {
    return std::uint32_t{r} | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16) |
           (std::uint32_t{in_work ? 1u : 0u} << 24);
}

// Reads an optional sign followed by decimal digits only, as a signed 64-bit number.
std::optional<std::int64_t> read_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parsing with the sign attached keeps INT64_MIN readable.
    std::string digits = negative ? "-" : "";
    // The digits are appended without a plus sign, because from_chars accepts a leading '-' but
    // not '+'.
    digits += text;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits sets ec, so it yields none just as non-digits do.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Without a dot, find gives npos and substr returns the whole text.
std::string_view first_component(std::string_view version) { return version.substr(0, version.find('.')); }

std::string main_game_label(std::string_view version) {
    const std::string v(version);
    const auto major = read_i64(first_component(version));
    // An empty or non-numeric first part lands here too, so any text still gets a label.
    if (!major || *major < 2) return "Open Beta " + v;
    if (*major >= 10) return "Prototype " + v;

    // Player-facing numbers run one behind the build numbers; trailing ".0"s beyond two parts go.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    while (parts.size() >= 3 && parts.back() == "0") parts.pop_back();
    std::string out = "Version " + std::to_string(*major - 1);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        out += '.';
        out += parts[i];
    }
    return out;
}

}  // namespace

// "orvak" must stay first, since game_by_id falls back to GAMES[0].
const std::array<GameInfo, 6> GAMES = {{
    {"orvak", "Zorbel Orvak", "FREE TO PLAY", "game", "/launcher/latest.json", "/launcher/news.json",
     "ZorbelOrvak.exe", dep::ORVAK_SITE, dep::ORVAK_UPDATES, dep::ORVAK_BANNER, dep::ORVAK_GENRE,
     pack(255, 209, 102, false)},
    {"drenn", "Zorbel Drenn", "PUBLIC TEST", "drenn", "/launcher/drenn.json", "/launcher/drenn_news.json",
     "ZorbelDrenn.exe", dep::DRENN_SITE, dep::DRENN_UPDATES, dep::DRENN_BANNER, dep::DRENN_GENRE,
     pack(224, 138, 60, true)},
    {"sulvo", "Zorbel Sulvo", "OPEN BETA", "sulvo", "/launcher/sulvo.json", "/launcher/sulvo_news.json",
     "ZorbelSulvo.exe", dep::SULVO_SITE, dep::SULVO_UPDATES, dep::SULVO_BANNER, dep::SULVO_GENRE,
     pack(216, 220, 228, true)},
    {"kettram", "Zorbel Kettram", "EARLY TEST", "kettram", "/launcher/kettram.json", "/launcher/kettram_news.json",
     "ZorbelKettram.exe", dep::KETTRAM_SITE, dep::KETTRAM_UPDATES, dep::KETTRAM_BANNER, dep::KETTRAM_GENRE,
     pack(255, 107, 94, true)},
    {"plix", "Zorbel Plix", "NEW", "plix", "/launcher/plix.json", "/launcher/plix_news.json", "ZorbelPlix.exe",
     dep::PLIX_SITE, dep::PLIX_UPDATES, dep::PLIX_BANNER, dep::PLIX_GENRE, pack(60, 210, 255, false)},
    {"movarr", "Zorbel Movarr", "EARLY TEST", "movarr", "/launcher/movarr.json", "/launcher/movarr_news.json",
     "ZorbelMovarr.exe", dep::MOVARR_SITE, dep::MOVARR_UPDATES, dep::MOVARR_BANNER, dep::MOVARR_GENRE,
     pack(255, 138, 61, true)},
}};

const GameInfo* find_game(std::string_view id) {
    for (const GameInfo& g : GAMES) {
        if (id == g.id) return &g;
    }
    return nullptr;
}

const GameInfo& game_by_id(std::string_view id) {
    const GameInfo* g = find_game(id);
    return g ? *g : GAMES[0];
}

// Keeps table order; with hide_in_work set, only the rows packed with false remain, "orvak" and
// "plix".
std::vector<const GameInfo*> visible_games(bool hide_in_work) {
    std::vector<const GameInfo*> out;
    for (const GameInfo& g : GAMES) {
        if (!hide_in_work || !g.in_work()) out.push_back(&g);
    }
    return out;
}

std::string version_label(std::string_view id, std::string_view version) {
    const std::string v(version);
    if (id == "sulvo") return "Open beta " + v;
    if (id == "kettram" || id == "movarr") return "Early test " + v;
    if (id == "plix") return "Version " + v;
    if (id == "drenn") {
        const auto major = read_i64(first_component(version));
        // Unlike the main game, the build number is shown unshifted: "10.1" gives "Prototype
        // 10.1", and "9.4" or an unreadable number gives "Open Beta".
        return (major && *major >= 10 ? "Prototype " : "Open Beta ") + v;
    }
    // Reached by "orvak" and by unknown ids, matching the fallback of game_by_id.
    return main_game_label(version);
}

// None for "drenn" as well as for unknown ids. 47732 is skipped because CONTROL_PORT uses it.
std::optional<std::uint16_t> presence_port(std::string_view id) {
    if (id == "orvak") return 47731;
    if (id == "sulvo") return 47733;
    if (id == "kettram") return 47734;
    if (id == "plix") return 47735;
    if (id == "movarr") return 47736;
    return std::nullopt;
}

}  // namespace zorbel
