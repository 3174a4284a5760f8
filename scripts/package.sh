#!/usr/bin/env bash
# Builds the Debian package of the launcher from a Release build and checks it with lintian.
# Usage: scripts/package.sh [build-dir]   (default build-release; the .deb is written there)
# ZORBEL_WERROR=ON makes warnings errors, as in CI; a packager's build never forces that.
# Standard output receives only the path of the package; everything else goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
exec 3>&1 1>&2

# dpkg-shlibdeps (dpkg-dev) and file work out Depends; lintian, desktop-file-validate and
# appstreamcli check the result.
PACKAGES=(build-essential cmake ninja-build dpkg-dev file lintian desktop-file-utils appstream)
. scripts/lib/ensure_packages.sh
ensure_packages "${PACKAGES[@]}"

BUILD_DIR="${1:-build-release}"
# Debian's hardening flags, without the ones that name this folder: ccache then reuses the objects
# of a build made in another clone.
flags() {
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" |
    tr ' ' '\n' | grep -v -e '^-ffile-prefix-map=' -e '^-fdebug-prefix-map=' -e '^-g$' -e '^-O2$' | tr '\n' ' '
}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZORBEL_BUILD_TESTS=OFF -DZORBEL_BUILD_BENCH=OFF -DZORBEL_BUILD_TOOLS=OFF -DZORBEL_WERROR="${ZORBEL_WERROR:-OFF}" \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
ninja -C "$BUILD_DIR" -j"${ZORBEL_JOBS:-2}"
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)

deb="$BUILD_DIR/zorbel-launcher_$(sed -n 's/^project(zorbel_launcher VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "$0: cpack made no $deb" >&2; exit 1; }
# Errors fail the package; warnings and notes are shown for whoever builds it.
lintian --fail-on error --allow-root "$deb"
realpath "$deb" >&3
