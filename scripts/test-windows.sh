#!/usr/bin/env bash
# Builds the Windows edition (scripts/build-windows.sh) and runs its tests under Wine on Xvfb: the
# core's tests and the real ZorbelLauncher.exe, against the dev studio of the Linux build in build/
# (built or brought up to date here) over loopback. Arguments go to the test program (e.g.
# --gtest_filter=News*). The Wine prefix lives beside the library cache (ZORBEL_WINE_PREFIX picks
# another).
#
# A failed test fails the script, and so does a machine that cannot run Wine (Wine does not install
# or it cannot start a program): a CI run must not pass without the Windows edition's tests. Only
# ZORBEL_SKIP_WINDOWS=1 skips them, said as such.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZORBEL_SKIP_WINDOWS:-}" = 1 ]; then
  echo "SKIPPED: the Windows edition's build and tests (ZORBEL_SKIP_WINDOWS=1)." >&2
  exit 0
fi
scripts/build-windows.sh
# The tests talk to the studio of the Linux build: ninja brings it up to date with its sources
# (a stale one would serve what the Windows tests no longer expect), or leaves it be.
scripts/setup.sh --packages-only
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORBEL_WERROR=ON >/dev/null
nice -n 19 ninja -C build -j2 zorbel-studio

cannot_run() {
  echo "FAILED: the Windows tests cannot run: this machine cannot run Wine ($1)." >&2
  echo "Set ZORBEL_SKIP_WINDOWS=1 to run the other tests without them." >&2
  exit 1
}

. scripts/lib/ensure_packages.sh
(ensure_packages wine wine64 xvfb xauth liblnk-utils) || cannot_run "its Debian packages do not install"
command -v wine >/dev/null && wine --version >/dev/null 2>&1 || cannot_run "wine does not start"

export WINEPREFIX="${ZORBEL_WINE_PREFIX:-${ZORBEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorbel-windows}/wine}"
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine makes the prefix (or brings it up to date) at its first start: that happens here, and not
# inside the first test's time.
started=$SECONDS
xvfb-run -a timeout 600 sh -c 'wine cmd /c exit && wineserver -w' >/dev/null 2>&1 ||
  cannot_run "it cannot start a program in the prefix $WINEPREFIX"
echo "Wine prefix ready in $((SECONDS - started)) s"

cd build-windows/tests
if ! xvfb-run -a -s "-screen 0 1280x1024x24" wine zorbel-tests.exe "$@"; then
  echo "FAILED: the Windows tests (under Wine) failed; see above." >&2
  exit 1
fi
