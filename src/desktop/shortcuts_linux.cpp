/*
 * Writes, finds and deletes the launcher's .desktop files in the desktop folder, the applications
 * menu and the autostart folder. Paths are worked out anew on every call, so the only state kept
 * here is a counter for temporary names. Creation, refresh and autostart all go through
 * write_launcher_entry, which builds the text and hands it to write_entry_file for an atomic
 * replacement. The calls that take no executable path look up the running one and pass it to their
 * overloads.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/base/posix_file.hpp"
#include "desktop/desktop_entry_linux.hpp"
#include "desktop/icon_files_linux.hpp"
#include "desktop/platform.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/trusted_mark_linux.hpp"
#include "desktop/xdg_dirs_linux.hpp"

namespace zorbel::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* ENTRY_FILE = "Zorbel Launcher.desktop";
constexpr const char* OLD_ENTRY_FILE = "Zorbel Orvak.desktop";
constexpr const char* AUTOSTART_FILE = "ZorbelOrvakLauncher.desktop";
constexpr const char* NO_FOLDER = "no folder for that shortcut";
constexpr const char* EXE_UNKNOWN = "the launcher's own path is unknown";
// Desktop-folder entries start on a double click only when executable (KDE, XFCE, GNOME).
constexpr mode_t DESKTOP_FOLDER_MODE = 0755;
constexpr mode_t MENU_ENTRY_MODE = 0644;
constexpr int TEMP_NAME_TRIES = 100;

std::string reason(int error) { return std::generic_category().message(error); }

// A temporary file beside the target, made new: never an entry someone else left or linked there.
int open_new_temp(const fs::path& target, fs::path& temp) {
    // Shared by all threads, so simultaneous writers in this process get different names, while
    // the pid keeps other processes apart. With pid 4321 and a count of 0 the name is ".Zorbel
    // Launcher.desktop.4321.0".
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
        std::string name = ".";
        name += target.filename().string();
        name.append(".").append(std::to_string(::getpid())).append(".").append(std::to_string(counter++));
        temp = target.parent_path() / name;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name that is already taken is worth another try; any other failure returns at
        // once, with errno left for the caller to report.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Written beside the target and renamed over it: a desktop reading the folder never sees half an
// entry, and a symlink at the target is replaced, never followed.
OpResult write_entry_file(const fs::path& target, const std::string& text, mode_t mode) {
    std::error_code ignored;
    // A folder that could not be made shows up again as the open error below, and that is the one
    // reported.
    fs::create_directories(target.parent_path(), ignored);
    fs::path temp;
    UniqueFd fd(open_new_temp(target, temp));
    if (fd.get() < 0) return OpResult::failure(reason(errno));
    // errno is cleared before the first step, so a failure that leaves it at 0 is reported as EIO
    // and not mistaken for success.
    const auto failed = [] { return errno != 0 ? errno : EIO; };
    int error = 0;
    errno = 0;
    // The file was created with mode 0600; fchmod sets the final mode regardless of the umask,
    // before the rename makes the entry visible.
    if (!write_all(fd.get(), text) || ::fchmod(fd.get(), mode) != 0) error = failed();
    // Closed before the rename, because a write error may surface only at close. An earlier error
    // takes precedence over this one.
    if (!fd.close() && error == 0) error = failed();
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = failed();
    if (error != 0) {
        ::unlink(temp.c_str());
        return OpResult::failure(reason(error));
    }
    return OpResult::success();
}

// on_desktop decides both the file mode and the trust mark: menu and autostart entries get 0644
// and no mark.
OpResult write_launcher_entry(const fs::path& target, const fs::path& exe, const std::string& options,
                              bool on_desktop) {
    const std::optional<std::string> text = desktop_entry_text({exe, app_icon_file(), options});
    if (!text) return OpResult::failure(PATH_NOT_STORABLE);
    OpResult written = write_entry_file(target, *text, on_desktop ? DESKTOP_FOLDER_MODE : MENU_ENTRY_MODE);
    // Runs after the rename, so the target path already names the new file; the returned result
    // stays that of the write.
    if (written.ok() && on_desktop) mark_entry_trusted(target);
    return written;
}

bool entry_present(const fs::path& path) {
    std::error_code ec;
    // Looks at the link itself, so a dangling symlink counts as present, while an error during the
    // lookup counts as absent.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void remove_ignoring_errors(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

std::optional<fs::path> shortcut_path(std::string_view kind) {
    std::optional<fs::path> folder;
    if (kind == SHORTCUT_DESKTOP) {
        folder = xdg_desktop_dir();
    } else if (kind == SHORTCUT_START_MENU) {
        if (auto data = xdg_data_home()) folder = *data / "applications";
    }
    if (!folder) return std::nullopt;
    return *folder / ENTRY_FILE;
}

bool shortcut_exists(std::string_view kind) {
    const std::optional<fs::path> path = shortcut_path(kind);
    return path && entry_present(*path);
}

OpResult create_shortcut(std::string_view kind) {
    const std::optional<fs::path> exe = platform::current_exe_path();
    if (!exe) return OpResult::failure(EXE_UNKNOWN);
    return create_shortcut(kind, *exe);
}

OpResult create_shortcut(std::string_view kind, const fs::path& exe) {
    const std::optional<fs::path> path = shortcut_path(kind);
    if (!path) return OpResult::failure(NO_FOLDER);
    return write_launcher_entry(*path, exe, "", kind == SHORTCUT_DESKTOP);
}

void remove_shortcut(std::string_view kind) {
    if (const std::optional<fs::path> path = shortcut_path(kind)) remove_ignoring_errors(*path);
}

void refresh_shortcuts(const fs::path& exe) {
    for (const char* kind : {SHORTCUT_DESKTOP, SHORTCUT_START_MENU}) {
        const std::optional<fs::path> path = shortcut_path(kind);
        if (!path) continue;
        // The old entry does not count as an existing shortcut: a folder that holds only the old
        // one ends up with neither.
        remove_ignoring_errors(path->parent_path() / OLD_ENTRY_FILE);
        if (entry_present(*path)) (void)write_launcher_entry(*path, exe, "", kind == SHORTCUT_DESKTOP);
    }
}

std::optional<fs::path> autostart_path() {
    const std::optional<fs::path> config = xdg_config_home();
    if (!config) return std::nullopt;
    return *config / "autostart" / AUTOSTART_FILE;
}

void set_autostart(bool enabled) {
    if (!enabled) {
        // Switching off needs no executable path.
        if (const std::optional<fs::path> path = autostart_path()) remove_ignoring_errors(*path);
        return;
    }
    // When the executable's path is unknown, an existing autostart entry stays as it is.
    if (const std::optional<fs::path> exe = platform::current_exe_path()) set_autostart(true, *exe);
}

void set_autostart(bool enabled, const fs::path& exe) {
    const std::optional<fs::path> path = autostart_path();
    if (!path) return;
    if (!enabled) {
        remove_ignoring_errors(*path);
        return;
    }
    (void)write_launcher_entry(*path, exe, "--tray", false);
}

}  // namespace zorbel::desktop
