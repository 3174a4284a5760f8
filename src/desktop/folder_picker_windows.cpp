/*
 * Runs the shell's folder dialog on a fresh detached thread and posts the result to the caller's
 * channel. The thread sets up COM, asks for the folder, tears COM down, clears the flag that
 * admits one dialog at a time, and only then posts. A cancelled dialog and a failed one end alike,
 * as a message without a folder.
 */
#include "desktop/folder_picker.hpp"

#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "desktop/utf16_windows.hpp"

namespace zorbel::desktop {
namespace {

std::atomic<bool> picker_open{false};

// Releases a COM reference at scope end, so the early returns below need no clean-up. It must not
// be copied: both copies would release the same reference.
template <class T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

// The system's folder dialog, on a thread of its own (COM wants a single-threaded apartment there).
std::optional<std::filesystem::path> ask_for_folder(const std::wstring& title, const std::wstring& start) {
    Released<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog.p))))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    // The current options are read first so that the flags below add to the defaults rather than
    // replace them.
    dialog.p->GetOptions(&options);
    // Only a folder of the file system can hold games.
    dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog.p->SetTitle(title.c_str());
    if (!start.empty()) {
        // A start folder the shell cannot resolve is skipped, and the dialog still opens.
        Released<IShellItem> folder;
        if (SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&folder.p))))
            dialog.p->SetFolder(folder.p);
    }
    if (FAILED(dialog.p->Show(nullptr))) return std::nullopt;  // cancelled, or no dialog here
    Released<IShellItem> chosen;
    if (FAILED(dialog.p->GetResult(&chosen.p))) return std::nullopt;
    PWSTR name = nullptr;
    if (FAILED(chosen.p->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) return std::nullopt;
    std::filesystem::path path(name);
    ::CoTaskMemFree(name);
    return path;
}

}  // namespace

void pick_folder(ResultsTx tx, std::string start_folder) {
    if (picker_open.exchange(true)) return;
    std::thread([tx = std::move(tx), start = win::widen(start_folder)] {
        const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
        std::optional<std::filesystem::path> folder = ask_for_folder(win::widen(FOLDER_PICKER_TITLE), start);
        // Balances only a successful CoInitializeEx. The dialog's references are already released
        // by now, since ask_for_folder has returned.
        if (com) ::CoUninitialize();
        picker_open = false;
        if (tx) tx->post(msg::FolderPicked{std::move(folder)});
    }).detach();
}

}  // namespace zorbel::desktop
