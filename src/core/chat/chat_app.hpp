// core/chat: installing, updating and starting the companion chat app.
// Its package goes through core/delivery like a game's.
#pragma once
// The companion chat program as the launcher sees it: its manifest, its install job, starting it
// and bringing it to the front. LauncherApp holds one ChatState and calls these functions on the
// UI thread; the jobs they start only post messages.
#include <optional>
#include <string>

#include "core/app/clock.hpp"
#include "core/app/desktop_services.hpp"
#include "core/app/messages.hpp"
#include "core/app/results_channel.hpp"

namespace zorbel {

inline constexpr const char* CHAT_EXE_NAME = "ZorbelChat.exe";
inline constexpr const char* CHAT_TEMP_FILE = "zorbelchat_download.zip";
inline constexpr const char* CHAT_MANIFEST_PATH = "/launcher/chat.json";
inline constexpr const char* MSG_CHAT_NOT_LOADED = "ZorbelChat couldn't be loaded. Check your internet and click again.";
inline constexpr const char* MSG_CHAT_START_FAILED = "ZorbelChat couldn't start. Click ZorbelChat again to repair it.";

// What the chat button shows of a running download.
struct ChatProgress {
    DownloadProgress progress;
    bool downloading = false;
};

struct ChatState {
    std::optional<Json> chat_manifest;  // an object with "version" and "url", or none
    std::string chat_version;           // "" = not installed
    bool chat_installing = false;       // from the job's start until its ChatInstalled
    ChatProgress chat_progress;
    std::string chat_error;             // the last error text, "" when none
    bool chat_open_pending = false;     // open the app once the next manifest has arrived
    // The installed program would not start: the next click installs it again instead of retrying.
    bool chat_launch_failed = false;
};

// Start values: nothing known from the server, the installed version read from disk.
ChatState initial_chat_state();

// The chat program holds 127.0.0.1:47740 while it runs.
bool chat_running(DesktopServices& services);
// An installed app whose manifest names another, non-empty version.
bool chat_update_available(const ChatState& chat);

// Starts the background fetch of the chat manifest; posts one ChatManifestFetched.
void check_chat_manifest(const ResultsTx& tx);

// The chat button: brings a running app to the front, else starts, installs or updates it.
void open_chat(ChatState& chat, const ResultsTx& tx, DesktopServices& services, NowFn now = real_now);

// Starts the chat install job from the known manifest (nothing without a package URL, or while
// a chat install runs). Posts ChatDownloadProgress messages and one ChatInstalled.
void start_chat_install(ChatState& chat, const ResultsTx& tx, bool open_when_done, NowFn now = real_now);

// Starts the installed program in its folder, without arguments and without keeping it.
OpResult launch_chat(DesktopServices& services);

// Message handlers, called by the state machine when it drains these variants.
void on_chat_manifest_fetched(ChatState& chat, const msg::ChatManifestFetched& message, const ResultsTx& tx,
                              DesktopServices& services, NowFn now = real_now);
void on_chat_download_progress(ChatState& chat, const msg::ChatDownloadProgress& message);
void on_chat_installed(ChatState& chat, const msg::ChatInstalled& message, DesktopServices& services);

// The pending open-the-chat request, run on every Tick. A running app is shown once the request is
// due; otherwise the request turns into a manifest check that opens the app when it arrives.
void chat_request_tick(std::optional<TimePoint>& chat_request_due, ChatState& chat, const ResultsTx& tx,
                       DesktopServices& services, TimePoint now);

}  // namespace zorbel
