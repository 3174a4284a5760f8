#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/app/app.hpp"

namespace zorbel {
class LauncherApp;
}

namespace zorbel::ui {

struct UiContext;

inline constexpr const char* PICK_FOLDER_STATUS = PICK_FOLDER_TEXT;

// Where the folder dialog opens: the chosen games folder's parent (the first-run dialog's pick
// while that dialog is open), or the home folder while the games are in the default place.
std::string folder_pick_start(const LauncherApp& app);

// "Change..." and the install-folder row: tells the player where to look and opens the folder
// dialog at folder_pick_start. The answer arrives later as a FolderPicked message.
void start_folder_pick(LauncherApp& app, UiContext& ui);

// Moves the games to `chosen` + "ZorbelGames" (none = back to the default), reporting in the
// status line. Returns true when the folder changed.
bool change_games_folder(LauncherApp& app, const std::optional<std::filesystem::path>& chosen);

}  // namespace zorbel::ui
