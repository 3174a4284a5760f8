#pragma once
// The notification area as Wine shows it on an X server without a tray of its own: one
// "Wine System Tray" window holding a small window per icon. Tests find the icons there and use
// the real mouse (SendInput) on them, on their menus and on their balloons.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace zorbel::test {

// The icon windows in Wine's tray, in order; empty when Wine shows no tray.
std::vector<HWND> wine_tray_icons();
// Moves Wine's tray to the bottom right of the screen, above every other window, where a taskbar
// keeps it: without a window manager it is a plain window at the top left corner, just where a new
// window opens over it.
void move_wine_tray_aside();

// The centre of a window on the screen.
POINT centre_of(HWND window);
POINT centre_of(const RECT& rect);

// Moves the pointer there and presses and releases a button (VK_LBUTTON or VK_RBUTTON).
void click_at(POINT at, int button = VK_LBUTTON);
void move_pointer_to(POINT at);
void press_key(WORD key);

// The open popup menu (of any thread of this process), waiting up to a few seconds for it.
std::optional<HMENU> wait_for_popup_menu();
bool popup_menu_open();
// Where the open popup menu (of any process) is on the screen; none when no menu is open.
std::optional<RECT> popup_menu_rect();

// A menu's items: each label, "-" for a separator.
std::vector<std::string> menu_labels(HMENU menu);
// Whether every item of the menu can be chosen.
bool menu_items_enabled(HMENU menu);
// Clicks the item at `position` of the open popup menu.
void click_menu_item(HMENU menu, int position);

// Visible tooltip windows of other processes (Wine's tray shows tooltips and balloons with them),
// with their text.
struct Tip {
    HWND window;
    std::string text;
};
std::vector<Tip> visible_foreign_tips();

}  // namespace zorbel::test
