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

// Runs every waiting task, in the order they came.
gboolean run_tasks(gpointer);

// Whether GTK started; known once its thread has tried.
std::shared_future<bool> start_gtk_thread() {
    g_log_set_writer_func(drop_log, nullptr, nullptr);
    auto started = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> ready = started->get_future().share();
    std::thread([started] {
        if (!gtk_init_check(nullptr, nullptr)) {
            started->set_value(false);
            return;
        }
        started->set_value(true);
        // Tasks may have been queued while GTK was starting.
        g_idle_add_full(G_PRIORITY_DEFAULT, run_tasks, nullptr, nullptr);
        gtk_main();
    }).detach();
    return ready;
}

std::shared_future<bool> gtk_started() {
    static const std::shared_future<bool> started = start_gtk_thread();
    return started;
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

void queue_task(std::function<void()> task) {
    {
        TaskQueue& queue = task_queue();
        std::lock_guard lock(queue.mutex);
        queue.tasks.push_back(std::move(task));
    }
    // The idle source belongs to the default context, which the GTK thread's loop runs once GTK
    // is up; a source that finds the queue already emptied by an earlier one simply ends.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_tasks, nullptr, nullptr);
}

}  // namespace

bool run_on_gtk_thread(std::function<void()> task) {
    if (!gtk_started().get()) return false;
    queue_task(std::move(task));
    return true;
}

#else

bool run_on_gtk_thread(std::function<void()>) { return false; }

#endif

}  // namespace zorbel::desktop
