#pragma once
// Real key events on the test's X display (Xvfb), sent through the XTest extension as a keyboard
// sends them, to the window that has the X input focus.
#include <string>

namespace zorbel::test {

// Gives the X input focus to a window ("0x…" as xwininfo names it) and moves the pointer off it,
// so nothing in the window is hovered.
bool x_focus_window(const std::string& window_id);
// Presses and releases one key by its keysym name ("Tab", "Return", "Escape", "space", "a"),
// holding Shift when `shift`.
bool x_key(const std::string& keysym_name, bool shift = false);
// Types printable ASCII text key by key, with Shift where the keyboard map needs it.
bool x_type(const std::string& text);

}  // namespace zorbel::test
