#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit, integration against the dev
# studio server (each test starts its own on free loopback ports) and the window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
# The Debian package from a Release build (warnings are errors here too), passed by lintian; the
# Package tests take it apart.
ZORBEL_PACKAGE_DEB="$(ZORBEL_WERROR=ON scripts/package.sh build-release)"
export ZORBEL_PACKAGE_DEB

# The launcher, games and chat app prove they run by holding fixed loopback ports; keep the
# kernel from handing those out as ephemeral ports to the many test connections meanwhile.
if [ "$(id -u)" = 0 ]; then SUDO=(); else SUDO=(sudo -n); fi
"${SUDO[@]}" sysctl -q -w net.ipv4.ip_local_reserved_ports=47731-47740 2>/dev/null || true

# One X server for the whole run, so window tests have a display even without a desktop.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
cd build
# A private session bus with no tray host and no notification service: the launchers under test
# never reach the desktop of whoever runs the tests; the tray tests bring their own stand-ins.
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 "$@"
