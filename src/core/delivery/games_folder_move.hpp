#pragma once
// The disk side of moving the games to another games folder, made safe against a crash: a record
// of the move in progress lets the next start undo it (the setting still names the old folder) or
// finish it (the setting names the new one), so a game is never left where the setting does not
// look, and never half copied.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app/messages.hpp"
#include "core/base/settings.hpp"

namespace zorbel {

struct MoveRecord {
    std::filesystem::path from_root;
    std::filesystem::path to_root;
    std::string chosen_text;           // the "install_dir" value that completes the move
    std::vector<std::string> folders;  // game folders whose move has begun, in order
};

// launcher data folder + "games_move.cfg".
std::filesystem::path move_record_path();
// Written whole and flushed before the step it announces.
void write_move_record(const MoveRecord& record);
std::optional<MoveRecord> read_move_record();
void clear_move_record();

// Moves one game folder to `to` (missing or empty): a rename on one file system; otherwise a copy
// into a staging sibling, flushed and then renamed into place, with the old folder left as it is.
OpResult move_game_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts every game of the record back in its old folder: a renamed game is renamed back, a copy
// (whole or partial) is removed. Errors are ignored.
void undo_move(const MoveRecord& record);
// Once the setting names the new folder: removes the old folders of the copied games. Each is
// renamed away first, so an interrupted removal never leaves half a game under a game's name.
void drop_old_copies(const MoveRecord& record);

// Start-up, before the games are looked at: finishes or undoes a move that a crash interrupted,
// by whether "install_dir" in `settings` already names the new folder.
void finish_interrupted_move(const IniFile& settings);

}  // namespace zorbel
