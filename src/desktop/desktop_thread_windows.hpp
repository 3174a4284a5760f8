#pragma once
#include <functional>

namespace zorbel::desktop {

// The notification-area icon lives on one dedicated thread with its own message loop, started on
// first use and kept for the life of the process: the shell sends the icon's clicks to a window,
// and a window answers only on the thread that made it. The window thread's loop also runs menus.
//
// Queues `task` on that thread. Returns false, without running the task, when the thread's window
// could not be made; the answer stays the same for the whole process.
bool run_on_desktop_thread(std::function<void()> task);

}  // namespace zorbel::desktop
