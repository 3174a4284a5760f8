/*
 * Feeds key presses to the X server through XTest, so they arrive like those of a real keyboard.
 * Each public call opens its own display connection, gives up with false if that or the extension
 * is missing, and closes it on return. A character or key name becomes a keysym, then a key code
 * with or without Shift, then a timed press and release. Keys go to whichever window has the
 * focus, so x_focus_window comes first.
 */
#include "support/x_keys.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zorbel::test {
namespace {

// A key held as briefly as a quick typist holds it, so a frame need not fall inside the press.
constexpr auto HOLD = std::chrono::milliseconds(15);
constexpr auto BETWEEN = std::chrono::milliseconds(60);

// Connects to the display named by DISPLAY; d is null on failure. The destructor closes it on
// every return path, so an instance must not be copied.
struct XDisplay {
    Display* d = XOpenDisplay(nullptr);
    ~XDisplay() {
        if (d) XCloseDisplay(d);
    }
};

bool xtest_present(Display* d) {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(d, &event, &error, &major, &minor) != 0;
}

// The key and whether it needs Shift for this keysym in the server's keyboard map.
bool key_for(Display* d, KeySym sym, KeyCode& code, bool& shift) {
    code = XKeysymToKeycode(d, sym);
    if (code == 0) return false;
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d, code, 1, &per);
    // Column 0 is the plain symbol and column 1 the shifted one: on a US layout the row "a", "A"
    // needs Shift for "A" but not for "a".
    shift = map && per > 1 && map[0] != sym && map[1] == sym;
    if (map) XFree(map);
    return true;
}

void send(Display* d, KeyCode code, bool down) {
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    // Waits until the server has handled the event, so the pauses in tap start from the real
    // press.
    XSync(d, False);
}

bool tap(Display* d, KeySym sym, bool shift) {
    KeyCode code = 0;
    bool needs_shift = false;
    if (!key_for(d, sym, code, needs_shift)) return false;
    const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
    shift = shift || needs_shift;
    // Shift encloses the key: down before it and up after it.
    if (shift) send(d, shift_code, true);
    send(d, code, true);
    std::this_thread::sleep_for(HOLD);
    send(d, code, false);
    if (shift) send(d, shift_code, false);
    std::this_thread::sleep_for(BETWEEN);
    return true;
}

}  // namespace

bool x_focus_window(const std::string& window_id) {
    XDisplay x;
    if (!x.d || !xtest_present(x.d)) return false;
    // Base 16 accepts the "0x" prefix. The window must be viewable, or XSetInputFocus raises an X
    // error, which by default ends the program.
    const Window w = static_cast<Window>(std::strtoul(window_id.c_str(), nullptr, 16));
    XRaiseWindow(x.d, w);
    XSetInputFocus(x.d, w, RevertToPointerRoot, CurrentTime);
    const Screen* screen = DefaultScreenOfDisplay(x.d);
    XTestFakeMotionEvent(x.d, -1, WidthOfScreen(screen) - 1, HeightOfScreen(screen) - 1, CurrentTime);
    XSync(x.d, False);
    std::this_thread::sleep_for(BETWEEN);
    return true;
}

bool x_key(const std::string& keysym_name, bool shift) {
    XDisplay x;
    if (!x.d || !xtest_present(x.d)) return false;
    const KeySym sym = XStringToKeysym(keysym_name.c_str());
    return sym != NoSymbol && tap(x.d, sym, shift);
}

bool x_type(const std::string& text) {
    XDisplay x;
    if (!x.d || !xtest_present(x.d)) return false;
    // Stops at the first character it cannot type; those before it have already been sent.
    for (const char c : text) {
        // Printable ASCII keysyms are the characters' own codes.
        if (c < 0x20 || c > 0x7e || !tap(x.d, static_cast<KeySym>(c), false)) return false;
    }
    return true;
}

}  // namespace zorbel::test
