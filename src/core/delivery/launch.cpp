/*
 * Starts the selected game, tells whether it or another game is running, and gets the launcher's
 * window out of the way afterwards. launch_game hands the started process to running_game, which
 * the running checks consult beside the games' ports; the main game is known by its port alone.
 * The launch also sets the times in `state` for the next running poll and for quitting, while
 * hiding is left to a short-lived thread that works on copies.
 */
#include "core/delivery/launch.hpp"

#include <thread>

#include "core/app/app.hpp"
#include "core/base/catalogue.hpp"
#include "core/base/utf8_text.hpp"
#include "core/base/version.hpp"
#include "core/delivery/install_root.hpp"
#include "core/delivery/update_check.hpp"

namespace zorbel {

namespace {
constexpr std::uint16_t MAIN_GAME_PORT = 47731;
constexpr auto FIRST_POLL_AFTER_START = std::chrono::seconds(4);
constexpr auto QUIT_AFTER_START = std::chrono::milliseconds(1500);
constexpr auto HIDE_AFTER_START = std::chrono::seconds(2);
}  // namespace

bool plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 3 is given because the literal would otherwise end at its NUL. Both separators
    // are refused on every system, so "bin/game" and "bin\game" fail alike.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string LauncherApp::exe_name() const {
    // A string in the manifest wins even when it is empty; launch_game then refuses it through
    // plain_file_name and reports a failed start.
    auto exe = state.current_manifest.is_object() ? state.current_manifest.find("exe") : state.current_manifest.end();
    if (state.current_manifest.is_object() && exe != state.current_manifest.end() && exe->is_string())
        return exe->get<std::string>();
    return game_by_id(state.selected).exe;
}

bool LauncherApp::is_game_running() {
    if (state.selected == "orvak") return services.port_in_use(MAIN_GAME_PORT);
    if (auto port = presence_port(state.selected); port && services.port_in_use(*port)) return true;
    // Reached when the game has no presence port or the port is free, so a game this launcher
    // started counts as running before it opens its port.
    if (running_game && running_game->game_id == state.selected) return running_game->process->running();
    return false;
}

bool LauncherApp::game_folder_in_use() {
    if (is_game_running()) return true;
    return services.folder_in_use && services.folder_in_use(game_install_dir(state.selected));
}

std::function<bool()> LauncherApp::folder_in_use_check() const {
    // The watched process stays on this thread; a process started from the folder, the game's
    // own included, is found by the folder question.
    std::optional<std::uint16_t> port = state.selected == "orvak" ? MAIN_GAME_PORT : presence_port(state.selected);
    // Everything is captured by value, so the check keeps asking about the game selected now, even
    // if the selection or the games folder changes later.
    return [port, port_in_use = services.port_in_use, folder_in_use = services.folder_in_use,
            dir = game_install_dir(state.selected)] {
        if (port && port_in_use && port_in_use(*port)) return true;
        return folder_in_use && folder_in_use(dir);
    };
}

std::optional<std::string> LauncherApp::other_running_game() {
    std::string started_id;
    // An ended process leaves the id empty, so it matches no game below.
    if (running_game && running_game->process->running()) started_id = running_game->game_id;
    for (const GameInfo& g : GAMES) {
        const std::string id = g.id;
        if (id == state.selected) continue;
        bool runs = false;
        if (id == "orvak")
            runs = services.port_in_use(MAIN_GAME_PORT);
        else if (auto port = presence_port(id))
            runs = services.port_in_use(*port) || id == started_id;
        else
            runs = id == started_id;
        if (runs) return std::string(g.name);
    }
    return std::nullopt;
}

void LauncherApp::launch_game() {
    const GameInfo& game = game_by_id(state.selected);
    const std::string exe = exe_name();
    const auto folder = game_install_dir(state.selected);
    std::unique_ptr<GameProcess> process;
    if (plain_file_name(exe) && services.start_process)
        process = services.start_process(folder / path_from_utf8(exe), folder, {std::string("--launcher=") + LAUNCHER_VERSION});
    // A refused file name, an absent service and a failed start all end here, with running_game
    // untouched.
    if (!process) {
        state.status = GAME_START_FAILED_TEXT;
        return;
    }
    // The main game is watched through its port alone; its handle is let go at once.
    if (state.selected != "orvak") running_game = RunningGame{state.selected, std::move(process)};

    state.status = std::string("Starting ") + game.name + "...";
    const TimePoint t = now_();
    state.next_running_poll = t + FIRST_POLL_AFTER_START;
    if (settings.get_bool("launcher", "quit_on_play", false)) {
        state.quit_at = t + QUIT_AFTER_START;
        // Quitting replaces hiding: the window stays as it is until quit_at.
        return;
    }
    hide_to_tray_soon();
}

void LauncherApp::hide_to_tray_soon() {
    // Without a tray icon the window is only minimised, and keeps being drawn when restored.
    const bool to_tray = tray_icon_shown();
    if (to_tray)
        state.hidden_in_tray = true;
    else
        state.minimised_as_hidden = true;
    // The wait would freeze the calling thread, so it runs detached; the callbacks are copied
    // because the thread may outlive this object.
    std::thread([command = services.window_command, repaint = services.request_repaint, to_tray] {
        std::this_thread::sleep_for(HIDE_AFTER_START);
        if (command) command(to_tray ? WindowCommand::Hide : WindowCommand::Minimise);
        if (repaint) repaint();
    }).detach();
}

}  // namespace zorbel
