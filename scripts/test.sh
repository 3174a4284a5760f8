#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit, integration against the dev
# studio server (each test starts its own on free loopback ports) and the window under Xvfb.
# Then the Windows edition: built with mingw-w64 and its tests run under Wine (scripts/test-windows.sh,
# which fails on a machine that cannot run Wine; ZORBEL_SKIP_WINDOWS=1 skips it). Then the same tests built with
# AddressSanitizer and UBSan, and those that run background threads built with ThreadSanitizer
# (scripts/sanitize.sh). Arguments go to every ctest run (e.g. -R Tray), not to the Windows tests;
# ZORBEL_SANITIZERS lists the sanitizer runs ("address thread" unless set; empty for none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
# The Debian package from a Release build (warnings are errors here too), passed by lintian; the
# Package tests take it apart.
ZORBEL_PACKAGE_DEB="$(ZORBEL_WERROR=ON scripts/package.sh build-release)"
export ZORBEL_PACKAGE_DEB

. scripts/lib/test_session.sh
run_ctest build "$@"

scripts/test-windows.sh

for sanitizer in ${ZORBEL_SANITIZERS-address thread}; do
  scripts/sanitize.sh "$sanitizer" "$@"
done
