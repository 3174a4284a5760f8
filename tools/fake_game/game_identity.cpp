/*
 * Reads the game's identity from a JSON file beside the program and maps known ids to their
 * presence ports.
 */
#include "game_identity.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace fake_game {

GameIdentity read_identity(const std::filesystem::path& exe_dir) {
    GameIdentity g;
    std::ifstream in(exe_dir / "fake_game.json", std::ios::binary);
    if (!in) return g;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad JSON gives a discarded value, which the object test below
    // turns into the defaults.
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) return g;
    // Each field stands alone: a missing or non-string "version" keeps "0" while a valid "name" is
    // still used.
    auto text_of = [&](const char* key, std::string& out) {
        if (doc.contains(key) && doc[key].is_string()) out = doc[key].get<std::string>();
    };
    text_of("game", g.id);
    text_of("name", g.name);
    text_of("version", g.version);
    return g;
}

std::optional<int> presence_port(const std::string& id) {
    static const std::map<std::string, int> ports = {
        {"orvak", 47731}, {"sulvo", 47733}, {"kettram", 47734}, {"plix", 47735}, {"movarr", 47736}};
    auto it = ports.find(id);
    if (it == ports.end()) return std::nullopt;
    return it->second;
}

}  // namespace fake_game
