#include "desktop/tray.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "desktop/gtk_thread_linux.hpp"
#include "desktop/icon_files_linux.hpp"

#ifdef ZORBEL_HAVE_TRAY
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#endif

namespace zorbel::desktop {
namespace {

// Registered with a tray host (StatusNotifierItem) / a classic system tray owns its selection.
std::atomic<bool> g_registered{false};
std::atomic<bool> g_classic_tray{false};

#ifdef ZORBEL_HAVE_TRAY
constexpr const char* INDEX_KEY = "zorbel-tray-index";
constexpr const char* QUIT_LABEL = "Quit";
constexpr const char* ITEM_LABELS[] = {"Open", "Play", "Check for updates"};
constexpr guint CLASSIC_TRAY_POLL_S = 2;

// Lives as long as the process: the icon is never removed.
struct Tray {
    TrayHandlers handlers;
    AppIndicator* indicator = nullptr;
};
Tray* g_tray = nullptr;

void on_item(GtkMenuItem* item, gpointer) {
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), INDEX_KEY));
    const TrayHandlers& h = g_tray->handlers;
    if (index == 3) {
        // At once: nothing saved, no waiting launcher update put in place.
        if (h.quit) h.quit();
        return;
    }
    if (index < 0 || index > 2) return;
    if (h.results) h.results->post(msg::TrayMenuChosen{static_cast<std::uint8_t>(index)});
    if (h.bring_to_front) h.bring_to_front();
}

GtkWidget* menu_item(GtkWidget* menu, const char* label, int index) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_object_set_data(G_OBJECT(item), INDEX_KEY, GINT_TO_POINTER(index));
    g_signal_connect(item, "activate", G_CALLBACK(on_item), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

GtkWidget* build_menu() {
    GtkWidget* menu = gtk_menu_new();
    for (int i = 0; i < 3; ++i) menu_item(menu, ITEM_LABELS[i], i);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    menu_item(menu, QUIT_LABEL, 3);
    gtk_widget_show_all(menu);
    return menu;
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer) { g_registered = connected != FALSE; }

// Where no tray host runs, the indicator library falls back to a classic tray icon, which shows
// only when some panel owns the system-tray selection of the screen.
bool classic_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

gboolean poll_classic_tray(gpointer) {
    g_classic_tray = classic_tray_present();
    return G_SOURCE_CONTINUE;
}

void create_tray(TrayHandlers handlers) {
    const auto theme = icon_theme_dir();
    if (!theme) return;  // no picture, no icon
    // Falling back to a classic icon, the indicator library looks for its theme folder in GTK's
    // list of icon folders with a loop that runs past the list's end while the folder is not in
    // it (libayatana-appindicator 0.5.92, and still upstream). With the folder already there, the
    // search stops at it; the library would have added it to the list anyway.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), theme->c_str());
    g_tray = new Tray{std::move(handlers), nullptr};
    g_tray->indicator = app_indicator_new_with_path(TRAY_ID, TRAY_ICON_NAME, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                    theme->c_str());
    if (!g_tray->indicator) return;
    g_signal_connect(g_tray->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed),
                     nullptr);
    app_indicator_set_title(g_tray->indicator, TRAY_TITLE);
    app_indicator_set_menu(g_tray->indicator, GTK_MENU(build_menu()));
    app_indicator_set_status(g_tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    poll_classic_tray(nullptr);
    g_timeout_add_seconds(CLASSIC_TRAY_POLL_S, poll_classic_tray, nullptr);
}
#endif

}  // namespace

void start_tray(TrayHandlers handlers) {
#ifdef ZORBEL_HAVE_TRAY
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    run_on_gtk_thread([handlers = std::move(handlers)]() mutable { create_tray(std::move(handlers)); });
#else
    (void)handlers;
#endif
}

bool tray_shown() { return g_registered || g_classic_tray; }

}  // namespace zorbel::desktop
