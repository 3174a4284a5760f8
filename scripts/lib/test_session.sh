# Sourced by the test scripts. run_ctest BUILD-DIR [ctest args...] runs the tests of that build under
# one X server for the whole run and a private session bus, as every test run does. Tests run side
# by side, one per core (ZORBEL_TEST_JOBS sets how many); those that hold the launcher's fixed ports
# or the bus's tray names take a lock in ctest and run one at a time (tests/CMakeLists.txt).
run_ctest() {
  local build_dir=$1
  shift
  # The launcher, games and chat app prove they run by holding fixed loopback ports; keep the
  # kernel from handing those out as ephemeral ports to the many test connections meanwhile.
  local sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo -n)
  "${sudo[@]}" sysctl -q -w net.ipv4.ip_local_reserved_ports=47731-47740 2>/dev/null || true

  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
  # GTK's accessibility bridge would start one accessibility bus for the whole display, shared by
  # every test after it; the tests check none of it.
  export NO_AT_BRIDGE=1
  chmod 700 "$XDG_RUNTIME_DIR"
  # No tray host and no notification service on the bus: the launchers under test never reach the
  # desktop of whoever runs the tests; the tray tests bring their own stand-ins.
  (cd "$build_dir" &&
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 \
      -j "${ZORBEL_TEST_JOBS:-$(nproc)}" "$@")
}
