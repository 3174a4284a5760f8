#include "desktop/gtk_thread.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#ifdef ZORBEL_HAVE_TRAY
#include <gtk/gtk.h>
#endif

namespace zorbel::desktop {

#ifdef ZORBEL_HAVE_TRAY
namespace {

// The launcher writes nothing to standard error but its start-up failure line; the desktop
// libraries' own warnings (no tray host, no notification service) are dropped.
GLogWriterOutput drop_log(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }

bool start_gtk_thread() {
    g_log_set_writer_func(drop_log, nullptr, nullptr);
    std::promise<bool> started;
    std::future<bool> ready = started.get_future();
    std::thread([&started] {
        if (!gtk_init_check(nullptr, nullptr)) {
            started.set_value(false);
            return;
        }
        started.set_value(true);
        gtk_main();
    }).detach();
    return ready.get();
}

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool run_on_gtk_thread(std::function<void()> task) {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] { available = start_gtk_thread(); });
    if (!available) return false;
    // The idle source belongs to the default context, which the GTK thread's loop runs.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
    return true;
}

#else

bool run_on_gtk_thread(std::function<void()>) { return false; }

#endif

}  // namespace zorbel::desktop
