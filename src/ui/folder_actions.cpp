#include "ui/folder_actions.hpp"

#include "core/app/app.hpp"
#include "core/base/utf8_text.hpp"
#include "core/delivery/games_folder.hpp"
#include "core/delivery/install.hpp"
#include "ui/main_window.hpp"
#include "ui/short_path.hpp"

namespace zorbel::ui {

std::string folder_pick_start(const LauncherApp& app) {
    // The folder the player chose last, so that confirming at once keeps the games where they are.
    // The default games folder is the launcher's own, which can't be chosen: the home folder then.
    std::filesystem::path chosen;
    if (app.state.install_dialog_open && app.chosen_install_parent)
        chosen = *app.chosen_install_parent;
    else
        chosen = path_from_utf8(app.settings.get_str("launcher", "install_dir", ""));
    std::error_code ec;
    if (!chosen.empty() && chosen.is_absolute() && std::filesystem::is_directory(chosen, ec)) return path_to_utf8(chosen);
    return home_folder_from_env().value_or("");
}

void start_folder_pick(LauncherApp& app, UiContext& ui) {
    app.state.status = PICK_FOLDER_STATUS;
    const std::string start = folder_pick_start(app);
    if (ui.pick_folder)
        ui.pick_folder(start);
    else if (app.results)
        app.results->post(msg::FolderPicked{});  // no dialog here: the same as a cancelled one
}

bool change_games_folder(LauncherApp& app, const std::optional<std::filesystem::path>& chosen) {
    FolderChangeBlockers blockers;
    blockers.game_install_running = app.state.game_progress.has_value();
    blockers.selected_game_running = app.is_game_running();
    FolderChangeOutcome outcome = change_install_folder(chosen, blockers, app.settings);
    if (outcome.changed) app.state.installed_version = installed_version(app.state.selected, app.exe_name());
    app.state.status = std::move(outcome.status);
    return outcome.changed;
}

}  // namespace zorbel::ui
