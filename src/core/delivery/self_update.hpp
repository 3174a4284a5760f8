#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/clock.hpp"
#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"

namespace zorbel {

// A downloaded launcher waiting beside the running one.
struct LauncherReady {
    std::string version;
    std::filesystem::path exe_path;  // the ".new" file
};

// A launcher that failed for a reason a retry cannot change: this package (same version, same
// digest), or with an empty digest any package of the version. Not fetched again in this run.
struct GivenUpLauncher {
    std::string version;
    std::string sha256;  // lower case; empty: every package of the version
};

struct SelfUpdateState {
    bool allowed = true;        // false with "--no-self-update"
    // A package manager owns the executable (a system folder, or one the user cannot write): the
    // launcher never replaces it and only points the player at the download page.
    bool managed = false;
    bool just_updated = false;  // the previous launcher was replaced just before this start
    std::optional<std::filesystem::path> exe;  // the running executable; none when the system cannot tell
    std::optional<LauncherReady> ready;
    std::vector<GivenUpLauncher> given_up;
};

// The game-state fields the self-update reads and sets; LauncherApp passes its own.
struct SelfUpdateFlags {
    bool& busy;
    bool& launcher_updating;
    std::string& status;
    bool game_running;
    TimePoint started_at;
    // A dialog or panel is open (an account page, the first-run dialog, a confirmation, the
    // settings): a restart now would cut the player off, so the update waits for a click.
    bool dialog_open = false;
};

// Starts the launcher at `exe` and ends this process. Tests pass one that only starts it.
using RestartFn = std::function<void(const std::filesystem::path& exe)>;

// The arguments the restarted launcher gets: a launcher out of sight comes back out of sight.
std::vector<std::string> restart_arguments(bool hidden);

enum class SelfUpdatePath { None, Background, Immediate };

struct SelfUpdatePlan {
    SelfUpdatePath path = SelfUpdatePath::None;
    std::string version;
    std::string url;
    std::string sha256;
};

// Shortly after start-up an idle launcher updates at once; after this it downloads quietly.
inline constexpr auto IMMEDIATE_UPDATE_WINDOW = std::chrono::seconds(60);
// A smaller launcher entry is not a real launcher (an error page, a placeholder).
inline constexpr std::uintmax_t MIN_LAUNCHER_BYTES = 1'000'000;
inline constexpr const char* LAUNCHER_PACKAGE_NAME = "launcher_update.zip";

inline constexpr const char* MSG_LAUNCHER_DAMAGED = "damaged";
inline constexpr const char* MSG_NO_LAUNCHER_IN_ZIP = "no launcher in the zip";
inline constexpr const char* MSG_COULDNT_WRITE = "couldn't write";
inline constexpr const char* MSG_NOT_PUT_IN_PLACE = "couldn't put the new launcher in place";
inline constexpr const char* MSG_NO_DIGEST = "no digest for the launcher";
inline constexpr const char* MSG_EXE_UNKNOWN = "the launcher's own path is unknown";

// `exe` + ".new" and `exe` + ".old" (appended to the whole path as text).
std::filesystem::path new_exe_path(const std::filesystem::path& exe);
std::filesystem::path old_exe_path(const std::filesystem::path& exe);

// Start-up: whether the previous launcher was left at ".old" (this start follows a self-update).
bool left_by_self_update(const std::optional<std::filesystem::path>& exe);
// Start-up, first instance only: deletes the ".old" file, and the ".new" file, the package and its
// unpack folder that an interrupted update left; errors are ignored.
void remove_old_exe(const std::optional<std::filesystem::path>& exe);

// Which path a valid main-game manifest leads to. The launcher only replaces itself with a
// package it can verify: without "launcher_sha256" nothing is downloaded (the banner then
// offers the download page).
SelfUpdatePlan plan_self_update(const Json& manifest, const SelfUpdateState& self, const SelfUpdateFlags& flags,
                                TimePoint now);

// Called for every valid "orvak" manifest: plans, sets the flags and starts the download job,
// which posts LauncherUpdateReady or LauncherUpdateFailed. After the immediate path the frame step
// puts the new launcher in place and restarts (finish_immediate_update), so that whether the window
// is shown and whether a dialog is open are those of the moment of the restart.
SelfUpdatePath consider_self_update(const Json& manifest, const SelfUpdateState& self, SelfUpdateFlags flags,
                                    TimePoint now, const ResultsTx& tx);

// Blocking. Downloads the package into the launcher data folder, checks its digest (required),
// takes the one entry that is the launcher (is_launcher_entry, launcher_swap.hpp) and writes it,
// mode 0755, to `exe` + ".new". Returns that path or a short error text. The running executable is
// never touched.
// Whether a failed download can end otherwise when tried again in this run.
enum class LauncherFailure {
    Retry,        // the network, a full disk: the next manifest tries again
    ThisPackage,  // the package itself (digest, no launcher inside): the same digest fails again
    ThisVersion,  // this launcher's own folder or path: any package fails again
};
struct DownloadedLauncher {
    OpResult result;
    std::filesystem::path new_exe;
    LauncherFailure failure = LauncherFailure::Retry;
};
DownloadedLauncher download_launcher(const std::string& url, const std::string& sha256,
                                     const std::optional<std::filesystem::path>& exe);

// Flushes `new_exe` and puts it at `exe`, keeping the running launcher as ".old"
// (swap_in_launcher, launcher_swap.hpp); when that fails the running executable stays as it was.
// With a `restart` function it then starts the new launcher (and, in the real program, does not
// return).
OpResult put_in_place(const std::optional<std::filesystem::path>& exe, const std::filesystem::path& new_exe,
                      const RestartFn& restart);

// LauncherUpdateReady in the frame step.
void on_launcher_update_ready(SelfUpdateState& self, bool& launcher_updating, const msg::LauncherUpdateReady& m);
// LauncherUpdateFailed in the frame step: a lasting failure is remembered for the rest of the run.
void on_launcher_update_failed(SelfUpdateState& self, const msg::LauncherUpdateFailed& m);
// The immediate path's end: puts the waiting launcher in place and restarts. When that fails the
// update is dropped without a word and this version is not fetched again in this run (the
// banner then offers the download page).
void finish_immediate_update(SelfUpdateState& self, const RestartFn& restart);

// The launcher banner of the main view.
enum class BannerAction { ApplyReadyUpdate, OpenDownloadPage };
struct LauncherBanner {
    std::string text;
    bool primary = false;
    bool enabled = true;
    BannerAction action = BannerAction::OpenDownloadPage;
};
// `cached_orvak_manifest`: the main game's cached manifest, null when there is none.
std::optional<LauncherBanner> launcher_banner(const SelfUpdateState& self, bool busy, bool launcher_updating,
                                              const Json& cached_orvak_manifest);
// Where the "new launcher is out" banner sends the player.
std::string launcher_download_page();

// A click on the ready banner: puts the waiting launcher in place and restarts. When that fails
// the status line explains it and the waiting update is dropped.
void apply_ready_update(SelfUpdateState& self, std::string& status, const RestartFn& restart);

// Window close (not to the tray): the waiting launcher becomes the one the next start runs.
// Errors are ignored.
void put_waiting_update_in_place(const SelfUpdateState& self);

}  // namespace zorbel
