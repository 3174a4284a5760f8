#include "desktop/tray.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>

#include "core/base/assets.hpp"
#include "core/news/picture_codec.hpp"
#include "desktop/desktop_thread_windows.hpp"
#include "desktop/notify_icon_windows.hpp"
#include "desktop/utf16_windows.hpp"

namespace zorbel::desktop {
namespace {

constexpr UINT ICON_EVENT = WM_APP + 2;
constexpr UINT ICON_ID = 1;
constexpr const wchar_t* TRAY_WINDOW_CLASS = L"ZorbelLauncherTray";
constexpr const char* TRAY_PICTURE = "tray_64.png";
// The menu's item identifiers are FIRST_ITEM_ID + index (Open, Play, Check for updates, Quit);
// 0 means that nothing was chosen.
constexpr UINT FIRST_ITEM_ID = 100;
constexpr const char* ITEM_LABELS[] = {"Open", "Play", "Check for updates", "Quit"};
constexpr int ITEM_COUNT = 4;
constexpr int QUIT_INDEX = 3;

// Made once on the desktop thread and used only there; lives as long as the process.
struct Tray {
    TrayHandlers handlers;
    HWND window = nullptr;
    HICON icon = nullptr;
    HMENU menu = nullptr;
    UINT taskbar_created = 0;
    bool menu_open = false;
};
Tray* g_tray = nullptr;

// The icon's window while the icon is in the notification area; read by any thread.
std::atomic<HWND> g_icon_window{nullptr};
// Set once the process is ending: the icon is not put back after that.
std::atomic<bool> g_leaving{false};

// Copies `text` into a fixed field of the shell's structure, cut to fit without splitting a
// surrogate pair.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::wstring& text) {
    std::size_t n = std::min(text.size(), N - 1);
    if (n < text.size() && n > 0 && IS_HIGH_SURROGATE(text[n - 1])) --n;
    std::wmemcpy(field, text.data(), n);
    field[n] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND window, UINT flags) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = ICON_ID;
    data.uFlags = flags;
    return data;
}

// The tray picture as an icon of the notification area's size, with its alpha channel.
HICON make_icon(const Picture& picture) {
    const int side = std::max(::GetSystemMetrics(SM_CXSMICON), 16);
    const Picture small = fit_picture(picture, side, side);
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = small.width;
    header.bV5Height = -small.height;  // rows from the top, as the picture keeps them
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    const HDC screen = ::GetDC(nullptr);
    const HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                              &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!colour || !bits) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i + 3 < small.rgba.size(); i += 4) {
        out[i] = small.rgba[i + 2];
        out[i + 1] = small.rgba[i + 1];
        out[i + 2] = small.rgba[i];
        out[i + 3] = small.rgba[i + 3];
    }
    // With an alpha channel in the colour bitmap, the mask only has to be there.
    const HBITMAP mask = ::CreateBitmap(small.width, small.height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = colour;
    const HICON icon = mask ? ::CreateIconIndirect(&info) : nullptr;
    ::DeleteObject(colour);
    if (mask) ::DeleteObject(mask);
    return icon;
}

HMENU build_menu() {
    const HMENU menu = ::CreatePopupMenu();
    if (!menu) return nullptr;
    for (int i = 0; i < ITEM_COUNT; ++i) {
        if (i == QUIT_INDEX) ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(menu, MF_STRING, FIRST_ITEM_ID + i, win::widen(ITEM_LABELS[i]).c_str());
    }
    return menu;
}

bool add_icon() {
    NOTIFYICONDATAW data = icon_data(g_tray->window, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    data.uCallbackMessage = ICON_EVENT;
    data.hIcon = g_tray->icon;
    copy_field(data.szTip, win::widen(TRAY_TITLE));
    return ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void show_window() {
    const TrayHandlers& h = g_tray->handlers;
    if (h.results) h.results->post(msg::ShowRequested{});
    if (h.bring_to_front) h.bring_to_front();
}

void on_item(int index) {
    const TrayHandlers& h = g_tray->handlers;
    if (index == QUIT_INDEX) {
        // At once: nothing saved, no waiting launcher update put in place.
        if (h.quit) h.quit();
        return;
    }
    if (index < 0 || index >= QUIT_INDEX) return;
    if (h.results) h.results->post(msg::TrayMenuChosen{static_cast<std::uint8_t>(index)});
    if (h.bring_to_front) h.bring_to_front();
}

void open_menu() {
    // A click on the icon while the menu is up reaches us inside the menu's own loop.
    if (!g_tray->menu || g_tray->menu_open) return;
    g_tray->menu_open = true;
    POINT at{};
    ::GetCursorPos(&at);
    // The menu closes on a click elsewhere only while its window is in the foreground.
    ::SetForegroundWindow(g_tray->window);
    const UINT chosen = static_cast<UINT>(::TrackPopupMenu(g_tray->menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                           at.x, at.y, 0, g_tray->window, nullptr));
    // Without a message after the menu, the next click on the icon can be lost.
    ::PostMessageW(g_tray->window, WM_NULL, 0, 0);
    g_tray->menu_open = false;
    if (chosen >= FIRST_ITEM_ID && chosen < FIRST_ITEM_ID + ITEM_COUNT) on_item(static_cast<int>(chosen - FIRST_ITEM_ID));
}

// A left click, down and up, shows the window; a right click opens the menu. The menu does not
// open on the left click too: the window coming to the front takes the foreground from the menu,
// which then neither hears the keyboard nor closes on a click elsewhere. Double clicks and
// pointer moves are left to the single clicks they consist of.
void on_icon_event(UINT event) {
    switch (event) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP: show_window(); break;
        case WM_RBUTTONUP: open_menu(); break;
        default: break;
    }
}

LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (g_tray && window == g_tray->window) {
        if (message == ICON_EVENT) {
            on_icon_event(LOWORD(l));
            return 0;
        }
        // The taskbar was (re)made: at a log-in that started us before it, or after Explorer restarted.
        if (message == g_tray->taskbar_created && g_tray->taskbar_created != 0) {
            if (!g_leaving && add_icon()) g_icon_window = window;
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, w, l);
}

// A hidden top-level window rather than a message-only one: only top-level windows hear that the
// taskbar was made.
HWND make_tray_window() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = tray_window_proc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = TRAY_WINDOW_CLASS;
    if (!::RegisterClassExW(&cls) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    return ::CreateWindowExW(WS_EX_TOOLWINDOW, TRAY_WINDOW_CLASS, win::widen(TRAY_TITLE).c_str(), WS_POPUP, 0, 0, 0, 0,
                             nullptr, nullptr, cls.hInstance, nullptr);
}

void create_tray(TrayHandlers handlers) {
    const std::optional<Picture> picture = decode_picture(asset(TRAY_PICTURE));
    if (!picture) return;  // no picture, no icon
    const HICON icon = make_icon(*picture);
    if (!icon) return;
    const HWND window = make_tray_window();
    if (!window) return;
    g_tray = new Tray{std::move(handlers), window, icon, build_menu(), ::RegisterWindowMessageW(L"TaskbarCreated")};
    // When no taskbar answers yet, the icon comes with the taskbar's announcement.
    if (add_icon()) g_icon_window = window;
}

}  // namespace

void start_tray(TrayHandlers handlers) {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    run_on_desktop_thread([handlers = std::move(handlers)]() mutable { create_tray(std::move(handlers)); });
}

bool tray_shown() { return g_icon_window.load() != nullptr; }

bool show_balloon(const std::wstring& title, const std::wstring& body) {
    const HWND window = g_icon_window.load();
    if (!window) return false;
    // No icon, sound or time limit of our own: the shell's defaults apply.
    NOTIFYICONDATAW data = icon_data(window, NIF_INFO);
    copy_field(data.szInfoTitle, title);
    copy_field(data.szInfo, body);
    data.dwInfoFlags = NIIF_NONE;
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void remove_notify_icon() {
    g_leaving = true;
    const HWND window = g_icon_window.exchange(nullptr);
    if (!window) return;
    NOTIFYICONDATAW data = icon_data(window, 0);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
}

}  // namespace zorbel::desktop
