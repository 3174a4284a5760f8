// core/app: the launcher's state and its frame step, the player's actions, the messages jobs post
// and the channel that carries them to the UI thread, the clock, and the seam to the desktop.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/account/account.hpp"
#include "core/account/presence.hpp"
#include "core/app/clock.hpp"
#include "core/app/desktop_services.hpp"
#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"
#include "core/base/settings.hpp"
#include "core/chat/chat_app.hpp"
#include "core/delivery/self_update.hpp"
#include "core/news/backgrounds.hpp"
#include "core/news/news.hpp"

namespace zorbel {

// The big button and the line under it, derived from the game state each frame.
struct StatusLine {
    std::string label;
    bool enabled = false;
    std::string text;
};

// The text of the line under the big button. A notice is a message the player must read (a result,
// a refusal, an error): every row shows it until the next action or state change replaces or
// clears it. A passing text (a check or a download under way) shows only while busy; the idle rows
// then show their own texts. A plain assignment makes a notice, since nearly every text set outside
// the busy states is one.
class StatusText {
public:
    StatusText() = default;
    StatusText(const char* text) : text_(text) {}
    StatusText& operator=(std::string text) {
        text_ = std::move(text);
        notice_ = true;
        return *this;
    }
    StatusText& operator=(const char* text) { return *this = std::string(text); }
    // A text that only describes work under way.
    void passing(std::string text) {
        text_ = std::move(text);
        notice_ = false;
    }
    // The notice is no longer current; the rows go back to their own texts.
    void clear_notice() { notice_ = false; }

    const std::string& text() const { return text_; }
    bool notice() const { return notice_; }
    operator const std::string&() const { return text_; }
    friend bool operator==(const StatusText& s, std::string_view text) { return s.text_ == text; }
    friend std::ostream& operator<<(std::ostream& out, const StatusText& s) {
        return out << s.text_ << (s.notice_ ? " (notice)" : "");
    }

private:
    std::string text_;
    bool notice_ = false;
};

// The last game this launcher started whose process it keeps watching.
struct RunningGame {
    std::string game_id;
    std::unique_ptr<GameProcess> process;
};

// The selected game and the delivery work around it; only the UI thread touches it.
struct GameState {
    std::string selected = "orvak";
    std::string installed_version;
    Json current_manifest = nullptr;
    std::map<std::string, Json> manifest_cache;
    StatusText status = "Checking for updates...";
    bool check_failed = false;
    bool busy = false;
    bool launcher_updating = false;
    // `busy` was set by the launcher's own immediate update, so only its end clears it.
    bool busy_for_launcher = false;
    bool game_running = false;
    bool install_dialog_open = false;
    std::optional<DownloadProgress> game_progress;
    double speed = 0.0;  // bytes per second, smoothed
    TimePoint speed_at{};
    std::uint64_t speed_bytes = 0;
    bool speed_from_next = false;  // the next progress message is where the speed counts from
    TimePoint next_running_poll{};
    TimePoint next_full_check{};
    std::optional<TimePoint> quit_at;
    std::optional<TimePoint> chat_request_due;
    bool hidden_in_tray = false;
    // No tray icon to hide in: the window was minimised in its place, and counts as out of sight
    // until it is shown or restored.
    bool minimised_as_hidden = false;
    TimePoint started_at{};
};

inline constexpr const char* PLAY_CHECK_FAILED_TEXT = "Couldn't check for updates. Check your internet and try again.";
inline constexpr const char* CHECKING_TEXT = "Checking for updates...";
inline constexpr const char* GAME_START_FAILED_TEXT = "The game couldn't start. Try Settings → Repair.";
inline constexpr const char* WAITING_FOR_SERVER_TEXT = "Waiting for the server...";
inline constexpr const char* UPDATE_WAITS_TEXT = "A new version is out: it installs when the game has closed...";
// "launcher.cfg" section of the games the player uninstalled: game id = true.
inline constexpr const char* UNINSTALLED_SECTION = "uninstalled";
inline constexpr const char* PICK_FOLDER_TEXT = "Pick a folder in the window that opened.";

// The application object. Background jobs answer through `results`; frame_step applies their
// messages and runs the timers. OS calls go through `services`, time through `now`.
class LauncherApp {
public:
    // Start values: the selected game from the settings (falling back to "orvak" when it is not
    // a visible game), its installed version, and the timers counted from now.
    LauncherApp(IniFile settings, DesktopServices services, NowFn now = real_now, ResultsTx results = nullptr);

    GameState state;
    IniFile settings;
    DesktopServices services;
    ResultsTx results;
    std::optional<RunningGame> running_game;
    std::map<std::string, std::uint64_t> player_counts;
    // Screenshot mode never asks the games-folder question.
    bool screenshot_mode = false;
    ChatState chat = initial_chat_state();
    NewsState news;
    Backgrounds backgrounds;
    AccountState account;
    PresenceState presence;
    SelfUpdateState self_update;
    // Screens shown over the main view.
    bool settings_open = false;
    bool game_list_open = false;
    bool uninstall_open = false;
    // The first-run dialog's options.
    bool install_chat = true;
    bool install_desktop_shortcut = true;
    bool install_start_menu_shortcut = true;
    // The first-run dialog's folder answer: the accepted pick, or why it was refused.
    std::optional<std::filesystem::path> chosen_install_parent;
    std::string install_folder_error;

    // Applies the waiting messages and runs the timers. True when the screen may now look
    // different; false when nothing but bookkeeping happened (a tick with nothing due, a request
    // sent), so an idle window needs no new frame.
    bool frame_step();
    StatusLine status_line() const;

    void select_game(const std::string& id);
    void play();
    void start_install();
    void apply_manifest(const Json& manifest);
    // What a click on the big button does.
    void press_big_button();
    // The player uninstalled game `id`: no check installs it again, in this run or a later one,
    // until the player starts an install of it (INSTALL, Repair).
    void remember_uninstalled(const std::string& id);
    bool uninstalled_by_player(const std::string& id) const;

    // Every game, the chat app, the news and the background pictures, checked again.
    void check_all();
    // The same at start, but the background pictures wait for first_frame_shown: fetching and
    // re-encoding them is the heaviest job of a start, and the shown picture needs no network.
    void check_all_at_start();
    void first_frame_shown();
    void check_selected();

    void show_window();
    // Out of sight: into the tray while its icon is on screen, else minimised, so the player
    // always has a way back to the window.
    void hide_window();
    // Hidden in the tray, or minimised where the tray would be: no presence, no player counts,
    // and a self-update restart comes back the same way.
    bool out_of_sight() const { return state.hidden_in_tray || state.minimised_as_hidden; }
    // The window system restored the minimised window (the player brought it back).
    void window_restored() { state.minimised_as_hidden = false; }
    // A dialog or panel the player is working in is open over the main view.
    bool dialog_open() const;
    // The window's close button: hides it when "tray_on_close" is on and nothing is busy, else
    // puts a downloaded launcher update in place and ends the process.
    void close_requested();
    // Announces a new version of the main game once, when notifications are on.
    void notify_if_new_version(const Json& manifest);

    // The chat link's action.
    void open_chat();
    // The selected game's patch notes, fetched again (start-up, every check cycle, a game switch).
    void refresh_news();
    // Where the pages of each game's background picture are looked up.
    std::vector<BannerSource> banner_sources;
    // The presence step of each frame: "here" while shown, "leaving" once when hidden.
    void presence_step();
    // A click on the launcher-ready banner.
    void apply_launcher_update();
    // The open account dialog page (None when closed).
    AccountPageKind account_page() const { return account.dialog.page.kind; }
    void open_account_page(AccountPageKind kind);

    bool is_game_running();
    // The selected game runs, or any process runs from inside its folder: the folder must then be
    // neither replaced (install, repair) nor deleted (uninstall).
    bool game_folder_in_use();
    // The same question for the install job to ask from its own thread, right before the swap.
    std::function<bool()> folder_in_use_check() const;
    std::optional<std::string> other_running_game();
    void launch_game();
    // The executable name: the manifest's "exe" text when present, else the catalogue's.
    std::string exe_name() const;

    TimePoint now() const { return now_(); }

private:
    NowFn now_;
    std::optional<TimePoint> last_online_request_;
    std::optional<TimePoint> tray_missing_since_;
    bool backgrounds_wait_for_first_frame_ = false;

    void check_games_chat_and_news();
    void apply(BgResult& message);
    void on(msg::ChatRequested&);
    void on(msg::ManifestFetched&);
    void on(msg::NewsLoaded& m) { apply_news_list(news, m); }
    void on(msg::NewsPictureLoaded& m) { apply_news_picture(news, std::move(m)); }
    void on(msg::BannerLoaded& m) { backgrounds.apply(std::move(m)); }
    void on(msg::GameDownloadProgress&);
    void on(msg::GameInstalled&);
    void on(msg::LauncherUpdateFailed&);
    void on(msg::LauncherUpdateReady&);
    void on(msg::ApiResponse& m) { apply_api_response(account, settings, m); }
    void on(msg::ShowRequested&) { show_window(); }
    void on(msg::UpdateRequested&);
    void on(msg::TrayMenuChosen&);
    void on(msg::Tick&);
    void on(msg::ChatManifestFetched& m) { on_chat_manifest_fetched(chat, m, results, services, now_); }
    void on(msg::ChatDownloadProgress& m) { on_chat_download_progress(chat, m); }
    void on(msg::ChatInstalled& m) { on_chat_installed(chat, m, services); }
    void on(msg::FolderPicked&);
    void on(msg::OnlineCounts&);

    void forget_uninstalled(const std::string& id);
    bool poll_running_game(TimePoint t);
    void request_player_counts_when_due(TimePoint t);
    bool should_ask_folder() const;
    std::string read_installed_version() const;
    void hide_to_tray_soon();
    bool tray_icon_shown() const { return !services.tray_shown || services.tray_shown(); }
    void keep_window_reachable(TimePoint t);
    // The self-update's restart, with the arguments for how the window is now.
    RestartFn restart_fn() const;
};

// "50 MB" for a byte count; "size unknown" for 0.
std::string size_text(std::uint64_t bytes);
// The progress line of a game download, e.g.
// "Downloading Version 2.2: 50 MB / 100 MB · 2.0 MB/s · 0:25 left".
std::string download_status_text(const std::string& game_id, const std::string& version, std::uint64_t downloaded,
                                 std::uint64_t total, double speed);

}  // namespace zorbel
