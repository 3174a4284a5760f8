// The real ZorbelLauncher.exe under Wine, started hidden in the tray as the autostart entry starts
// it: its icon in Wine's tray brings the window back, and Quit from its menu ends the program.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/base/utf8_text.hpp"
#include "desktop/ports.hpp"
#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/launcher_process.hpp"
#include "support/registry_guard_windows.hpp"
#include "support/wine_desktop_windows.hpp"

namespace zorbel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t CONTROL_PORT = 47732;
// Nothing answers here: the launcher only has to start.
constexpr const char* DEAD_ORIGIN = "http://127.0.0.1:9";

struct WindowOf {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK find_window_of(HWND window, LPARAM param) {
    auto* want = reinterpret_cast<WindowOf*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    wchar_t cls[32] = {}, title[64] = {};
    ::GetClassNameW(window, cls, 32);
    ::GetWindowTextW(window, title, 64);
    // GLFW's hidden helper window has the same class, and the tray's hidden window the same title.
    if (pid != want->pid || std::wstring_view(cls) != L"GLFW30" ||
        !std::wstring_view(title).starts_with(L"Zorbel Launcher"))
        return TRUE;
    want->found = window;
    return FALSE;
}

// The launcher's own window, or null.
HWND main_window_of(int pid) {
    WindowOf want{static_cast<DWORD>(pid), nullptr};
    ::EnumWindows(find_window_of, reinterpret_cast<LPARAM>(&want));
    return want.found;
}

TEST(WindowsLauncherTray, StartedInTheTrayItsIconBringsTheWindowBackAndQuitEndsIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test script runs under xvfb-run)";
    ASSERT_TRUE(eventually([] { return !port_in_use(CONTROL_PORT); })) << "another launcher holds the port";
    TempDir dir;
    // Start-up keeps the shortcuts and the Run value up to date: only the test's own may change.
    fs::create_directories(dir / "Desktop");
    fs::create_directories(dir / "Programs");
    MovedShellFolders moved((dir / "Desktop").wstring(), (dir / "Programs").wstring());
    RegistryValueGuard run_value(RUN_KEY, L"ZorbelOrvakLauncher");

    const std::vector<HWND> before = wine_tray_icons();
    const std::string home = path_to_utf8(dir.path());
    LauncherProcess launcher({"--tray", "--no-self-update", std::string("--site=") + DEAD_ORIGIN,
                              std::string("--api=") + DEAD_ORIGIN},
                             {{"APPDATA", home + "\\AppData\\Roaming"}, {"USERPROFILE", home}, {"HOME", home}});
    HWND icon = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (HWND w : wine_tray_icons())
            if (std::find(before.begin(), before.end(), w) == before.end()) icon = w;
        return icon != nullptr || !launcher.running();
    }, std::chrono::seconds(60)) && icon) << "no icon; " << launcher.wait(std::chrono::seconds(1)).err;
    // The launcher's window opens where Wine's tray is.
    move_wine_tray_aside();
    HWND window = nullptr;
    ASSERT_TRUE(eventually([&] { return (window = main_window_of(launcher.pid())) != nullptr; }));
    EXPECT_FALSE(::IsWindowVisible(window)) << "started with --tray, the window showed before it was asked to";

    click_at(centre_of(icon));
    EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(window) != FALSE; })) << "the icon did not bring the window back";
    EXPECT_TRUE(eventually([&] { return ::GetForegroundWindow() == window; }));
    EXPECT_FALSE(popup_menu_open()) << "a menu opened behind the window, out of the keyboard's reach";

    // Quit is the menu's last item, at its bottom edge (the menu is the launcher's, out of this
    // process's reach but for its place on the screen).
    click_at(centre_of(icon), VK_RBUTTON);
    std::optional<RECT> menu;
    ASSERT_TRUE(eventually([&] { return (menu = popup_menu_rect()).has_value(); }, std::chrono::seconds(10)));
    click_at({(menu->left + menu->right) / 2, menu->bottom - 10});
    const LauncherExit end = launcher.wait(std::chrono::seconds(20));
    ASSERT_TRUE(end.ended) << "Quit did not end the launcher";
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_TRUE(eventually([&] {
        const std::vector<HWND> now = wine_tray_icons();
        return std::find(now.begin(), now.end(), icon) == now.end();
    }, std::chrono::seconds(10))) << "the icon stayed in the tray";
}

}  // namespace
}  // namespace zorbel::test
