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
constexpr guint TRAY_WATCH_S = 2;
constexpr const char* TRAY_WATCHER_NAME = "org.kde.StatusNotifierWatcher";

// Lives as long as the process: the icon is never removed.
struct Tray {
    TrayHandlers handlers;
    std::string theme;
    GDBusConnection* bus = nullptr;
    AppIndicator* indicator = nullptr;
    int stuck_checks = 0;
    int rebuilds = 0;
};
Tray* g_tray = nullptr;

// Whether a tray host's watcher is on the session bus, as our own watch of its name sees it.
bool g_watcher_present = false;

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

// The menu, with "Open" first; `open` receives that item.
GtkWidget* build_menu(GtkWidget*& open) {
    GtkWidget* menu = gtk_menu_new();
    open = menu_item(menu, ITEM_LABELS[0], 0);
    for (int i = 1; i < 3; ++i) menu_item(menu, ITEM_LABELS[i], i);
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

void create_indicator() {
    g_tray->indicator = app_indicator_new_with_path(TRAY_ID, TRAY_ICON_NAME, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                    g_tray->theme.c_str());
    if (!g_tray->indicator) return;
    g_signal_connect(g_tray->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed),
                     nullptr);
    app_indicator_set_title(g_tray->indicator, TRAY_TITLE);
    GtkWidget* open = nullptr;
    app_indicator_set_menu(g_tray->indicator, GTK_MENU(build_menu(open)));
    // An indicator reports no plain click; its secondary activation (a middle click, and what
    // many panels send for a click on the icon) is the only way a click can show the window.
    app_indicator_set_secondary_activate_target(g_tray->indicator, open);
    app_indicator_set_status(g_tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

// The indicator library watches for the tray host and, when it sees one, talks to it over its
// own connection to the bus. When the host is seen before that connection is ready (a race
// inside the library that load makes likely), it never registers and never tries again. An icon
// a host could show but that stays unregistered is therefore made anew, a few times at most.
constexpr int STUCK_CHECKS_BEFORE_REBUILD = 2;
constexpr int MAX_REBUILDS = 3;

void rebuild_if_stuck() {
    if (g_registered || !g_watcher_present || g_tray->rebuilds >= MAX_REBUILDS) {
        g_tray->stuck_checks = 0;
        return;
    }
    if (++g_tray->stuck_checks < STUCK_CHECKS_BEFORE_REBUILD) return;
    g_tray->stuck_checks = 0;
    ++g_tray->rebuilds;
    if (g_tray->indicator) {
        // The stuck indicator keeps references it will never drop: dispose of it outright, which
        // takes its objects off the bus so that the new one can use the same names.
        g_object_run_dispose(G_OBJECT(g_tray->indicator));
        g_object_unref(g_tray->indicator);
        g_tray->indicator = nullptr;
    }
    create_indicator();
}

gboolean watch_tray(gpointer) {
    // A registered icon is shown: the round trip to the X server that looks for a classic tray is
    // needed only without one (this timer is most of what a launcher hidden in the tray costs).
    g_classic_tray = !g_registered && classic_tray_present();
    rebuild_if_stuck();
    return G_SOURCE_CONTINUE;
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) { g_watcher_present = true; }
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer) { g_watcher_present = false; }

void create_tray(TrayHandlers handlers) {
    const auto theme = icon_theme_dir();
    if (!theme) return;  // no picture, no icon
    // Falling back to a classic icon, the indicator library looks for its theme folder in GTK's
    // list of icon folders with a loop that runs past the list's end while the folder is not in
    // it (libayatana-appindicator 0.5.92, and still upstream). With the folder already there, the
    // search stops at it; the library would have added it to the list anyway.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), theme->c_str());
    // The bus connection made now, ahead of the indicator, narrows the library's race above. It is
    // held: GLib keeps the shared connection only while someone does.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_bus_watch_name(G_BUS_TYPE_SESSION, TRAY_WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                     on_watcher_vanished, nullptr, nullptr);
    g_tray = new Tray{std::move(handlers), theme->string(), bus, nullptr, 0, 0};
    create_indicator();
    g_classic_tray = classic_tray_present();
    g_timeout_add_seconds(TRAY_WATCH_S, watch_tray, nullptr);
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
