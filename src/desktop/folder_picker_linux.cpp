/*
 * Shows GTK's native folder dialog on the GTK thread and posts the outcome to the caller's
 * channel. One atomic flag, taken when a request comes in and given back just before the answer,
 * admits a single dialog at a time. Where GTK is missing or cannot start, the answer is posted at
 * once without a folder.
 */
#include "desktop/folder_picker.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "desktop/gtk_thread_linux.hpp"

#ifdef ZORBEL_HAVE_TRAY
#include <gtk/gtk.h>
#endif

namespace zorbel::desktop {
namespace {

std::atomic<bool> picker_open{false};

void answer(const ResultsTx& tx, std::optional<std::filesystem::path> folder) {
    // Cleared before posting, so a receiver that asks for another folder on getting the message is
    // not turned away.
    picker_open = false;
    if (tx) tx->post(msg::FolderPicked{std::move(folder)});
}

#ifdef ZORBEL_HAVE_TRAY
struct PickerJob {
    ResultsTx tx;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes over the job allocated in show_picker and frees it on return, so this handler must run
    // only once per dialog.
    std::unique_ptr<PickerJob> job(static_cast<PickerJob*>(data));
    std::optional<std::filesystem::path> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Only a local folder can hold games; a remote location comes back without a file name.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            folder = std::filesystem::path(name);
            g_free(name);
        }
    }
    g_object_unref(dialog);
    answer(job->tx, std::move(folder));
}

void show_picker(ResultsTx tx, const std::string& start_folder) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        FOLDER_PICKER_TITLE, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    if (!start_folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new PickerJob{std::move(tx)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}
#endif

}  // namespace

void pick_folder(ResultsTx tx, std::string start_folder) {
    if (picker_open.exchange(true)) return;
#ifdef ZORBEL_HAVE_TRAY
    // The task captures copies, because tx is still needed below when the task is refused.
    if (run_on_gtk_thread([tx, start_folder] { show_picker(tx, start_folder); })) return;
#else
    (void)start_folder;
#endif
    answer(tx, std::nullopt);
}

}  // namespace zorbel::desktop
