// The real ZorbelLauncher.exe under Wine, started hidden in the tray as the autostart entry starts
// it: its icon in Wine's tray brings the window back, and Quit from its menu ends the program.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>

#include "desktop/ports.hpp"
#include "support/dev_studio.hpp"
#include "support/eventually.hpp"
#include "support/registry_guard_windows.hpp"
#include "support/wine_desktop_windows.hpp"

namespace zorbel {
namespace {

namespace fs = std::filesystem;
using test::eventually;

constexpr std::uint16_t CONTROL_PORT = 47732;

fs::path launcher_exe() {
    wchar_t self[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    return fs::path(std::wstring(self, n)).parent_path().parent_path() / "ZorbelLauncher.exe";
}

struct WindowOf {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK find_window_of(HWND window, LPARAM param) {
    auto* want = reinterpret_cast<WindowOf*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    wchar_t cls[32] = {};
    ::GetClassNameW(window, cls, 32);
    if (pid != want->pid || std::wstring(cls) != L"GLFW30") return TRUE;
    want->found = window;
    return FALSE;
}

HWND main_window_of(DWORD pid) {
    WindowOf want{pid, nullptr};
    ::EnumWindows(find_window_of, reinterpret_cast<LPARAM>(&want));
    return want.found;
}

TEST(WindowsLauncherTray, StartedInTheTrayItsIconBringsTheWindowBackAndQuitEndsIt) {
    const fs::path exe = launcher_exe();
    ASSERT_TRUE(fs::is_regular_file(exe)) << "no launcher at " << exe.string();
    ASSERT_TRUE(eventually([] { return !port_in_use(CONTROL_PORT); })) << "another launcher holds the control port";
    // Start-up keeps the shortcuts up to date: only the test's folders may be touched.
    test::TempDir shell;
    fs::create_directories(shell / "Desktop");
    fs::create_directories(shell / "Programs");
    test::MovedShellFolders moved((shell / "Desktop").wstring(), (shell / "Programs").wstring());
    test::RegistryValueGuard run_value(test::RUN_KEY, L"ZorbelOrvakLauncher");

    const std::vector<HWND> before = test::wine_tray_icons();
    // Nothing answers on these origins: the launcher only has to start.
    std::wstring command = L"\"" + exe.wstring() +
                           L"\" --tray --no-self-update --site=http://127.0.0.1:9 --api=http://127.0.0.1:9";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 exe.parent_path().c_str(), &startup, &started));
    ::CloseHandle(started.hThread);
    // Ended whatever happens in the test, so that no launcher outlives it.
    std::unique_ptr<void, void (*)(HANDLE)> launcher(started.hProcess, [](HANDLE p) {
        ::TerminateProcess(p, 1);
        ::CloseHandle(p);
    });
    const auto exit_code = [&] {
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(launcher.get(), &code);
        return code;
    };

    HWND icon = nullptr;
    ASSERT_TRUE(eventually([&] {
        for (HWND w : test::wine_tray_icons())
            if (std::find(before.begin(), before.end(), w) == before.end()) icon = w;
        return icon != nullptr || exit_code() != STILL_ACTIVE;
    }, std::chrono::seconds(60)) && icon) << "no icon; the launcher's exit code: " << exit_code();
    // The launcher's window opens where Wine's tray is.
    test::move_wine_tray_aside();
    const HWND window = main_window_of(started.dwProcessId);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(::IsWindowVisible(window)) << "started with --tray, the window showed before it was asked to";

    test::click_at(test::centre_of(icon));
    EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(window) != FALSE; })) << "the icon did not bring the window back";

    // Quit is the menu's last item.
    test::click_at(test::centre_of(icon), VK_RBUTTON);
    ASSERT_TRUE(eventually([] { return test::popup_menu_open(); }, std::chrono::seconds(10)));
    test::press_key(VK_UP);
    test::press_key(VK_RETURN);
    ASSERT_EQ(::WaitForSingleObject(launcher.get(), 20000), WAIT_OBJECT_0) << "Quit did not end the launcher";
    EXPECT_EQ(exit_code(), 0u);
    EXPECT_TRUE(eventually([&] {
        const std::vector<HWND> now = test::wine_tray_icons();
        return std::find(now.begin(), now.end(), icon) == now.end();
    }, std::chrono::seconds(10))) << "the icon stayed in the tray";
}

}  // namespace
}  // namespace zorbel
