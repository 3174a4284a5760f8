#include "desktop/gtk_thread_linux.hpp"

#include <deque>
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

// Tasks wait here for the GTK thread. Handing them over under this lock, rather than only
// through the main loop's own locking inside GLib, orders each task's making before its run in a
// way ThreadSanitizer can check too. Never destroyed: the GTK thread outlives static destructors.
struct TaskQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};
TaskQueue& task_queue() {
    static TaskQueue* queue = new TaskQueue;
    return *queue;
}

// Runs every waiting task, in the order they came.
gboolean run_tasks(gpointer) {
    TaskQueue& queue = task_queue();
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.tasks.empty()) return G_SOURCE_REMOVE;
            task = std::move(queue.tasks.front());
            queue.tasks.pop_front();
        }
        task();
    }
}

}  // namespace

bool run_on_gtk_thread(std::function<void()> task) {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] { available = start_gtk_thread(); });
    if (!available) return false;
    {
        TaskQueue& queue = task_queue();
        std::lock_guard lock(queue.mutex);
        queue.tasks.push_back(std::move(task));
    }
    // The idle source belongs to the default context, which the GTK thread's loop runs; a source
    // that finds the queue already emptied by an earlier one simply ends.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_tasks, nullptr, nullptr);
    return true;
}

#else

bool run_on_gtk_thread(std::function<void()>) { return false; }

#endif

}  // namespace zorbel::desktop
