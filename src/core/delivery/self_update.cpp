/*
 * Carries a launcher update from a fetched manifest to a replaced executable. plan_self_update
 * decides whether and how; consider_self_update marks the job as running and starts a detached
 * thread that downloads, verifies and unpacks the package to the ".new" file, then posts a
 * message. The handlers turn that message into self.ready or an entry in self.given_up, the two
 * pieces of state that the later plans and the banner read. A waiting launcher then goes through
 * put_in_place, whether at the end of the immediate path, on a click or when the window closes.
 */
#include "core/base/json_fields.hpp"
#include "core/delivery/self_update.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

#include "core/base/http.hpp"
#include "core/base/posix_file.hpp"
#include "core/base/settings.hpp"
#include "core/base/version.hpp"
#include "core/delivery/download.hpp"
#include "core/delivery/launcher_swap.hpp"
#include "core/delivery/update_check.hpp"
#include "core/zip/zip_directory.hpp"
#include "core/zip/zip_entry_name.hpp"
#include "core/zip/zip_extract.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;

fs::path with_suffix(const fs::path& exe, const char* suffix) {
    fs::path p = exe;
    p += suffix;
    return p;
}

// A manifest without a text "launcher" reads as version "0", which is not newer than an ordinary
// launcher version, so the plan stops there and no banner appears. A null manifest takes the same
// way.
std::string launcher_version_of(const Json& manifest) {
    if (manifest.is_object() && manifest.contains("launcher") && manifest["launcher"].is_string())
        return manifest["launcher"].get<std::string>();
    return "0";
}

std::string file_name_of(const std::string& entry_name) {
    // Zip entries may be written with either slash, so both count as separators: "a/b\\c.exe"
    // gives "c.exe".
    const auto cut = entry_name.find_last_of("/\\");
    return cut == std::string::npos ? entry_name : entry_name.substr(cut + 1);
}

// The one file entry that is the launcher (launcher_swap.hpp), as a path inside the unpack folder.
std::optional<fs::path> launcher_entry(const fs::path& package, const fs::path& exe) {
    auto dir = read_zip_directory(package);
    if (!dir) return std::nullopt;
    std::optional<fs::path> found;
    // The loop goes on after a match instead of stopping, because only a full pass shows that
    // there is no second launcher. A match whose name safe_entry_path refuses also rejects the
    // whole package.
    for (const auto& e : dir->entries) {
        if (e.name_is_folder() || !is_launcher_entry(file_name_of(e.name), exe)) continue;
        // Two launchers in one package cannot both be right; take neither.
        if (found) return std::nullopt;
        found = safe_entry_path(e.name);
        if (!found) return std::nullopt;
    }
    return found;
}

void remove_quietly(const fs::path& p) {
    // The error_code overloads don't throw, so a missing or locked file cannot interrupt the
    // cleanup steps that call this.
    std::error_code ec;
    fs::remove(p, ec);
}

void remove_tree_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// A full disk may have room later; any other refusal of the launcher's folder stays.
bool space_error(const std::error_code& ec) {
    if (ec == std::errc::no_space_on_device) return true;
#ifdef EDQUOT
    // std::errc has no name for an exhausted disk quota, so the raw system value is compared. It
    // counts as lack of space, since the user can free some.
    return ec.category() == std::system_category() && ec.value() == EDQUOT;
#else
    return false;
#endif
}

// Copies the unpacked launcher beside the running one; a partial copy is removed. The error of
// the step that failed, none on success.
std::error_code write_new_exe(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // The old file goes first so that the copy makes a fresh one rather than writing into whatever
    // holds that name. An error here is not looked at: the copy sets `ec` anew.
    fs::remove(to, ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        // The caller reads an empty error as success, so a copy that reports false without a
        // reason still needs an error.
        if (!ec) ec = std::make_error_code(std::errc::io_error);
        remove_quietly(to);
        return ec;
    }
    // The unpacked file need not carry execute permission, and without it the swapped-in launcher
    // could not start. A failure here therefore counts like a failed copy.
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                    ec);
    if (ec) remove_quietly(to);
    return ec;
}

DownloadedLauncher failed(std::string text, LauncherFailure failure = LauncherFailure::Retry) {
    return {OpResult::failure(std::move(text)), {}, failure};
}

std::string lower_case(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Only the manifest's digest is lowered here, as the stored ones already are. An entry {"2.1", ""}
// blocks every package of 2.1, while {"2.1", "ab..."} still lets a repackaged 2.1 with another
// digest through.
bool given_up_on(const SelfUpdateState& self, const std::string& version, const std::string& sha256) {
    const std::string sha = lower_case(sha256);
    return std::any_of(self.given_up.begin(), self.given_up.end(), [&](const GivenUpLauncher& g) {
        return g.version == version && (g.sha256.empty() || g.sha256 == sha);
    });
}

// The digest is sent only when the package itself is at fault. For ThisVersion it stays empty,
// which given_up_on later reads as every package of that version; for Retry the message is not
// lasting and nothing is remembered.
msg::LauncherUpdateFailed failure_message(const SelfUpdatePlan& plan, LauncherFailure failure) {
    return {plan.version, failure == LauncherFailure::ThisPackage ? lower_case(plan.sha256) : std::string(),
            failure != LauncherFailure::Retry};
}

}  // namespace

fs::path new_exe_path(const fs::path& exe) { return with_suffix(exe, ".new"); }
fs::path old_exe_path(const fs::path& exe) { return with_suffix(exe, ".old"); }

std::vector<std::string> restart_arguments(bool hidden) {
    if (hidden) return {"--tray"};
    return {};
}

// Must be asked before remove_old_exe, which deletes the very file it looks for. symlink_status
// does not follow links, so even a dangling link at ".old" counts, and a failed query reads as
// false.
bool left_by_self_update(const std::optional<fs::path>& exe) {
    if (!exe) return false;
    std::error_code ec;
    return fs::exists(fs::symlink_status(old_exe_path(*exe), ec));
}

void remove_old_exe(const std::optional<fs::path>& exe) {
    if (!exe) return;
    remove_quietly(old_exe_path(*exe));
    // No update job runs yet: these are what one that was interrupted left behind.
    remove_quietly(new_exe_path(*exe));
    remove_quietly(launcher_data_dir() / LAUNCHER_PACKAGE_NAME);
    remove_tree_quietly(launcher_data_dir() / "launcher_update");
}

SelfUpdatePlan plan_self_update(const Json& manifest, const SelfUpdateState& self, const SelfUpdateFlags& flags,
                                TimePoint now) {
    SelfUpdatePlan plan;
    plan.version = launcher_version_of(manifest);
    // Each of these leaves the path at None. `ready` is among them so that a launcher already
    // waiting is not downloaded over, and `launcher_updating` keeps a second job from sharing the
    // same package and unpack folder.
    if (!version_newer(plan.version, LAUNCHER_VERSION) || !self.allowed || self.managed || flags.launcher_updating || self.ready)
        return plan;
    plan.url = json_text(manifest, "launcher_url");
    plan.sha256 = json_text(manifest, "launcher_sha256");
    // An unverifiable launcher is never run: the player gets the download page instead.
    if (plan.url.empty() || plan.sha256.empty()) return plan;
    // It failed in a way that trying again cannot change; the banner offers the download page.
    if (given_up_on(self, plan.version, plan.sha256)) return plan;
    // The cast drops fractions: 59.9 seconds after the start counts as 59 and may still update at
    // once, while 60 goes to the background.
    const auto since_start = std::chrono::duration_cast<std::chrono::seconds>(now - flags.started_at);
    const bool background = flags.busy || self.just_updated || flags.game_running || flags.dialog_open ||
                            since_start >= IMMEDIATE_UPDATE_WINDOW;
    plan.path = background ? SelfUpdatePath::Background : SelfUpdatePath::Immediate;
    return plan;
}

// `flags` is passed by value, but its busy, launcher_updating and status members are references,
// so the writes below reach the caller's own fields.
SelfUpdatePath consider_self_update(const Json& manifest, const SelfUpdateState& self, SelfUpdateFlags flags,
                                    TimePoint now, const ResultsTx& tx) {
    SelfUpdatePlan plan = plan_self_update(manifest, self, flags, now);
    if (plan.path == SelfUpdatePath::None) return plan.path;
    // Set before the thread starts, so that another manifest arriving while the job runs plans
    // nothing.
    flags.launcher_updating = true;
    if (plan.path == SelfUpdatePath::Immediate) {
        flags.busy = true;
        flags.status = "Updating the launcher to " + plan.version + "...";
    }
    // The detached thread can outlive this call, so it holds copies of the plan, the path and the
    // channel, and never touches `self` or `flags`. Results come back only as messages.
    std::thread([plan, exe = self.exe, tx] {
        auto got = download_launcher(plan.url, plan.sha256, exe);
        if (got.result.ok())
            tx->post(msg::LauncherUpdateReady{plan.version, got.new_exe});
        else
            tx->post(failure_message(plan, got.failure));
    }).detach();
    return plan.path;
}

DownloadedLauncher download_launcher(const std::string& url, const std::string& sha256,
                                     const std::optional<fs::path>& exe) {
    // Both checks come before any network use, since no download could make up for a missing
    // digest or an unknown target path.
    if (sha256.empty()) return failed(MSG_NO_DIGEST, LauncherFailure::ThisPackage);
    if (!exe) return failed(MSG_EXE_UNKNOWN, LauncherFailure::ThisVersion);
    const fs::path package = launcher_data_dir() / LAUNCHER_PACKAGE_NAME;
    const fs::path unpacked = launcher_data_dir() / "launcher_update";
    // Leftovers of an earlier attempt go first, or old unpacked files could mix with those of this
    // package.
    remove_quietly(package);
    remove_tree_quietly(unpacked);

    DownloadOutcome got = download_to_file(url, package, [](std::uint64_t, std::uint64_t) {});
    if (!got.result.ok()) {
        remove_quietly(package);
        return failed(*got.result.error);
    }
    // Checked before unpacking, so the zip reader only gets bytes that match the manifest's
    // digest.
    if (!digest_matches(got.sha256_hex, sha256)) {
        remove_quietly(package);
        return failed(MSG_LAUNCHER_DAMAGED, LauncherFailure::ThisPackage);
    }

    // The package is unpacked by the same careful reader as game packages, into a folder of our own.
    std::error_code ec;
    fs::create_directories(unpacked, ec);
    OpResult unpack = extract_zip(package, unpacked);
    // launcher_entry reads the zip's directory again, so it has to run before the package is
    // deleted on the next line.
    std::optional<fs::path> entry = unpack.ok() ? launcher_entry(package, *exe) : std::nullopt;
    remove_quietly(package);
    if (!unpack.ok()) {
        remove_tree_quietly(unpacked);
        // The bytes are the ones the digest promised: a package the reader refuses stays refused.
        // Only a write that failed (a full disk) may go otherwise later.
        return failed(*unpack.error,
                      *unpack.error == MSG_WRITE_FAILED ? LauncherFailure::Retry : LauncherFailure::ThisPackage);
    }

    // Starts as the failure and is replaced only when an entry was found and passes the checks
    // below; a missing, too small or irregular entry all end with this text.
    DownloadedLauncher result = failed(MSG_NO_LAUNCHER_IN_ZIP, LauncherFailure::ThisPackage);
    if (entry) {
        const fs::path source = unpacked / *entry;
        const auto status = fs::symlink_status(source, ec);
        // The last !ec is needed: on an error file_size returns the largest uintmax_t, which would
        // pass the size comparison. Because symlink_status does not follow links, a link in place
        // of the launcher is not a regular file and is refused.
        const bool big_enough = !ec && fs::is_regular_file(status) && fs::file_size(source, ec) >= MIN_LAUNCHER_BYTES && !ec;
        if (big_enough) {
            const fs::path target = new_exe_path(*exe);
            const std::error_code written = write_new_exe(source, target);
            // Lack of space may pass, but any other write error lies with the launcher's own
            // folder, where a different package would fail too.
            result = !written ? DownloadedLauncher{OpResult::success(), target}
                              : failed(MSG_COULDNT_WRITE,
                                       space_error(written) ? LauncherFailure::Retry : LauncherFailure::ThisVersion);
        }
    }
    // Runs after success and failure alike; by now the launcher has been copied out to ".new".
    remove_tree_quietly(unpacked);
    return result;
}

OpResult put_in_place(const std::optional<fs::path>& exe, const fs::path& new_exe, const RestartFn& restart) {
    if (!exe) return OpResult::failure(MSG_EXE_UNKNOWN);
    const fs::path old = old_exe_path(*exe);
    remove_quietly(old);  // a leftover that cannot go away only matters if the next step fails
    // Whole on the disk before it takes the launcher's name, or a power cut could leave an empty
    // launcher behind.
    if (!sync_path(new_exe)) return OpResult::failure(MSG_NOT_PUT_IN_PLACE);
    if (OpResult swapped = swap_in_launcher(*exe, new_exe, old); !swapped.ok()) return swapped;
    // An empty function means swap only, as put_waiting_update_in_place asks for when the window
    // closes.
    if (restart) restart(*exe);
    return OpResult::success();
}

void on_launcher_update_ready(SelfUpdateState& self, bool& launcher_updating, const msg::LauncherUpdateReady& m) {
    launcher_updating = false;
    self.ready = LauncherReady{m.version, m.exe_path};
}

void on_launcher_update_failed(SelfUpdateState& self, const msg::LauncherUpdateFailed& m) {
    // Stored in lower case because given_up_on compares it unchanged with a lowered digest.
    if (m.lasting && !m.version.empty()) self.given_up.push_back({m.version, lower_case(m.sha256)});
}

void finish_immediate_update(SelfUpdateState& self, const RestartFn& restart) {
    if (!self.ready) return;
    // Copied and cleared before the attempt, so a failed swap leaves no waiting launcher and the
    // banner can fall back to the download page.
    const LauncherReady ready = *self.ready;
    self.ready.reset();
    // Returns only when something failed (or a test's restart function kept this process).
    if (put_in_place(self.exe, ready.exe_path, restart).ok()) return;
    // The executable's own folder refused the swap; another download would end the same way.
    self.given_up.push_back({ready.version, ""});
}

std::optional<LauncherBanner> launcher_banner(const SelfUpdateState& self, bool busy, bool launcher_updating,
                                              const Json& cached_orvak_manifest) {
    // A waiting launcher takes precedence over the download page. While `busy` is set its banner
    // stays visible but disabled, so a click cannot restart in the middle of a download.
    if (self.ready) {
        LauncherBanner b;
        b.text = "Launcher " + self.ready->version +
                 (busy ? " is ready: it installs when the download is done and you click here"
                       : " is ready: click to restart and update");
        b.primary = true;
        b.enabled = !busy;
        b.action = BannerAction::ApplyReadyUpdate;
        return b;
    }
    // Hidden while a job runs, as that job may soon make the manual download needless.
    if (!launcher_updating && version_newer(launcher_version_of(cached_orvak_manifest), LAUNCHER_VERSION)) {
        LauncherBanner b;
        b.text = "A new launcher is out: click to download it";
        b.action = BannerAction::OpenDownloadPage;
        return b;
    }
    return std::nullopt;
}

std::string launcher_download_page() { return site_origin() + "/download/"; }

void apply_ready_update(SelfUpdateState& self, std::string& status, const RestartFn& restart) {
    if (!self.ready) return;
    OpResult r = put_in_place(self.exe, self.ready->exe_path, restart);
    if (!r.ok()) status = "The update couldn't be put in place (" + *r.error + "). Close and open the launcher.";
    // Cleared only after the swap has used its path. After a failure the ready banner goes away
    // and the status line keeps the reason.
    self.ready.reset();
}

void put_waiting_update_in_place(const SelfUpdateState& self) {
    if (self.ready) put_in_place(self.exe, self.ready->exe_path, nullptr);
}

}  // namespace zorbel
