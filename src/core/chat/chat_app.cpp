/*
 * Background threads fetch the chat manifest and install the package, then hand results back as
 * messages; the on_chat functions apply these to ChatState. open_chat decides between showing,
 * starting and installing, and an arriving manifest either completes a pending open through it or
 * may start a silent update. The threads work on copies and never touch ChatState, so it needs no
 * lock while its callers share one thread. chat_installing spans a job from its start to
 * ChatInstalled and keeps a second one out.
 */
#include "core/base/json_fields.hpp"
#include "core/chat/chat_app.hpp"

#include <filesystem>
#include <functional>
#include <thread>

#include "core/base/catalogue.hpp"
#include "core/base/http.hpp"
#include "core/delivery/download.hpp"
#include "core/delivery/install.hpp"
#include "core/delivery/install_root.hpp"
#include "core/delivery/update_check.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

struct ChatInstallJob {
    std::string url;
    std::string sha256;
    std::string version;
    bool open_when_done = false;
};

void run_chat_install_job(const ResultsTx& tx, const ChatInstallJob& job, const NowFn& now) {
    PackageRequest request;
    request.install_dir = chat_install_dir();
    request.temp_name = CHAT_TEMP_FILE;
    request.url = job.url;
    request.sha256 = job.sha256;
    request.version = job.version;
    request.exe_name = CHAT_EXE_NAME;
    // Passed by reference below so that byte counts and stage changes share one 250 ms throttle; a
    // copy would keep its own last-post time.
    ProgressReporter reporter(tx, ProgressReporter::Kind::Chat, now);
    OpResult result =
        install_package(request, std::ref(reporter), [&](DownloadStage stage, std::uint64_t done, std::uint64_t total) {
            reporter.stage(stage, done, total);
        });
    // Failures are posted too: on_chat_installed clears chat_installing, and until then open_chat
    // returns at once.
    if (tx) tx->post(msg::ChatInstalled{std::move(result), job.open_when_done});
}

// Tests only that the keys exist; an empty URL is turned away later, in start_chat_install.
bool manifest_usable(const std::optional<Json>& manifest) {
    return manifest && manifest->is_object() && manifest->contains("version") && manifest->contains("url");
}

// A failed start is remembered so that the next click repairs the folder, as the message promises.
void note_launch(ChatState& chat, const OpResult& launched) {
    chat.chat_launch_failed = !launched.ok();
    if (!launched.ok()) chat.chat_error = *launched.error;
}

}  // namespace

ChatState initial_chat_state() {
    ChatState chat;
    chat.chat_version = installed_chat_version();
    return chat;
}

bool chat_running(DesktopServices& services) { return services.port_in_use && services.port_in_use(CHAT_PORT); }

bool chat_update_available(const ChatState& chat) {
    if (chat.chat_version.empty() || !chat.chat_manifest) return false;
    const std::string latest = json_text(*chat.chat_manifest, "version");
    return !latest.empty() && latest != chat.chat_version;
}

void check_chat_manifest(const ResultsTx& tx) {
    std::thread([tx, url = site_origin() + CHAT_MANIFEST_PATH] {
        std::optional<Json> manifest = fetch_json(url);
        if (tx) tx->post(msg::ChatManifestFetched{std::move(manifest)});
    }).detach();
}

void open_chat(ChatState& chat, const ResultsTx& tx, DesktopServices& services, NowFn now) {
    if (chat.chat_installing) return;
    if (chat_running(services)) {
        if (services.notify_chat_show) services.notify_chat_show();
        return;
    }
    // Read again: a program deleted since the last look must be fetched, not started.
    chat.chat_version = installed_chat_version();
    if (!chat.chat_version.empty()) {
        // After a failed start even an equal version is installed again: 1.4 on disk and 1.4 in
        // the manifest still leads to a download. Without a manifest the present program is simply
        // tried once more.
        const bool reinstall = chat.chat_manifest && (chat_update_available(chat) || chat.chat_launch_failed);
        if (reinstall) {
            start_chat_install(chat, tx, true, std::move(now));
            return;
        }
        chat.chat_error.clear();
        note_launch(chat, launch_chat(services));
        return;
    }
    if (!chat.chat_manifest) {
        chat.chat_error = MSG_CHAT_NOT_LOADED;
        check_chat_manifest(tx);
        return;
    }
    start_chat_install(chat, tx, true, std::move(now));
}

void start_chat_install(ChatState& chat, const ResultsTx& tx, bool open_when_done, NowFn now) {
    // Two jobs would share one temporary file and one staging folder.
    if (chat.chat_installing || !chat.chat_manifest) return;
    const Json& manifest = *chat.chat_manifest;
    ChatInstallJob job{json_text(manifest, "url"), json_text(manifest, "sha256"), json_text(manifest, "version"),
                       open_when_done};
    if (job.url.empty()) return;
    chat.chat_installing = true;
    chat.chat_error.clear();
    chat.chat_progress = ChatProgress{DownloadProgress{0, json_size(manifest, "size").value_or(0)}, true};
    // The detached thread outlives this call, so it owns its values; an empty clock becomes
    // real_now because ProgressReporter calls it on construction.
    std::thread([tx, job = std::move(job), now = now ? std::move(now) : NowFn(real_now)] {
        run_chat_install_job(tx, job, now);
    }).detach();
}

OpResult launch_chat(DesktopServices& services) {
    const fs::path dir = chat_install_dir();
    const fs::path exe = dir / CHAT_EXE_NAME;
    // Only a plain file directly inside the chat folder is started, never a link to somewhere else.
    std::error_code ec;
    // symlink_status does not follow links, so a link is not a regular file here; a missing file
    // or a failed query ends in the same failure.
    const bool plain_file = fs::is_regular_file(fs::symlink_status(exe, ec));
    if (!plain_file || !services.start_process) return OpResult::failure(MSG_CHAT_START_FAILED);
    // The chat outlives the launcher: its handle is dropped at once.
    if (!services.start_process(exe, dir, {})) return OpResult::failure(MSG_CHAT_START_FAILED);
    return OpResult::success();
}

void on_chat_manifest_fetched(ChatState& chat, const msg::ChatManifestFetched& message, const ResultsTx& tx,
                              DesktopServices& services, NowFn now) {
    // A failed fetch also replaces an earlier manifest with none.
    chat.chat_manifest = manifest_usable(message.manifest) ? message.manifest : std::nullopt;
    chat.chat_version = installed_chat_version();
    if (chat.chat_open_pending) {
        // open_chat updates with open-when-done itself; a silent update first would swallow the request.
        chat.chat_open_pending = false;
        open_chat(chat, tx, services, std::move(now));
        return;
    }
    if (chat_update_available(chat) && !chat.chat_installing && !chat_running(services))
        start_chat_install(chat, tx, false, std::move(now));
}

void on_chat_download_progress(ChatState& chat, const msg::ChatDownloadProgress& message) {
    chat.chat_progress.progress = message.progress;
}

void on_chat_installed(ChatState& chat, const msg::ChatInstalled& message, DesktopServices& services) {
    chat.chat_installing = false;
    chat.chat_progress.downloading = false;
    chat.chat_version = installed_chat_version();
    if (!message.result.ok()) {
        chat.chat_error = *message.result.error;
        return;
    }
    chat.chat_error.clear();
    // Cleared before the launch below, which may set it again; after a failed install it keeps its
    // value, so a needed repair is still tried on the next click.
    chat.chat_launch_failed = false;
    if (message.open_when_done) note_launch(chat, launch_chat(services));
}

void chat_request_tick(std::optional<TimePoint>& chat_request_due, ChatState& chat, const ResultsTx& tx,
                       DesktopServices& services, TimePoint now) {
    if (!chat_request_due) return;
    // A program that is not running is handled at once, without waiting for the due time; a
    // running one is shown only when now is past it, so a request due at 10 s does nothing at
    // exactly 10 s.
    if (!chat_running(services)) {
        chat_request_due.reset();
        // The fetch posts its message even when it fails, so an installed program still opens
        // offline.
        chat.chat_open_pending = true;
        check_chat_manifest(tx);
        return;
    }
    if (now > *chat_request_due) {
        chat_request_due.reset();
        if (services.notify_chat_show) services.notify_chat_show();
    }
}

}  // namespace zorbel
