#pragma once
#include <filesystem>
#include <string_view>

namespace zorbel {

// The folder that holds one subfolder per game: the chosen games folder + "ZorbelGames", or the
// launcher data folder when none is chosen. Reads the choice under the games-folder lock.
std::filesystem::path install_root();

// Stores the chosen games folder (the parent of "ZorbelGames"). Trimmed; an empty or relative
// text means "none chosen". The only writer of the choice.
void set_install_root(std::string_view chosen);

// install_root() + the game's catalogue folder; unknown ids fall back to the main game.
std::filesystem::path game_install_dir(std::string_view game_id);

// launcher data folder + "zorbelchat".
std::filesystem::path chat_install_dir();

}  // namespace zorbel
