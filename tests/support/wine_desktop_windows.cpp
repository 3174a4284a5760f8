/*
 * Works the desktop as a user would: it finds windows by class, moves the real pointer, sends
 * input and reads menus and tooltips, also those of other processes. Input goes through SendInput
 * to the whole desktop, so the window under the pointer or with the focus receives it. Tests wait
 * for a menu first, then pass its handle to the functions that read or click its items. The waits
 * poll every 20 ms and give up after 250 rounds, about five seconds.
 */
#include "support/wine_desktop_windows.hpp"

#include <chrono>
#include <cwchar>
#include <thread>

#include "desktop/utf16_windows.hpp"

namespace zorbel::test {
namespace {

std::string class_of(HWND window) {
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 128);
    return win::narrow(name);
}

// The LPARAM carries the address of the caller's vector, and TRUE keeps the enumeration going. It
// serves both top-level and child windows.
BOOL CALLBACK collect(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::vector<HWND> top_windows() {
    std::vector<HWND> all;
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&all));
    return all;
}

// "#32768" is the window class the system gives popup menus.
HWND open_menu_window() {
    for (HWND w : top_windows())
        if (class_of(w) == "#32768" && ::IsWindowVisible(w)) return w;
    return nullptr;
}

// Carries no position, so a button event acts wherever the pointer is now: move it first.
void send_mouse(DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof input);
}

// The pointer moves in a few steps, as a hand moves it: Wine's windows see it arrive.
void glide_to(POINT at) {
    POINT from{};
    ::GetCursorPos(&from);
    // From x 0 to 100 the stops are 25, 50, 75 and 100. Multiplying before dividing makes the last
    // one land exactly on the target.
    for (int step = 1; step <= 4; ++step) {
        ::SetCursorPos(from.x + (at.x - from.x) * step / 4, from.y + (at.y - from.y) * step / 4);
        send_mouse(MOUSEEVENTF_MOVE);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

}  // namespace

// Empty when Wine has no standalone tray window; hidden children are left out.
std::vector<HWND> wine_tray_icons() {
    std::vector<HWND> icons;
    const HWND tray = ::FindWindowW(L"__winex11_standalone_tray", nullptr);
    if (!tray) return icons;
    std::vector<HWND> children;
    ::EnumChildWindows(tray, collect, reinterpret_cast<LPARAM>(&children));
    for (HWND c : children)
        if (::IsWindowVisible(c)) icons.push_back(c);
    return icons;
}

void move_wine_tray_aside() {
    const HWND tray = ::FindWindowW(L"__winex11_standalone_tray", nullptr);
    if (!tray) return;
    RECT r{};
    ::GetWindowRect(tray, &r);
    // The bottom right corner: a tray 200 wide on a screen 1920 wide goes to x 1720.
    const int x = ::GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left);
    const int y = ::GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top);
    ::SetWindowPos(tray, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    // Wine's own process moves it: the icons are where they look only once it has.
    for (int i = 0; i < 250; ++i) {
        ::GetWindowRect(tray, &r);
        if (r.left == x && r.top == y) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

POINT centre_of(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

POINT centre_of(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return centre_of(r);
}

void move_pointer_to(POINT at) { glide_to(at); }

// A button other than VK_LBUTTON is sent as the right one.
void click_at(POINT at, int button) {
    glide_to(at);
    const bool left = button == VK_LBUTTON;
    send_mouse(left ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_RIGHTDOWN);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    send_mouse(left ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_RIGHTUP);
}

// Down and up go in one SendInput call, so no other input can fall between them.
void press_key(WORD key) {
    INPUT input[2]{};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = key;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, input, sizeof(INPUT));
}

bool popup_menu_open() { return open_menu_window() != nullptr; }

std::optional<RECT> popup_menu_rect() {
    const HWND w = open_menu_window();
    RECT r{};
    // The menu can close between being found and being measured; that also gives nullopt.
    if (!w || !::GetWindowRect(w, &r)) return std::nullopt;
    return r;
}

std::optional<HMENU> wait_for_popup_menu() {
    for (int i = 0; i < 250; ++i) {
        if (const HWND w = open_menu_window()) {
            // The menu's window hands out its HMENU on this message. A null answer is tried again
            // in the next round.
            const auto menu = reinterpret_cast<HMENU>(::SendMessageW(w, MN_GETHMENU, 0, 0));
            if (menu) return menu;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::vector<std::string> menu_labels(HMENU menu) {
    std::vector<std::string> labels;
    // This is -1 on failure, so the loop does not run and the list stays empty.
    const int n = ::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE;
        ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        if (info.fType & MFT_SEPARATOR) {
            // Separators keep a place in the list, so a label's index is also its position for
            // click_menu_item.
            labels.push_back("-");
            continue;
        }
        wchar_t text[128] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        labels.push_back(win::narrow(text));
    }
    return labels;
}

// Separators are passed over, and a menu without items counts as enabled.
bool menu_items_enabled(HMENU menu) {
    const int n = ::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        const UINT state = ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (!(state & MF_SEPARATOR) && (state & (MF_DISABLED | MF_GRAYED))) return false;
    }
    return true;
}

// The menu must be open, since its item is measured on the screen; the position counts from 0 and
// includes separators.
void click_menu_item(HMENU menu, int position) {
    RECT r{};
    ::GetMenuItemRect(nullptr, menu, static_cast<UINT>(position), &r);
    click_at(centre_of(r));
}

std::vector<Tip> visible_foreign_tips() {
    std::vector<Tip> tips;
    for (HWND w : top_windows()) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        // Tooltips of the test's own process are skipped.
        if (pid == ::GetCurrentProcessId() || class_of(w) != "tooltips_class32" || !::IsWindowVisible(w)) continue;
        wchar_t text[512] = {};
        // The time limit keeps a hung window from blocking the test; its tip is then listed with
        // whatever text arrived, normally none.
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(w, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000, &ignored);
        tips.push_back({w, win::narrow(text)});
    }
    return tips;
}

}  // namespace zorbel::test
