#include "core/base/json_fields.hpp"
#include "core/delivery/self_update.hpp"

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

std::string launcher_version_of(const Json& manifest) {
    if (manifest.is_object() && manifest.contains("launcher") && manifest["launcher"].is_string())
        return manifest["launcher"].get<std::string>();
    return "0";
}

std::string file_name_of(const std::string& entry_name) {
    const auto cut = entry_name.find_last_of("/\\");
    return cut == std::string::npos ? entry_name : entry_name.substr(cut + 1);
}

// The one file entry that is the launcher (launcher_swap.hpp), as a path inside the unpack folder.
std::optional<fs::path> launcher_entry(const fs::path& package, const fs::path& exe) {
    auto dir = read_zip_directory(package);
    if (!dir) return std::nullopt;
    std::optional<fs::path> found;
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
    std::error_code ec;
    fs::remove(p, ec);
}

void remove_tree_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Copies the unpacked launcher beside the running one; a partial copy is removed.
bool write_new_exe(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove(to, ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        remove_quietly(to);
        return false;
    }
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                    ec);
    if (ec) {
        remove_quietly(to);
        return false;
    }
    return true;
}

DownloadedLauncher failed(std::string text) { return {OpResult::failure(std::move(text)), {}}; }

}  // namespace

fs::path new_exe_path(const fs::path& exe) { return with_suffix(exe, ".new"); }
fs::path old_exe_path(const fs::path& exe) { return with_suffix(exe, ".old"); }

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
    if (!version_newer(plan.version, LAUNCHER_VERSION) || !self.allowed || self.managed || flags.launcher_updating || self.ready)
        return plan;
    plan.url = json_text(manifest, "launcher_url");
    plan.sha256 = json_text(manifest, "launcher_sha256");
    // An unverifiable launcher is never run: the player gets the download page instead.
    if (plan.url.empty() || plan.sha256.empty()) return plan;
    const auto since_start = std::chrono::duration_cast<std::chrono::seconds>(now - flags.started_at);
    const bool background = flags.busy || self.just_updated || flags.game_running ||
                            since_start >= IMMEDIATE_UPDATE_WINDOW;
    plan.path = background ? SelfUpdatePath::Background : SelfUpdatePath::Immediate;
    return plan;
}

SelfUpdatePath consider_self_update(const Json& manifest, const SelfUpdateState& self, SelfUpdateFlags flags,
                                    TimePoint now, const SelfUpdateJobs& jobs) {
    SelfUpdatePlan plan = plan_self_update(manifest, self, flags, now);
    if (plan.path == SelfUpdatePath::None) return plan.path;
    flags.launcher_updating = true;
    if (plan.path == SelfUpdatePath::Background) {
        std::thread([plan, exe = self.exe, tx = jobs.tx] {
            auto got = download_launcher(plan.url, plan.sha256, exe);
            if (got.result.ok())
                tx->post(msg::LauncherUpdateReady{plan.version, got.new_exe});
            else
                tx->post(msg::LauncherUpdateFailed{});
        }).detach();
    } else {
        flags.busy = true;
        flags.status = "Updating the launcher to " + plan.version + "...";
        std::thread([plan, exe = self.exe, jobs] {
            auto got = download_launcher(plan.url, plan.sha256, exe);
            // On success the process has been replaced; returning here means something failed
            // (or the restart function chose to keep this process, as tests do).
            if (got.result.ok() && put_in_place(exe, got.new_exe, jobs.restart).ok()) return;
            jobs.tx->post(msg::LauncherUpdateFailed{});
        }).detach();
    }
    return plan.path;
}

DownloadedLauncher download_launcher(const std::string& url, const std::string& sha256,
                                     const std::optional<fs::path>& exe) {
    if (sha256.empty()) return failed(MSG_NO_DIGEST);
    if (!exe) return failed(MSG_EXE_UNKNOWN);
    const fs::path package = launcher_data_dir() / LAUNCHER_PACKAGE_NAME;
    const fs::path unpacked = launcher_data_dir() / "launcher_update";
    remove_quietly(package);
    remove_tree_quietly(unpacked);

    DownloadOutcome got = download_to_file(url, package, [](std::uint64_t, std::uint64_t) {});
    if (!got.result.ok()) {
        remove_quietly(package);
        return failed(*got.result.error);
    }
    if (!digest_matches(got.sha256_hex, sha256)) {
        remove_quietly(package);
        return failed(MSG_LAUNCHER_DAMAGED);
    }

    // The package is unpacked by the same careful reader as game packages, into a folder of our own.
    std::error_code ec;
    fs::create_directories(unpacked, ec);
    OpResult unpack = extract_zip(package, unpacked);
    std::optional<fs::path> entry = unpack.ok() ? launcher_entry(package, *exe) : std::nullopt;
    remove_quietly(package);
    if (!unpack.ok()) {
        remove_tree_quietly(unpacked);
        return failed(*unpack.error);
    }

    DownloadedLauncher result = failed(MSG_NO_LAUNCHER_IN_ZIP);
    if (entry) {
        const fs::path source = unpacked / *entry;
        const auto status = fs::symlink_status(source, ec);
        const bool big_enough = !ec && fs::is_regular_file(status) && fs::file_size(source, ec) >= MIN_LAUNCHER_BYTES && !ec;
        if (big_enough) {
            const fs::path target = new_exe_path(*exe);
            result = write_new_exe(source, target) ? DownloadedLauncher{OpResult::success(), target}
                                                   : failed(MSG_COULDNT_WRITE);
        }
    }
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
    if (restart) restart(*exe);
    return OpResult::success();
}

void on_launcher_update_ready(SelfUpdateState& self, bool& launcher_updating, const msg::LauncherUpdateReady& m) {
    launcher_updating = false;
    self.ready = LauncherReady{m.version, m.exe_path};
}

std::optional<LauncherBanner> launcher_banner(const SelfUpdateState& self, bool busy, bool launcher_updating,
                                              const Json& cached_orvak_manifest) {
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
    self.ready.reset();
}

void put_waiting_update_in_place(const SelfUpdateState& self) {
    if (self.ready) put_in_place(self.exe, self.ready->exe_path, nullptr);
}

}  // namespace zorbel
