#include "desktop/desktop_thread_windows.hpp"

#include <windows.h>

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace zorbel::desktop {
namespace {

constexpr UINT RUN_TASKS = WM_APP + 1;
constexpr const wchar_t* TASK_WINDOW_CLASS = L"ZorbelLauncherTasks";

// Tasks wait here for the desktop thread. Never destroyed: the thread outlives static destructors.
struct TaskQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};
TaskQueue& task_queue() {
    static TaskQueue* queue = new TaskQueue;
    return *queue;
}

void run_tasks() {
    TaskQueue& queue = task_queue();
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.tasks.empty()) return;
            task = std::move(queue.tasks.front());
            queue.tasks.pop_front();
        }
        task();
    }
}

LRESULT CALLBACK task_window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == RUN_TASKS) {
        run_tasks();
        return 0;
    }
    return ::DefWindowProcW(window, message, w, l);
}

// A message-only window receives the tasks: unlike messages posted to the thread itself, messages
// to a window still arrive while a menu runs its own loop on the thread.
HWND make_task_window() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = task_window_proc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = TASK_WINDOW_CLASS;
    if (!::RegisterClassExW(&cls) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    return ::CreateWindowExW(0, TASK_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
}

// The task window, once the thread has tried to make it; null when it could not.
HWND start_desktop_thread() {
    auto made = std::make_shared<std::promise<HWND>>();
    std::future<HWND> window = made->get_future();
    std::thread([made] {
        const HWND w = make_task_window();
        made->set_value(w);
        if (!w) return;
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }).detach();
    return window.get();
}

HWND task_window() {
    static const HWND window = start_desktop_thread();
    return window;
}

}  // namespace

bool run_on_desktop_thread(std::function<void()> task) {
    const HWND window = task_window();
    if (!window) return false;
    {
        TaskQueue& queue = task_queue();
        std::lock_guard lock(queue.mutex);
        queue.tasks.push_back(std::move(task));
    }
    // One wake-up per task; a wake-up that finds the queue already emptied by an earlier one does
    // nothing, and a task whose wake-up could not be posted (a full message queue) runs with the next.
    ::PostMessageW(window, RUN_TASKS, 0, 0);
    return true;
}

}  // namespace zorbel::desktop
