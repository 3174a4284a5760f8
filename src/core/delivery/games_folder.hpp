#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/messages.hpp"
#include "core/base/settings.hpp"

namespace zorbel {

// Checks a picked parent folder and makes sure its "ZorbelGames" subfolder exists and is writable.
OpResult validate_install_folder(const std::filesystem::path& folder);

// What may stop a folder change; the caller knows both from its own state.
struct FolderChangeBlockers {
    bool game_install_running = false;
    bool selected_game_running = false;
};

struct FolderChangeOutcome {
    bool changed = false;  // setting saved and the install root switched
    std::string status;    // the status line text, whatever happened
};

// Moves every installed game to `chosen` + "ZorbelGames" (none = back to the launcher data folder),
// then stores "install_dir" in `settings`, saves it and switches install_root(). Runs on the UI
// thread. The caller re-reads the selected game's installed version when `changed`.
FolderChangeOutcome change_install_folder(const std::optional<std::filesystem::path>& chosen,
                                          const FolderChangeBlockers& blockers, IniFile& settings);

// Copies a folder tree, replacing existing files and keeping their permissions; links are copied
// as links, never followed. Stops at the first error.
OpResult copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// True when the first-run games-folder question must be asked before the first install.
bool should_ask_install_folder(bool screenshot_mode, const IniFile& settings);

// Deletes the game's folder (errors ignored) and returns the status line text.
std::string uninstall_game(std::string_view game_id);
// The status line text when the game's folder is in use and is therefore not deleted.
std::string uninstall_refused_text(std::string_view game_id);

// The game's folder holds something: there is a folder to open, repair or uninstall.
bool game_folder_has_files(std::string_view game_id);

// Creates the game's folder if needed and returns it, for the desktop folder opener.
std::filesystem::path prepare_game_folder(std::string_view game_id);

}  // namespace zorbel
