#include "core/delivery/games_folder.hpp"

#include <fstream>

#include "core/base/catalogue.hpp"
#include "core/base/posix_file.hpp"
#include "core/base/utf8_text.hpp"
#include "core/delivery/games_folder_move.hpp"
#include "core/delivery/install.hpp"
#include "core/delivery/install_root.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

constexpr const char* MSG_BLOCKED = "Close the game and wait for downloads to finish, then change the folder.";

// Resolves links and "..", so nesting tests compare where folders really are.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

bool same_or_inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool non_empty_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !fs::is_empty(p, ec) && !ec;
}

// A games folder placed inside a game's folder (or holding the current one inside a game's new
// folder) would make the move copy a tree into itself until the disk is full.
std::optional<std::string> nesting_problem(const fs::path& old_root, const fs::path& new_root) {
    fs::path from = resolved(old_root), to = resolved(new_root);
    for (const GameInfo& game : GAMES) {
        if (same_or_inside(to, from / game.folder))
            return "That folder is inside a game's folder. Pick another one.";
        if (same_or_inside(from, to / game.folder))
            return "The current games folder is inside that folder's game folders. Pick another one.";
    }
    return std::nullopt;
}

// A game's folder name in the new games folder taken by something that is not a folder (a file,
// a link): moving or installing the game there would replace the player's file.
std::optional<std::string> occupied_game_name(const fs::path& new_root) {
    for (const GameInfo& game : GAMES) {
        const fs::path target = new_root / game.folder;
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(target, ec);
        if (fs::exists(st) && !fs::is_directory(st))
            return "There is a file named " + path_to_utf8(target) +
                   " where a game's folder goes. Move it away or pick another folder. Nothing was moved.";
    }
    return std::nullopt;
}

// The "ZorbelGames" folder the launcher made in a chosen folder, once the games have left it: it
// goes when nothing is left in it. The launcher's own data folder stays.
void remove_if_emptied(const fs::path& old_root) {
    std::error_code ec;
    if (resolved(old_root) == resolved(launcher_data_dir()) || old_root.filename() != "ZorbelGames") return;
    if (!fs::is_directory(fs::symlink_status(old_root, ec)) || !fs::is_empty(old_root, ec) || ec) return;
    if (fs::remove(old_root, ec)) sync_parent(old_root);
}

}  // namespace

OpResult validate_install_folder(const fs::path& folder) {
    if (!folder.is_absolute()) return OpResult::failure("Pick a full folder path.");
    if (same_or_inside(folder.lexically_normal(), launcher_data_dir().lexically_normal()) ||
        same_or_inside(resolved(folder), resolved(launcher_data_dir())))
        return OpResult::failure("That folder is inside the launcher's own folder. Pick another one.");
    fs::path games = folder / "ZorbelGames";
    std::error_code ec;
    fs::create_directories(games, ec);
    if (ec || !fs::is_directory(games, ec)) return OpResult::failure("Can't create a folder there (no permission?).");
    fs::path probe = games / ".write_test";
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "ok";
        out.close();
        if (out.fail()) return OpResult::failure("Can't write in that folder (no permission?).");
    }
    fs::remove(probe, ec);
    return OpResult::success();
}

OpResult copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return OpResult::failure(ec.message());
    fs::directory_iterator it(from, ec);
    if (ec) return OpResult::failure(ec.message());
    for (const fs::directory_entry& entry : it) {
        fs::path target = to / entry.path().filename();
        auto st = entry.symlink_status(ec);
        if (ec) return OpResult::failure(ec.message());
        if (fs::is_directory(st)) {
            OpResult sub = copy_tree(entry.path(), target);
            if (!sub.ok()) return sub;
            continue;
        }
        if (fs::is_symlink(st)) {
            fs::remove(target, ec);
            fs::copy_symlink(entry.path(), target, ec);
        } else {
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) return OpResult::failure(ec.message());
    }
    return OpResult::success();
}

FolderChangeOutcome change_install_folder(const std::optional<fs::path>& chosen, const FolderChangeBlockers& blockers,
                                          IniFile& settings) {
    if (blockers.game_install_running || blockers.selected_game_running) return {false, MSG_BLOCKED};
    const fs::path old_root = install_root();
    const fs::path new_root = chosen ? *chosen / "ZorbelGames" : launcher_data_dir();
    if (chosen && !chosen->is_absolute()) return {false, "Pick a full folder path."};
    const bool same = resolved(old_root) == resolved(new_root);
    if (!same) {
        if (auto problem = nesting_problem(old_root, new_root)) return {false, *problem};
    }
    if (chosen) {
        OpResult valid = validate_install_folder(*chosen);
        if (!valid.ok()) return {false, *valid.error};
    }

    if (!same) {
        if (auto problem = occupied_game_name(new_root)) return {false, *problem};
    }

    const std::string text = chosen ? path_to_utf8(*chosen) : std::string();
    MoveRecord record{old_root, new_root, text, {}};
    // Any failure puts back the games moved so far: they must stay where the setting looks.
    auto give_up = [&record](std::string status) {
        if (!record.folders.empty()) {
            undo_move(record);
            clear_move_record();
        }
        return FolderChangeOutcome{false, std::move(status)};
    };
    int moved = 0;
    if (!same) {
        for (const GameInfo& game : GAMES) {
            fs::path from = old_root / game.folder, to = new_root / game.folder;
            recover_interrupted_swap(from);  // the earlier game moves, not a leftover beside it
            if (!non_empty_folder(from) || non_empty_folder(to)) continue;
            std::error_code ec;
            if (fs::is_directory(fs::symlink_status(to, ec))) fs::remove(to, ec);  // only succeeds on an empty folder
            if (!create_directories_durably(new_root)) return give_up("Can't create the new folder.");
            record.folders.push_back(game.folder);
            write_move_record(record);  // on the disk before the game leaves its folder
            if (!move_game_folder(from, to).ok())
                return give_up(std::string("Couldn't copy ") + game.name +
                               " to the new folder (is there enough space?). Nothing was removed.");
            ++moved;
        }
    }

    const IniFile before = settings;
    settings.set_str("launcher", "install_dir", text);
    settings.save();
    // The saved setting is what makes the move final; games must not wait where it does not look.
    if (!record.folders.empty() && IniFile::load(settings.path).get_str("launcher", "install_dir", "") != text) {
        settings = before;
        return give_up("Couldn't save the settings. Nothing was moved.");
    }
    set_install_root(text);
    if (!record.folders.empty()) {
        drop_old_copies(record);
        clear_move_record();
    }
    if (!same) remove_if_emptied(old_root);
    std::string status = "Games are now installed in " + path_to_utf8(new_root);
    status += moved == 0 ? "." : " (" + std::to_string(moved) + " moved).";
    return {true, status};
}

bool should_ask_install_folder(bool screenshot_mode, const IniFile& settings) {
    if (screenshot_mode) return false;
    if (settings.get_bool("launcher", "install_asked", false)) return false;
    if (!settings.get_str("launcher", "install_dir", "").empty()) return false;
    for (const GameInfo& game : GAMES)
        if (non_empty_folder(game_install_dir(game.id))) return false;
    return true;
}

std::string uninstall_game(std::string_view game_id) {
    std::error_code ec;
    const fs::path dir = game_install_dir(game_id);
    remove_game_folder(dir);
    fs::remove_all(previous_dir_for(dir), ec);
    // An install that failed at its last step can leave a whole game in its staging folder.
    fs::remove_all(staging_dir_for(dir), ec);
    return std::string(game_by_id(game_id).name) + " was uninstalled. Click INSTALL to get it again.";
}

std::string uninstall_refused_text(std::string_view game_id) {
    return std::string(game_by_id(game_id).name) + " is still running. Close it first, then uninstall it.";
}

bool game_folder_has_files(std::string_view game_id) { return non_empty_folder(game_install_dir(game_id)); }

fs::path prepare_game_folder(std::string_view game_id) {
    fs::path dir = game_install_dir(game_id);
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

}  // namespace zorbel
