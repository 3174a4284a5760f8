#include "core/app/app.hpp"
#include "core/delivery/games_folder.hpp"

namespace zorbel {

void LauncherApp::on(msg::FolderPicked& m) {
    // The picker has closed: its prompt is no longer current.
    if (state.status.notice() && state.status == PICK_FOLDER_TEXT) state.status.clear_notice();
    if (!m.folder) return;  // the picker was cancelled
    if (state.install_dialog_open) {
        // The first-run dialog only records the answer; the install starts when the player confirms.
        if (OpResult check = validate_install_folder(*m.folder); check.ok()) {
            chosen_install_parent = *m.folder;
            install_folder_error.clear();
        } else {
            install_folder_error = *check.error;
        }
        return;
    }
    FolderChangeBlockers blockers;
    blockers.game_install_running = state.game_progress.has_value();
    blockers.selected_game_running = is_game_running();
    FolderChangeOutcome outcome = change_install_folder(*m.folder, blockers, settings);
    if (outcome.changed) state.installed_version = read_installed_version();
    state.status = std::move(outcome.status);
}

}  // namespace zorbel
