#pragma once
#include <functional>

namespace zorbel::desktop {

// GTK lives on one dedicated thread with its own main loop, started on first use and kept for
// the life of the process; every GTK call of the launcher (dialogs, tray) runs there.
//
// Queues `task` on that thread. Returns false, without running the task, when GTK cannot start
// here (no display, or a build without GTK); the answer stays the same for the whole process.
// The first call waits for GTK to start: GTK opens its display through the same GL library the
// window uses, and Mesa crashes when the two start at once.
bool run_on_gtk_thread(std::function<void()> task);

}  // namespace zorbel::desktop
