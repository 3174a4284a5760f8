// Where no tray host runs, the indicator library makes a classic tray icon and, doing so, looks
// for the launcher's icon folder in GTK's list of icon folders.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/desktop_bus.hpp"
#include "support/dev_studio.hpp"
#include "support/launcher_process.hpp"

namespace zorbel::test {
namespace {

TEST(TrayFallback, ClassicIconReadsOnlyTheListOfIconFolders) {
#ifndef ZORBEL_TRAY_PROBE_EXE
    GTEST_SKIP() << "built without the tray";
#else
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the test script runs under xvfb-run)";
    PrivateBus bus;  // no tray host on it
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    TempDir dir;
    const LauncherExit run = run_launcher(LauncherProcess::Command{{ZORBEL_TRAY_PROBE_EXE}},
                                          {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                           {"APPDATA", (dir / "appdata").string()}});
    ASSERT_TRUE(run.ended);
    // 3: no classic icon was made; any other failure is the read past the list's end.
    EXPECT_EQ(run.status, 0) << run.err;
#endif
}

}  // namespace
}  // namespace zorbel::test
