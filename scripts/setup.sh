#!/usr/bin/env bash
# Installs the Debian 12 packages the launcher needs and builds it into ./build.
# Usage: scripts/setup.sh [build-dir]   (--packages-only: install the packages, build nothing)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libglfw3-dev libimgui-dev libfreetype-dev libgl-dev libgl1-mesa-dri
  libcurl4-openssl-dev nlohmann-json3-dev libarchive-dev libzstd-dev zlib1g-dev libdeflate-dev
  libstb-dev libgdk-pixbuf-2.0-dev libpng-dev libjpeg62-turbo-dev libssl-dev libayatana-appindicator3-dev libnotify-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils libxtst-dev zip unzip libarchive-tools curl openssl python3 imagemagick
  desktop-file-utils libglib2.0-bin time ccache dbus-daemon dbus-bin strace nginx
)

. scripts/lib/ensure_packages.sh
ensure_packages "${PACKAGES[@]}"
[ "${1:-}" != --packages-only ] || exit 0

BUILD_DIR="${1:-build}"
# ccache keys on paths relative to the clone, so a fresh clone in another folder still hits.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORBEL_WERROR=ON -DZORBEL_STDLIB_ASSERTIONS=ON >/dev/null
ninja -C "$BUILD_DIR"
