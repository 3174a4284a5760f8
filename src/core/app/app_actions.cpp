#include "core/app/app.hpp"
#include "core/base/catalogue.hpp"
#include "core/base/json_fields.hpp"
#include "core/delivery/games_folder.hpp"
#include "core/delivery/install.hpp"
#include "core/delivery/update_check.hpp"

namespace zorbel {

std::string LauncherApp::read_installed_version() const {
    return installed_version(state.selected, exe_name());
}

bool LauncherApp::should_ask_folder() const { return should_ask_install_folder(screenshot_mode, settings); }

void LauncherApp::select_game(const std::string& id) {
    if (state.busy || id == state.selected || !find_game(id)) return;
    state.selected = id;
    settings.set_str("launcher", "game", id);
    settings.save();
    auto cached = state.manifest_cache.find(id);
    state.current_manifest = cached != state.manifest_cache.end() ? cached->second : Json(nullptr);
    state.installed_version = read_installed_version();
    state.game_running = is_game_running();
    state.check_failed = false;
    state.status.passing(CHECKING_TEXT);
    start_check(results, id, false);
    refresh_news();
}

void LauncherApp::play() {
    if (state.busy || is_game_running()) return;
    if (auto other = other_running_game()) {
        state.status = *other + " is still running. Close it first: one Zorbel game at a time.";
        return;
    }
    if (!state.current_manifest.is_null()) {
        state.busy = true;
        state.status.passing(CHECKING_TEXT);
        start_check(results, state.selected, true);
    } else if (state.check_failed) {
        state.check_failed = false;
        state.status.passing(CHECKING_TEXT);
        start_check(results, state.selected, false);
    }
}

void LauncherApp::start_install() {
    // One game installation at a time: every game job shares the same temporary package file.
    if (state.busy) return;
    const Json& m = state.current_manifest;
    const std::string url = json_text(m, "url");
    if (url.empty()) return;
    const std::string sha256 = json_text(m, "sha256");
    const std::string version = json_text(m, "game");
    state.busy = true;
    state.game_progress = DownloadProgress{0, json_size(m, "size").value_or(0)};
    state.speed = 0;
    state.speed_at = now_();
    state.speed_bytes = 0;
    state.speed_from_next = false;
    state.status.passing("Downloading " + version_label(state.selected, version) + "...");
    // Only the player's own INSTALL or Repair gets here for a game they uninstalled.
    forget_uninstalled(state.selected);
    start_game_install_job(results, GameInstallJob{state.selected, url, sha256, version, exe_name(), folder_in_use_check()});
}

void LauncherApp::apply_manifest(const Json& manifest) {
    // A new version changes what the rows offer; a notice about the old one is done with.
    if (!state.current_manifest.is_null() && json_text(state.current_manifest, "game") != json_text(manifest, "game"))
        state.status.clear_notice();
    state.current_manifest = manifest;
    state.manifest_cache[state.selected] = manifest;
    if (state.selected == "orvak") {
        // The new-version notification joins here with the desktop notifications.
        auto exe = manifest.is_object() ? manifest.find("exe") : manifest.end();
        if (manifest.is_object() && exe != manifest.end() && exe->is_string()) {
            settings.set_str("launcher", "exe", exe->get<std::string>());
            settings.save();
        }
    }
    state.installed_version = read_installed_version();
    state.check_failed = false;
    if (state.busy || state.game_running || json_text(manifest, "game") == state.installed_version) return;
    // An uninstalled game stays so until the player clicks INSTALL; updates of installed games
    // and the first install of a game never removed go ahead.
    if (state.installed_version.empty() && uninstalled_by_player(state.selected)) return;
    // The running-game poll may not have seen a game started a moment ago: the update waits for it.
    state.game_running = is_game_running();
    if (state.game_running) return;
    if (should_ask_folder())
        state.install_dialog_open = true;
    else
        start_install();
}

bool LauncherApp::uninstalled_by_player(const std::string& id) const {
    return settings.get_bool(UNINSTALLED_SECTION, id, false);
}

void LauncherApp::remember_uninstalled(const std::string& id) {
    settings.set_bool(UNINSTALLED_SECTION, id, true);
    settings.save();
}

void LauncherApp::forget_uninstalled(const std::string& id) {
    if (!uninstalled_by_player(id)) return;
    settings.set_bool(UNINSTALLED_SECTION, id, false);
    settings.save();
}

void LauncherApp::press_big_button() {
    if (state.current_manifest.is_null()) {
        play();  // retries a failed check
        return;
    }
    if (state.installed_version.empty() || state.installed_version != json_text(state.current_manifest, "game")) {
        if (should_ask_folder())
            state.install_dialog_open = true;
        else
            start_install();
        return;
    }
    play();
}

}  // namespace zorbel
