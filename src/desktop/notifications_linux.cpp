/*
 * Shows notifications through libnotify on the GTK thread, or does nothing in a build without it.
 */
#include "desktop/notifications.hpp"

#include "desktop/gtk_thread_linux.hpp"

#ifdef ZORBEL_HAVE_TRAY
#include <libnotify/notify.h>
#endif

namespace zorbel::desktop {

#ifdef ZORBEL_HAVE_TRAY
namespace {

void show_now(const std::string& title, const std::string& body) {
    // Initialised by the first notification; if that fails, the next one tries again.
    if (!notify_is_initted() && !notify_init("Zorbel Launcher")) return;
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (!notification) return;
    GError* error = nullptr;
    notify_notification_show(notification, &error);
    if (error) g_error_free(error);
    g_object_unref(notification);
}

}  // namespace

void show_notification(const std::string& title, const std::string& body) {
    // The strings are captured by copy because the task can run after the caller's own are gone.
    run_on_gtk_thread([title, body] { show_now(title, body); });
}

#else

void show_notification(const std::string&, const std::string&) {}

#endif

}  // namespace zorbel::desktop
