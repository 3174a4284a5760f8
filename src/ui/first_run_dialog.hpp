#pragma once
#include <string>

namespace zorbel {
class LauncherApp;
}

namespace zorbel::ui {

struct UiContext;

// The question asked before the very first installation: where the games go, and whether to
// set up the chat app and the two shortcuts. Drawn while install_dialog_open and no account
// page is open. It has no cancel: it stays until Install succeeds.
void draw_first_run_dialog(LauncherApp& app, UiContext& ui);

// The path box's text: the chosen parent's "ZorbelGames", else the current games folder.
std::string first_run_folder_text(const LauncherApp& app);
// "Install ZorbelChat (12 MB): the chat of the Zorbel games", without the size when unknown.
std::string chat_option_label(const LauncherApp& app);
// "Install (50 MB)", or "Install" when the manifest names no size.
std::string first_run_install_label(const LauncherApp& app);

// The Install button: switches to the chosen folder (a refusal keeps the dialog open), records
// that the question was answered, runs the ticked options and starts the game's installation.
void confirm_first_run_install(LauncherApp& app);

}  // namespace zorbel::ui
