/*
 * Writes, finds and deletes the launcher's .lnk files in the desktop folder and the Start menu's
 * programs folder. A kind becomes a folder by asking the shell first and the profile's environment
 * second, and the fixed link name is appended. Creation and refresh share write_shell_link, which
 * clears the old link, checks the target and lets save_link write the new one through COM. The
 * shell is notified after a successful creation and after each removal request.
 */
#include "desktop/shortcuts.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <system_error>

#include "desktop/com_windows.hpp"
#include "desktop/platform.hpp"
#include "desktop/system_error_windows.hpp"

namespace zorbel::desktop {
namespace {

namespace fs = std::filesystem;
using win::hresult_text;
using win::system_error_text;

constexpr const wchar_t* LINK_FILE = L"Zorbel Launcher.lnk";
constexpr const wchar_t* OLD_LINK_FILE = L"Zorbel Orvak.lnk";
constexpr const wchar_t* LINK_NAME = L"Zorbel Launcher";
constexpr const char* NO_FOLDER = "no folder for that shortcut";

std::optional<fs::path> known_folder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::optional<fs::path> folder;
    // An empty path counts as no folder. The text is copied into the fs::path here, because the
    // shell's buffer is freed next, on failure as well as on success.
    if (SUCCEEDED(hr) && path && *path) folder = fs::path(path);
    ::CoTaskMemFree(path);
    return folder;
}

std::optional<fs::path> env_folder(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    // A variable set to nothing is treated like a missing one; otherwise the fallback would become
    // a relative path such as "Desktop", resolved against the current folder.
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

// The known folder, or the folder the profile's environment names when the shell cannot say.
std::optional<fs::path> shortcut_folder(std::string_view kind) {
    if (kind == SHORTCUT_DESKTOP) {
        if (auto folder = known_folder(FOLDERID_Desktop)) return folder;
        if (auto profile = env_folder(L"USERPROFILE")) return *profile / L"Desktop";
    } else if (kind == SHORTCUT_START_MENU) {
        if (auto folder = known_folder(FOLDERID_Programs)) return folder;
        if (auto appdata = env_folder(L"APPDATA")) return *appdata / L"Microsoft/Windows/Start Menu/Programs";
    }
    // Reached for an unknown kind, and also when neither the shell nor the environment names a
    // folder.
    return std::nullopt;
}

bool entry_present(const fs::path& path) {
    std::error_code ec;
    // A symlink is not followed, so a dangling one counts as present; an error during the lookup
    // counts as absent.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void remove_ignoring_errors(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The shell-link writer: the link names the executable, starts in its folder and shows its icon.
OpResult save_link(const fs::path& link, const fs::path& target) {
    // Declared before the interface pointers so that it is destroyed after them: COM interfaces
    // must be released while COM is still initialised on this thread.
    win::ComScope com;
    win::Released<IShellLinkW> shell_link;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&shell_link.p));
    if (FAILED(hr)) return OpResult::failure(hresult_text(hr));
    if (FAILED(hr = shell_link.p->SetPath(target.c_str()))) return OpResult::failure(hresult_text(hr));
    // From here to the description the results are not checked: only the target path is essential,
    // and a link without these extras is still saved.
    if (target.has_parent_path()) shell_link.p->SetWorkingDirectory(target.parent_path().c_str());
    shell_link.p->SetIconLocation(target.c_str(), 0);
    shell_link.p->SetDescription(LINK_NAME);
    win::Released<IPersistFile> file;
    // The same object is written to disk through its IPersistFile interface, so every property has
    // to be set before Save.
    if (FAILED(hr = shell_link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))))
        return OpResult::failure(hresult_text(hr));
    if (FAILED(hr = file.p->Save(link.c_str(), TRUE))) return OpResult::failure(hresult_text(hr));
    return OpResult::success();
}

OpResult write_shell_link(const fs::path& link, const fs::path& target) {
    std::error_code ignored;
    fs::create_directories(link.parent_path(), ignored);
    // Done before the target is checked, so an unreadable target leaves no shortcut instead of an
    // outdated one. A failed removal is not reported here.
    remove_ignoring_errors(link);
    // The link records the target's size, times and attributes: a target that cannot be read
    // makes no link (the shell would write one to nothing).
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &facts))
        return OpResult::failure(system_error_text(::GetLastError()));
    return save_link(link, target);
}

// Tells the desktop and the Start menu to look again.
void notify_shell_changed() { ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

}  // namespace

std::optional<fs::path> shortcut_path(std::string_view kind) {
    std::optional<fs::path> folder = shortcut_folder(kind);
    if (!folder) return std::nullopt;
    return *folder / LINK_FILE;
}

bool shortcut_exists(std::string_view kind) {
    const std::optional<fs::path> path = shortcut_path(kind);
    return path && entry_present(*path);
}

OpResult create_shortcut(std::string_view kind) {
    const std::optional<fs::path> exe = platform::current_exe_path();
    if (!exe) return OpResult::failure(system_error_text(::GetLastError()));
    return create_shortcut(kind, *exe);
}

OpResult create_shortcut(std::string_view kind, const fs::path& exe) {
    const std::optional<fs::path> path = shortcut_path(kind);
    if (!path) return OpResult::failure(NO_FOLDER);
    OpResult written = write_shell_link(*path, exe);
    if (written.ok()) notify_shell_changed();
    return written;
}

void remove_shortcut(std::string_view kind) {
    if (const std::optional<fs::path> path = shortcut_path(kind)) remove_ignoring_errors(*path);
    // Sent even when the kind has no path or there was nothing to delete, because the outcome of
    // the removal is not known here.
    notify_shell_changed();
}

void refresh_shortcuts(const fs::path& exe) {
    for (const char* kind : {SHORTCUT_DESKTOP, SHORTCUT_START_MENU}) {
        const std::optional<fs::path> path = shortcut_path(kind);
        if (!path) continue;
        remove_ignoring_errors(path->parent_path() / OLD_LINK_FILE);
        // The presence check keeps a refresh from adding a shortcut that does not exist. The
        // result is dropped, so a failure on the desktop does not keep the Start menu link from
        // being refreshed.
        if (entry_present(*path)) (void)write_shell_link(*path, exe);
    }
}

}  // namespace zorbel::desktop
