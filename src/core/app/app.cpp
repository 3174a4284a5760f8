#include "core/app/app.hpp"

#include "core/base/catalogue.hpp"
#include "core/base/deployment.hpp"
#include "core/base/http.hpp"
#include "core/delivery/games_folder_move.hpp"
#include "core/delivery/install.hpp"
#include "core/delivery/update_check.hpp"

namespace zorbel {

namespace {
constexpr auto FULL_CHECK_EVERY = std::chrono::seconds(600);
// How long a tray icon may take to appear (the panel can start after the launcher at login).
constexpr auto TRAY_GRACE = std::chrono::seconds(10);
}

LauncherApp::LauncherApp(IniFile settings_in, DesktopServices services_in, NowFn now, ResultsTx results_in)
    : settings(std::move(settings_in)),
      services(std::move(services_in)),
      results(results_in ? std::move(results_in) : std::make_shared<ResultsChannel>()),
      now_(now ? std::move(now) : NowFn(real_now)) {
    const TimePoint t = now_();
    state.started_at = t;
    state.next_running_poll = t;
    state.next_full_check = t + FULL_CHECK_EVERY;

    // A saved game that is not in the visible list (unknown, or hidden while in work) falls back.
    const std::string saved = settings.get_str("launcher", "game", "orvak");
    const bool hide_in_work = settings.get_bool("launcher", "hide_in_work", true);
    state.selected = "orvak";
    for (const GameInfo* g : visible_games(hide_in_work))
        if (saved == g->id) state.selected = g->id;
    // A crash during an earlier games-folder move or install may have left games half way.
    finish_interrupted_move(settings);
    recover_interrupted_swaps();
    state.installed_version = read_installed_version();
    // With "--site=" pointing at a studio of our own, the game pages live on that origin too.
    banner_sources = site_origin() == deployment::DEFAULT_SITE_ORIGIN ? catalogue_banner_sources()
                                                                      : studio_banner_sources(site_origin());
}

void LauncherApp::show_window() {
    state.hidden_in_tray = false;
    state.minimised_as_hidden = false;
    if (!services.window_command) return;
    services.window_command(WindowCommand::Show);
    services.window_command(WindowCommand::Unminimise);
    services.window_command(WindowCommand::Focus);
}

void LauncherApp::hide_window() {
    if (!services.window_command) return;
    if (tray_icon_shown()) {
        state.hidden_in_tray = true;
        services.window_command(WindowCommand::Hide);
    } else {
        state.minimised_as_hidden = true;
        services.window_command(WindowCommand::Minimise);
    }
}

void LauncherApp::close_requested() {
    if (settings.get_bool("win", "tray_on_close", false) && !state.busy) {
        hide_window();
        return;
    }
    // A downloaded launcher update becomes the executable the next start runs.
    put_waiting_update_in_place(self_update);
    if (services.exit_process) services.exit_process(0);
}

// Hidden with no tray icon to click (none on this desktop, or its panel went away): after a grace
// for the icon to register, the window comes back minimised instead of staying out of reach.
void LauncherApp::keep_window_reachable(TimePoint t) {
    if (!state.hidden_in_tray || tray_icon_shown()) {
        tray_missing_since_.reset();
        return;
    }
    if (!tray_missing_since_) tray_missing_since_ = t;
    if (t - *tray_missing_since_ < TRAY_GRACE) return;
    tray_missing_since_.reset();
    state.hidden_in_tray = false;
    state.minimised_as_hidden = true;
    if (!services.window_command) return;
    services.window_command(WindowCommand::Show);
    services.window_command(WindowCommand::Minimise);
}

void LauncherApp::check_all() {
    check_games_chat_and_news();
    backgrounds_wait_for_first_frame_ = false;
    start_background_refresh(results, banner_sources);
}

void LauncherApp::check_all_at_start() {
    check_games_chat_and_news();
    backgrounds_wait_for_first_frame_ = true;
}

void LauncherApp::check_games_chat_and_news() {
    // Every game, whatever the visible list says, in catalogue order.
    for (const GameInfo& g : GAMES) start_check(results, g.id, false);
    check_chat_manifest(results);
    refresh_news();
}

void LauncherApp::first_frame_shown() {
    if (!backgrounds_wait_for_first_frame_) return;
    backgrounds_wait_for_first_frame_ = false;
    start_background_refresh(results, banner_sources);
}

void LauncherApp::refresh_news() { request_news(news, results, game_by_id(state.selected).news_path); }

void LauncherApp::open_chat() { zorbel::open_chat(chat, results, services, now_); }

void LauncherApp::presence_step() { run_presence(presence, out_of_sight(), account.account, now_(), results); }

bool LauncherApp::dialog_open() const {
    return account_page() != AccountPageKind::None || state.install_dialog_open || uninstall_open || settings_open;
}

RestartFn LauncherApp::restart_fn() const {
    return [restart = services.restart_launcher, args = restart_arguments(out_of_sight())](const std::filesystem::path& exe) {
        if (restart) restart(exe, args);
    };
}

void LauncherApp::apply_launcher_update() {
    std::string failure;
    apply_ready_update(self_update, failure, restart_fn());
    if (!failure.empty()) state.status = std::move(failure);
}

void LauncherApp::open_account_page(AccountPageKind kind) {
    account.dialog.page = AccountPage{kind, {}};
    account.dialog.message.clear();
}

void LauncherApp::check_selected() {
    if (state.busy) return;
    // The player waits for this answer: the line says so until it comes, and a failure is said,
    // never shown as up to date.
    state.status = CHECKING_TEXT;
    start_check(results, state.selected, false, true);
}

}  // namespace zorbel
