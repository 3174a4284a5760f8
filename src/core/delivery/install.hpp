// core/delivery: update checks, resumable downloads, SHA-256, installs and their swap, the games
// folder and its move, starting and watching a game, and the launcher's own update.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/app/clock.hpp"
#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"
#include "core/delivery/download.hpp"

namespace zorbel {

inline constexpr const char* MSG_SWAP_FAILED = "Couldn't finish installing. Is the game still open?";
inline constexpr const char* MSG_VERSION_FAILED = "Couldn't finish installing.";
// The temporary package of every game (one game installs at a time).
inline constexpr const char* GAME_PACKAGE_NAME = "download.zip";

struct PackageRequest {
    std::filesystem::path install_dir;
    std::string temp_name;  // file name inside the launcher data folder, e.g. "download.zip"
    std::string url;
    std::string sha256;     // expected digest; empty installs unverified
    std::string version;    // recorded in version.txt
    std::string exe_name;   // the program at the package root, made executable; may be empty
    // True while something runs from the install folder: the folder is then never swapped (asked
    // before the download and again right before the swap). Empty: never asked.
    std::function<bool()> folder_in_use;
};

// Downloads, verifies and unpacks a package beside `install_dir`, then swaps it into place.
// Blocking; for background threads. On any failure the earlier install is left as it was and
// the temporary file and the staging folder are removed. `stage` hears of a kept part being
// checked and of a server that sends nothing (see download_package).
OpResult install_package(const PackageRequest& request, const ProgressFn& progress, const StageFn& stage = {});

// The sibling that a package is unpacked into: last component + "_new" ("app_new" without one).
std::filesystem::path staging_dir_for(const std::filesystem::path& install_dir);
// The sibling the earlier install waits in while the new one is moved into place ("_previous").
std::filesystem::path previous_dir_for(const std::filesystem::path& install_dir);
// The sibling a game folder is renamed to before it is deleted ("_removing"), so that a deletion
// cut short never leaves part of a game under the game's name.
std::filesystem::path removal_dir_for(const std::filesystem::path& install_dir);
// Renames the folder away and deletes it; errors are ignored.
void remove_game_folder(const std::filesystem::path& dir);

// Clears what a crash between the two renames of an install left: the earlier install goes back
// in place when the folder is missing, and is deleted otherwise. Errors are ignored.
void recover_interrupted_swap(const std::filesystem::path& install_dir);
// The same for every game of the catalogue and the chat app, and removes what an install or a
// deletion cut short left (staging and removal folders, temporary packages); run at start-up,
// before any install job.
void recover_interrupted_swaps();

// The trimmed content of `dir`/version.txt, or "" when `dir`/`exe_name` is missing or the file
// cannot be read: a folder without its program does not count as installed.
std::string installed_version_in(const std::filesystem::path& dir, std::string_view exe_name);
std::string installed_version(std::string_view game_id, std::string_view exe_name);
std::string installed_chat_version();

struct GameInstallJob {
    std::string game_id;
    std::string url;
    std::string sha256;
    std::string version;
    std::string exe_name;  // the manifest's "exe"; empty = the catalogue's executable name
    std::function<bool()> folder_in_use;  // see PackageRequest
};

// Starts the detached install thread: progress as GameDownloadProgress, then one GameInstalled.
void start_game_install_job(ResultsTx tx, GameInstallJob job, NowFn now = real_now);
// The thread's body, run on the calling thread.
void run_game_install_job(const ResultsTx& tx, const GameInstallJob& job, const NowFn& now);

}  // namespace zorbel
