#include "core/app.hpp"

#include "core/catalogue.hpp"
#include "core/update_check.hpp"

namespace zorbel {

namespace {
constexpr auto FULL_CHECK_EVERY = std::chrono::seconds(600);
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
    state.installed_version = read_installed_version();
}

void LauncherApp::show_window() {
    state.hidden_in_tray = false;
    if (!services.window_command) return;
    services.window_command(WindowCommand::Show);
    services.window_command(WindowCommand::Unminimise);
    services.window_command(WindowCommand::Focus);
}

void LauncherApp::check_all() {
    // Every game, whatever the visible list says, in catalogue order.
    for (const GameInfo& g : GAMES) start_check(results, g.id, false);
    // The chat app's manifest check, the selected game's patch notes and the background pictures
    // of all games are started here as well once those features exist.
}

void LauncherApp::check_selected() {
    if (state.busy) return;
    state.status = CHECKING_TEXT;
    start_check(results, state.selected, false);
}

}  // namespace zorbel
