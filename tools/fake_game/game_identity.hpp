#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace fake_game {

// Who this copy of the fake game pretends to be, from "fake_game.json" beside the executable.
struct GameIdentity {
    std::string id = "unknown";
    std::string name = "Zorbel game";
    std::string version = "0";
};

// Missing or damaged files give the defaults; the game still runs.
GameIdentity read_identity(const std::filesystem::path& exe_dir);

// The loopback port a running game holds so the launcher can see it; none for "drenn" and unknown ids.
std::optional<int> presence_port(const std::string& id);

}  // namespace fake_game
