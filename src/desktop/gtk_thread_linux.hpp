#pragma once
#include <functional>

namespace zorbel::desktop {

// GTK lives on one dedicated thread with its own main loop, started on first use and kept for
// the life of the process; every GTK call of the launcher (dialogs, tray) runs there.
//
// Queues `task` on that thread. Returns false, without running the task, when GTK cannot start
// here (no display, or a build without GTK); the answer stays the same for the whole process.
// The first call waits for GTK to start.
bool run_on_gtk_thread(std::function<void()> task);

// Queues `task` on that thread without waiting for GTK to start; where GTK cannot start the task
// is dropped. For work nobody waits for (the tray, notifications): starting GTK takes long enough
// to hold up the launcher's first frame.
void post_to_gtk_thread(std::function<void()> task);

}  // namespace zorbel::desktop
