/*
 * Moves game folders between two roots, with an ini file on disk as the memory of what has begun.
 * change_install_folder writes that record before each folder moves, saves the setting, then drops
 * the old copies and clears the record. After a crash, finish_interrupted_move reads the record
 * and either drops or undoes. Both directions work from what is on disk, since the record does not
 * say whether a game was renamed or copied.
 */
#include "core/delivery/games_folder_move.hpp"

#include "core/base/posix_file.hpp"
#include "core/base/utf8_text.hpp"
#include "core/delivery/games_folder.hpp"
#include "core/delivery/install.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

bool non_empty_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !fs::is_empty(p, ec) && !ec;
}

// Looks at the name itself, so a link whose target is gone still counts as existing.
bool exists_at_all(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

fs::path move_record_path() { return launcher_data_dir() / "games_move.cfg"; }

void write_move_record(const MoveRecord& record) {
    IniFile file;
    file.path = move_record_path();
    file.set_str("move", "from", path_to_utf8(record.from_root));
    file.set_str("move", "to", path_to_utf8(record.to_root));
    file.set_str("move", "chosen", record.chosen_text);
    for (std::size_t i = 0; i < record.folders.size(); ++i)
        file.set_str("games", std::to_string(i), record.folders[i]);
    file.save();  // written beside, flushed, renamed, and the folder flushed
}

std::optional<MoveRecord> read_move_record() {
    if (!exists_at_all(move_record_path())) return std::nullopt;
    const IniFile file = IniFile::load(move_record_path());
    MoveRecord record;
    record.from_root = path_from_utf8(file.get_str("move", "from", ""));
    record.to_root = path_from_utf8(file.get_str("move", "to", ""));
    record.chosen_text = file.get_str("move", "chosen", "");
    // Keys run "0", "1", "2" without gaps, as write_move_record numbers them; the first missing or
    // empty one ends the list.
    for (std::size_t i = 0;; ++i) {
        std::string folder = file.get_str("games", std::to_string(i), "");
        if (folder.empty()) break;
        record.folders.push_back(std::move(folder));
    }
    return record;
}

void clear_move_record() {
    std::error_code ec;
    if (fs::remove(move_record_path(), ec)) sync_parent(move_record_path());
}

OpResult move_game_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) {
        sync_parent(to);
        sync_parent(from);
        return OpResult::success();
    }
    // Another file system: the copy only takes the game's name once it is whole and on the disk.
    const fs::path staging = staging_dir_for(to);
    // copy_tree merges into an existing folder, so leftovers of an earlier copy would end up in
    // the game.
    fs::remove_all(staging, ec);
    OpResult copied = copy_tree(from, staging);
    if (copied.ok() && !sync_tree(staging)) copied = OpResult::failure("the copy could not be flushed");
    if (copied.ok()) {
        fs::rename(staging, to, ec);
        if (ec) copied = OpResult::failure(ec.message());
    }
    if (!copied.ok()) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return copied;
    }
    sync_parent(to);
    return OpResult::success();
}

void undo_move(const MoveRecord& record) {
    std::error_code ec;
    for (auto it = record.folders.rbegin(); it != record.folders.rend(); ++it) {
        const fs::path from = record.from_root / *it, to = record.to_root / *it;
        fs::remove_all(staging_dir_for(to), ec);
        // Tested before anything is deleted: a renamed game has left its old folder, so its only
        // copy is at the new place and must go back.
        if (non_empty_folder(from)) {
            // Copied (or never moved): the old folder is whole, whatever is at the new place is ours.
            fs::remove_all(to, ec);
        } else if (exists_at_all(to)) {
            fs::remove(from, ec);  // an empty folder at most
            fs::rename(to, from, ec);
            if (!ec) sync_parent(from);
        }
        sync_parent(to);
    }
}

void drop_old_copies(const MoveRecord& record) {
    for (const std::string& folder : record.folders) {
        const fs::path from = record.from_root / folder, to = record.to_root / folder;
        std::error_code ec;
        fs::remove_all(removal_dir_for(from), ec);  // an earlier removal that was cut short
        // A renamed game has no old folder to drop, and an old folder stays while the new one is
        // empty or missing.
        if (exists_at_all(from) && non_empty_folder(to)) remove_game_folder(from);
    }
}

// For a move from the default folder to "/x", a saved "/x" means drop and a still empty setting
// means undo.
void finish_interrupted_move(const IniFile& settings) {
    const std::optional<MoveRecord> record = read_move_record();
    if (!record) return;
    if (!record->from_root.empty() && !record->to_root.empty()) {
        if (settings.get_str("launcher", "install_dir", "") == record->chosen_text)
            drop_old_copies(*record);
        else
            undo_move(*record);
    }
    // Cleared last, so a crash during the repair leaves the record for the next start to repeat
    // it.
    clear_move_record();
}

}  // namespace zorbel
