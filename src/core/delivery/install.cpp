#include "core/delivery/install.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "core/base/catalogue.hpp"
#include "core/base/posix_file.hpp"
#include "core/base/settings.hpp"
#include "core/base/utf8_text.hpp"
#include "core/chat/chat_app.hpp"
#include "core/delivery/install_root.hpp"
#include "core/delivery/launch.hpp"
#include "core/delivery/partial_download.hpp"
#include "core/zip/observer_thread.hpp"
#include "core/zip/zip_entry_name.hpp"
#include "core/zip/zip_extract.hpp"
#include "core/zip/zip_stream.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

fs::path sibling_with_suffix(const fs::path& dir, const char* suffix) {
    fs::path clean = dir.lexically_normal();
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    std::string name = path_to_utf8(clean.filename());
    if (name.empty() || name == "." || name == "..") name = "app";
    return clean.parent_path() / path_from_utf8(name + suffix);
}

bool write_version_file(const fs::path& dir, const std::string& version) {
    std::ofstream out(dir / "version.txt", std::ios::binary | std::ios::trunc);
    out << version;
    out.close();
    return !out.fail();
}

// The program must run even when the archive came from a system that stores no mode bits.
void make_executable(const fs::path& dir, const std::string& exe_name) {
    if (exe_name.empty() || !is_valid_file_name(exe_name)) return;  // the name comes from a server
    std::error_code ec;
    fs::path exe = dir / path_from_utf8(exe_name);
    auto st = fs::symlink_status(exe, ec);
    if (ec || !fs::is_regular_file(st)) return;
    auto p = st.permissions();
    auto exec = fs::perms::owner_exec;
    if ((p & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
    if ((p & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
    fs::permissions(exe, exec, fs::perm_options::add, ec);
}

// Puts the staging folder in place without a moment where neither version exists: the earlier
// install is moved aside first and only deleted once the new one is in. Each rename is flushed
// before the next step, so after a power cut the folder holds one whole version or the earlier one
// waits beside it for the start-up repair.
// The renames and removals go through the file helpers, which on Windows wait out a virus scanner
// or an indexer holding a file for a moment.
bool swap_into_place(const fs::path& staging, const fs::path& install) {
    const fs::path aside = previous_dir_for(install);
    recover_interrupted_swap(install);
    std::error_code ec;
    bool had_install = fs::exists(fs::symlink_status(install, ec));
    if (had_install) {
        if (!rename_file(install, aside)) return false;
        sync_parent(install);
    }
    if (!rename_file(staging, install)) {
        if (had_install) rename_file(aside, install);
        sync_parent(install);
        return false;
    }
    sync_parent(install);
    remove_tree(aside);
    return true;
}

// A staging folder whose package was verified and whose files are all on the disk is kept, with
// this note beside it, when the swap fails: the next attempt at the same version swaps it in
// without downloading again. The note holds the package's digest and the version, and is written
// (and flushed) only after the folder's files were.
fs::path verified_note_for(const fs::path& install_dir) { return sibling_with_suffix(install_dir, "_new.ok"); }

std::string verified_note_text(const PackageRequest& req) { return req.sha256 + "\n" + req.version + "\n"; }

bool write_verified_note(const fs::path& note, const PackageRequest& req) {
    UniqueFd fd(open_file(note, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const bool ok = fd.get() >= 0 && write_all(fd.get(), verified_note_text(req)) && flush_file(fd.get()) &&
                    fd.close() && sync_parent(note);
    if (!ok) remove_file(note);
    return ok;
}

// True when the staging folder holds this very package, verified and complete.
bool staged_and_verified(const fs::path& staging, const fs::path& note, const PackageRequest& req) {
    if (req.sha256.empty()) return false;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(staging, ec)) || !fs::is_regular_file(fs::symlink_status(note, ec)))
        return false;
    std::ifstream in(note, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !in.bad() && text == verified_note_text(req);
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace

fs::path staging_dir_for(const fs::path& install_dir) { return sibling_with_suffix(install_dir, "_new"); }
fs::path previous_dir_for(const fs::path& install_dir) { return sibling_with_suffix(install_dir, "_previous"); }
fs::path removal_dir_for(const fs::path& install_dir) { return sibling_with_suffix(install_dir, "_removing"); }

void remove_game_folder(const fs::path& dir) {
    const fs::path away = removal_dir_for(dir);
    std::error_code ec;
    fs::remove_all(away, ec);
    fs::rename(dir, away, ec);
    if (!ec) sync_parent(dir);
    fs::remove_all(away, ec);
    fs::remove_all(dir, ec);  // when it could not be renamed
}

void recover_interrupted_swap(const fs::path& install_dir) {
    const fs::path aside = previous_dir_for(install_dir);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(aside, ec))) return;
    if (fs::exists(fs::symlink_status(install_dir, ec))) {
        // The folder in place only ever comes from a complete, flushed staging folder.
        remove_tree(aside);
        return;
    }
    // The only copy of the game: when it cannot be put back it stays where it is.
    if (rename_file(aside, install_dir)) sync_parent(install_dir);
}

void recover_interrupted_swaps() {
    auto recover = [](const fs::path& dir) {
        recover_interrupted_swap(dir);
        // No install runs yet: a staging folder is what an interrupted one left half written,
        // unless its note says it is whole and verified (a swap failed), and then it waits for
        // the next install of that version.
        const fs::path note = verified_note_for(dir);
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(note, ec))) remove_quietly(staging_dir_for(dir));
        else if (!fs::exists(fs::symlink_status(staging_dir_for(dir), ec))) remove_file(note);
        remove_quietly(removal_dir_for(dir));
    };
    for (const GameInfo& game : GAMES) recover(game_install_dir(game.id));
    recover(chat_install_dir());
    for (const char* name : {GAME_PACKAGE_NAME, CHAT_TEMP_FILE}) {
        // A cut download with its note is kept for the next attempt to resume; a package without
        // one was complete (an unpack was interrupted) or can't be resumed, and a lone note is stale.
        const fs::path package = launcher_data_dir() / name;
        std::error_code ec;
        const bool resumable = fs::is_regular_file(fs::symlink_status(package, ec)) &&
                               fs::is_regular_file(fs::symlink_status(PartialDownload::note_path(package), ec));
        if (!resumable) discard_partial_download(package);
    }
}

OpResult install_package(const PackageRequest& req, const ProgressFn& progress, const StageFn& stage) {
    // A game running from its folder keeps running from whatever is there: never replace it.
    const auto in_use = [&req] { return req.folder_in_use && req.folder_in_use(); };
    if (in_use()) return OpResult::failure(MSG_SWAP_FAILED);
    std::error_code ec;
    const fs::path temp = launcher_data_dir() / req.temp_name;
    const fs::path staging = staging_dir_for(req.install_dir);
    const fs::path note = verified_note_for(req.install_dir);
    auto fail = [&](std::string message) {
        std::error_code ignored;
        discard_partial_download(temp);
        remove_file(note);
        fs::remove_all(staging, ignored);
        return OpResult::failure(std::move(message));
    };
    // An earlier attempt verified and unpacked this package but could not swap it in.
    if (staged_and_verified(staging, note, req)) {
        if (!swap_into_place(staging, req.install_dir)) return OpResult::failure(MSG_SWAP_FAILED);
        remove_file(note);
        sync_parent(note);
        return OpResult::success();
    }
    remove_file(note);

    // The package is unpacked into the staging folder while it downloads; when the stream cannot
    // be followed, or its entries are not exactly what the central directory says, the finished
    // file is unpacked the usual way. Nothing is swapped in before the digest has matched.
    fs::remove_all(staging, ec);
    std::optional<ZipStreamUnpacker> streamed;
    if (!fs::exists(fs::symlink_status(staging, ec)) && create_directories_durably(staging)) streamed.emplace(staging);

    // The unpacking runs on a thread of its own beside the download; it has ended before anything
    // below looks at the staging folder or removes it.
    std::optional<ObserverThread> unpacking;
    if (streamed) unpacking.emplace(*streamed);

    // A stopped download keeps what it got (download_package decides); only the staging folder goes.
    DownloadOutcome download = download_package(req.url, req.sha256, temp, progress, unpacking ? &*unpacking : nullptr, stage);
    if (!download.result.ok()) {
        if (unpacking) unpacking->abandon();
        fs::remove_all(staging, ec);
        return OpResult::failure(*download.result.error);
    }
    if (!digest_matches(download.sha256_hex, req.sha256)) {
        if (unpacking) unpacking->abandon();
        return fail(MSG_DOWNLOAD_DAMAGED);
    }
    // The disk filled up under the last bytes.
    if (unpacking && !unpacking->finish()) return fail(unpacking->stop_message());

    if (!streamed || !streamed->finish(temp)) {
        fs::remove_all(staging, ec);
        if (fs::exists(fs::symlink_status(staging, ec)) || !create_directories_durably(staging))
            return fail(MSG_WRITE_FAILED);
        OpResult unpacked = extract_zip(temp, staging);
        if (!unpacked.ok()) return fail(*unpacked.error);
    }
    // The finished package goes while the files are flushed: dropping half a gigabyte from the page
    // cache takes about as long as the flush. A failure below removes it too, which is harmless.
    std::thread removing([temp] {
        std::error_code ignored;
        fs::remove(temp, ignored);
    });
    struct Joined {
        std::thread& thread;
        ~Joined() { thread.join(); }
    } joined{removing};

    make_executable(staging, req.exe_name);
    // Written before the swap, so the folder in place always names the version it holds.
    if (!write_version_file(staging, req.version)) return fail(MSG_VERSION_FAILED);
    // Every file on the disk before the folder takes the game's name: after a power cut the
    // game is never a folder of empty files.
    if (!sync_tree(staging) || !sync_parent(staging)) return fail(MSG_WRITE_FAILED);
    // Until the swap has committed, the verified files are kept for another attempt.
    const bool kept = !req.sha256.empty() && write_verified_note(note, req);
    // Asked again at the last moment: the game may have been started while the package downloaded.
    if (in_use() || !swap_into_place(staging, req.install_dir))
        return kept ? OpResult::failure(MSG_SWAP_FAILED) : fail(MSG_SWAP_FAILED);
    if (kept) {
        remove_file(note);
        sync_parent(note);
    }
    return OpResult::success();
}

std::string installed_version_in(const fs::path& dir, std::string_view exe_name) {
    // The name comes from a manifest: a path or a folder never makes a game count as installed.
    std::error_code ec;
    if (!plain_file_name(exe_name) || !fs::is_regular_file(dir / path_from_utf8(exe_name), ec)) return {};
    std::ifstream in(dir / "version.txt", std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    return std::string(trim_unicode_space(clean_server_text(utf8_lossy(text))));
}

std::string installed_version(std::string_view game_id, std::string_view exe_name) {
    return installed_version_in(game_install_dir(game_id), exe_name);
}

std::string installed_chat_version() { return installed_version_in(chat_install_dir(), "ZorbelChat.exe"); }

void run_game_install_job(const ResultsTx& tx, const GameInstallJob& job, const NowFn& now) {
    PackageRequest req;
    req.install_dir = game_install_dir(job.game_id);
    req.temp_name = GAME_PACKAGE_NAME;
    req.url = job.url;
    req.sha256 = job.sha256;
    req.version = job.version;
    req.exe_name = job.exe_name.empty() ? std::string(game_by_id(job.game_id).exe) : job.exe_name;
    req.folder_in_use = job.folder_in_use;
    ProgressReporter reporter(tx, ProgressReporter::Kind::Game, now);
    OpResult result = install_package(req, std::ref(reporter), [&](DownloadStage stage, std::uint64_t done, std::uint64_t total) {
        reporter.stage(stage, done, total);
    });
    tx->post(msg::GameInstalled{job.game_id, std::move(result)});
}

void start_game_install_job(ResultsTx tx, GameInstallJob job, NowFn now) {
    std::thread([tx = std::move(tx), job = std::move(job), now = std::move(now)] {
        run_game_install_job(tx, job, now);
    }).detach();
}

}  // namespace zorbel
