#!/usr/bin/env bash
# Builds the Windows edition (scripts/build-windows.sh) and runs its tests under Wine on Xvfb. The
# tests start the dev studio of the Linux build in build/ (built here when missing) over loopback.
# Arguments go to the test program (e.g. --gtest_filter=News*). The Wine prefix lives beside the
# library cache (ZORBEL_WINE_PREFIX picks another).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh zorbel-tests
if [ ! -x build/tools/zorbel-studio ]; then
  scripts/setup.sh --packages-only
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORBEL_WERROR=ON >/dev/null
  nice -n 19 ninja -C build -j2 zorbel-studio
fi

export WINEPREFIX="${ZORBEL_WINE_PREFIX:-${ZORBEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorbel-windows}/wine}"
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
cd build-windows/tests
xvfb-run -a -s "-screen 0 1280x1024x24" wine zorbel-tests.exe "$@"
