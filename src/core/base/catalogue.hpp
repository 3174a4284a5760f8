#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorbel {

struct GameInfo {
    const char* id;
    const char* name;
    const char* badge;
    const char* folder;
    const char* manifest_path;
    const char* news_path;
    const char* exe;
    const char* site_url;
    const char* updates_url;
    const char* banner_url;
    const char* genre;
    // Little-endian packed word: red lowest byte, then green, blue, and in_work in the highest byte.
    std::uint32_t accent_in_work;

    std::uint8_t accent_r() const { return accent_in_work & 0xff; }
    std::uint8_t accent_g() const { return (accent_in_work >> 8) & 0xff; }
    std::uint8_t accent_b() const { return (accent_in_work >> 16) & 0xff; }
    bool in_work() const { return ((accent_in_work >> 24) & 0xff) != 0; }
};

extern const std::array<GameInfo, 6> GAMES;

// The row with this id, or the main game ("orvak") when there is none.
const GameInfo& game_by_id(std::string_view id);
// Null when the id is not in the catalogue (for callers that must refuse unknown ids).
const GameInfo* find_game(std::string_view id);
std::vector<const GameInfo*> visible_games(bool hide_in_work);
std::string version_label(std::string_view id, std::string_view version);
std::optional<std::uint16_t> presence_port(std::string_view id);

inline constexpr std::uint16_t CONTROL_PORT = 47732;
inline constexpr std::uint16_t CHAT_PORT = 47740;

}  // namespace zorbel
