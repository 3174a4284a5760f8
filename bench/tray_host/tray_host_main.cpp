// A desktop panel's tray host on the session bus, so that bench_window.sh can measure the launcher
// hidden in the tray the way a desktop keeps it (without one, the launcher brings its window back
// minimised). Serves until killed.
//   tray_host_main
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/desktop_bus.hpp"

int main() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    zorbel::test::DesktopStandIns host(bus, true, true);
    if (!host.ready()) {
        std::fprintf(stderr, "the tray host could not start\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
