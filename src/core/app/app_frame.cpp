#include <algorithm>
#include <cmath>

#include "core/app/app.hpp"
#include "core/app/update_notice.hpp"
#include "core/base/catalogue.hpp"
#include "core/base/http.hpp"
#include "core/base/json_fields.hpp"
#include "core/delivery/update_check.hpp"
#include "core/news/player_counts.hpp"

namespace zorbel {

namespace {
constexpr auto FULL_CHECK_EVERY = std::chrono::seconds(600);
constexpr auto RUNNING_POLL_EVERY = std::chrono::milliseconds(1500);
constexpr auto PLAYER_COUNTS_EVERY = std::chrono::seconds(60);
constexpr auto CHAT_REQUEST_WAIT = std::chrono::seconds(15);
constexpr auto UPDATE_POLL_SOON = std::chrono::milliseconds(500);
}  // namespace

bool LauncherApp::frame_step() {
    bool changed = false;
    // One swap takes everything waiting, so producers never wait on the handlers below.
    for (BgResult& message : results->drain()) {
        // A tick only drives timers; it changes what is shown only when the chat request acts.
        const bool tick = std::holds_alternative<msg::Tick>(message);
        if (!tick || state.chat_request_due) changed = true;
        apply(message);
    }

    const TimePoint t = now_();
    if (t >= state.next_full_check) {
        state.next_full_check = t + FULL_CHECK_EVERY;
        if (!state.busy) check_all();  // a skipped cycle is not made up
        changed = true;
    }
    if (poll_running_game(t)) changed = true;
    if (state.quit_at && t >= *state.quit_at && services.exit_process) services.exit_process(0);
    refresh_account_name(account, t, results);
    const bool was_hidden = state.hidden_in_tray;
    keep_window_reachable(t);
    if (was_hidden != state.hidden_in_tray) changed = true;
    if (out_of_sight()) return changed;
    request_player_counts_when_due(t);
    return changed;
}

void LauncherApp::apply(BgResult& message) {
    std::visit([this](auto& m) { on(m); }, message);
}

bool LauncherApp::poll_running_game(TimePoint t) {
    if (t < state.next_running_poll || state.busy) return false;
    state.next_running_poll = t + RUNNING_POLL_EVERY;
    const bool running = is_game_running();
    if (running == state.game_running) return false;
    state.game_running = running;
    // Starting, running and closing are each a new state: "Starting ..." and whatever was said
    // before are done with.
    state.status.clear_notice();
    if (running) return true;
    // The game has just closed; it may have changed the shared login.
    reload_account(account, settings, t, results);
    // An update that waited for the game to close starts without asking anything.
    if (!state.current_manifest.is_null() && json_text(state.current_manifest, "game") != state.installed_version &&
        !(state.installed_version.empty() && uninstalled_by_player(state.selected)))
        start_install();
    return true;
}

void LauncherApp::request_player_counts_when_due(TimePoint t) {
    if (last_online_request_ && t - *last_online_request_ < PLAYER_COUNTS_EVERY) return;
    last_online_request_ = t;
    request_player_counts(results);
}

void LauncherApp::on(msg::ChatRequested&) {
    // The control channel has already raised the window; it must be drawn too.
    show_window();
    state.chat_request_due = now_() + CHAT_REQUEST_WAIT;
}

void LauncherApp::on(msg::ManifestFetched& m) {
    const bool valid = manifest_valid(m.manifest);
    if (valid) trim_manifest_version(*m.manifest);
    if (valid && m.game_id == "orvak") {
        state.manifest_cache["orvak"] = *m.manifest;
        std::string launcher_status = state.status.text();
        const SelfUpdatePath path = consider_self_update(
            *m.manifest, self_update,
            {state.busy, state.launcher_updating, launcher_status, state.game_running, state.started_at, dialog_open()},
            now_(), results);
        if (path == SelfUpdatePath::Immediate) {
            state.busy_for_launcher = true;
            state.status.passing(std::move(launcher_status));
        }
    }
    if (m.game_id != state.selected) {
        if (valid) state.manifest_cache[m.game_id] = *m.manifest;
        return;
    }
    if (valid) notify_if_new_version(*m.manifest);
    if (!m.play) {
        // The answer the player waited for has come: the rows say what it found.
        if (m.asked && state.status.notice() && state.status == CHECKING_TEXT) state.status.clear_notice();
        if (valid)
            apply_manifest(apply_zst(*m.manifest));
        else if (state.current_manifest.is_null())
            state.check_failed = true;  // RETRY's offline line says it
        else if (m.asked && !state.busy)
            state.status = PLAY_CHECK_FAILED_TEXT;
        return;
    }
    state.busy = false;
    if (!valid) {
        state.status = PLAY_CHECK_FAILED_TEXT;
        return;
    }
    Json manifest = apply_zst(*m.manifest);
    if (json_text(manifest, "game") != state.installed_version) {
        apply_manifest(manifest);
        return;
    }
    state.current_manifest = std::move(manifest);
    if (is_game_running()) return;
    if (auto other = other_running_game()) {
        state.status = *other + " is still running. Close it first: one Zorbel game at a time.";
        return;
    }
    launch_game();
}

void LauncherApp::on(msg::GameDownloadProgress& m) {
    const TimePoint t = now_();
    std::uint64_t total = m.progress.total;
    if (total == 0) total = json_size(state.current_manifest, "size").value_or(0);
    if (m.stage == DownloadStage::CheckingKept) {
        // The kept bytes were downloaded earlier: the speed counts only what arrives after them.
        state.speed = 0;
        state.speed_from_next = true;
        const std::uint64_t package = json_size(state.current_manifest, "size").value_or(0);
        state.game_progress = DownloadProgress{m.progress.downloaded, std::max(package, m.progress.total)};
        state.status.passing("Checking the part already downloaded: " + size_text(m.progress.downloaded) + " / " +
                             size_text(m.progress.total));
        return;
    }
    if (m.stage == DownloadStage::Waiting) {
        state.game_progress = DownloadProgress{m.progress.downloaded, total};
        state.status.passing(WAITING_FOR_SERVER_TEXT);
        return;
    }
    const double elapsed = std::chrono::duration<double>(t - state.speed_at).count();
    if (state.speed_from_next) {
        state.speed_from_next = false;
        state.speed_at = t;
        state.speed_bytes = m.progress.downloaded;
    } else if (elapsed > 0.2) {
        const std::uint64_t gained =
            m.progress.downloaded > state.speed_bytes ? m.progress.downloaded - state.speed_bytes : 0;
        const double sample = static_cast<double>(gained) / elapsed;
        state.speed = state.speed <= 0 ? sample : 0.5 * sample + 0.5 * state.speed;
        state.speed_at = t;
        state.speed_bytes = m.progress.downloaded;
    }
    state.game_progress = DownloadProgress{m.progress.downloaded, total};
    state.status.passing(download_status_text(state.selected, json_text(state.current_manifest, "game"),
                                              m.progress.downloaded, total, state.speed));
}

void LauncherApp::on(msg::GameInstalled& m) {
    state.busy = false;
    state.game_progress.reset();
    if (m.game_id != state.selected) return;
    state.installed_version = read_installed_version();
    if (m.result.ok() && state.installed_version.empty())
        state.status = GAME_START_FAILED_TEXT;  // the manifest names no program inside the game folder
    else if (m.result.ok())
        state.status = version_label(state.selected, state.installed_version) + " is installed. Have fun!";
    else
        state.status = *m.result.error;
}

void LauncherApp::on(msg::LauncherUpdateFailed& m) {
    // A background download may have started beside a game install or a PLAY check; those keep
    // `busy` until they end themselves.
    if (state.busy_for_launcher) state.busy = false;
    state.busy_for_launcher = false;
    state.launcher_updating = false;
    on_launcher_update_failed(self_update, m);
}

void LauncherApp::on(msg::LauncherUpdateReady& m) {
    const bool immediate = state.busy_for_launcher;
    if (immediate) state.busy = false;
    state.busy_for_launcher = false;
    on_launcher_update_ready(self_update, state.launcher_updating, m);
    // A dialog opened during the download keeps what the player is doing: the banner waits for a click.
    if (immediate && !dialog_open()) finish_immediate_update(self_update, restart_fn());
}

void LauncherApp::on(msg::UpdateRequested& m) {
    show_window();
    select_game(m.game_id);
    state.status = UPDATE_WAITS_TEXT;
    state.next_running_poll = now_() + UPDATE_POLL_SOON;
    check_selected();
}

void LauncherApp::on(msg::TrayMenuChosen& m) {
    if (m.item > 2) return;
    show_window();
    if (m.item == 1) play();
    if (m.item == 2) check_selected();
}

void LauncherApp::notify_if_new_version(const Json& manifest) {
    const bool running = state.selected == "orvak" && is_game_running();
    if (auto notice = new_version_notice(state.selected, manifest, settings, running); notice && services.show_notification)
        services.show_notification(notice->title, notice->body);
}

void LauncherApp::on(msg::Tick&) { chat_request_tick(state.chat_request_due, chat, results, services, now_()); }

void LauncherApp::on(msg::OnlineCounts& m) { player_counts = parse_player_counts(m.document); }

}  // namespace zorbel
