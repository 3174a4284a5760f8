#!/usr/bin/env bash
# Builds the Windows edition with mingw-w64 into build-windows/: ZorbelLauncher.exe (one static
# program, no DLL beside it), the fake game and chat app, and the tests, Windows programs that run
# under Wine. Installs what it needs itself (the Linux build's scripts/setup.sh does not pull in the
# cross-compiler).
#
# The libraries are built from Debian's source packages (apt-get source), once: they go to a cache
# folder outside the clone, each under a stamp of its version and its recipe, so a second run, or
# another clone on the same machine, only builds the launcher's own code.
# ZORBEL_WINDOWS_CACHE picks the cache folder (default ~/.cache/zorbel-windows).
# ZORBEL_RELEASE=1 marks a build to ship: a library whose newest source (with its security fixes)
# cannot be downloaded stops the build, where a development build falls back with a warning.
# Usage: scripts/build-windows.sh [ninja targets...]
set -euo pipefail
cd "$(dirname "$0")/.."
# Wine is for the tests: scripts/test-windows.sh installs it.
PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  dpkg-dev cmake ninja-build make pkg-config ccache python3 libgtest-dev nlohmann-json3-dev
)
# Debian source packages of the libraries, in build order.
SOURCES=(zlib libzstd libdeflate libarchive curl freetype glfw3 imgui libstb cpp-httplib)

. scripts/lib/ensure_packages.sh
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)

# apt-get source needs deb-src entries: the same Debian archive and suites as the deb entries.
ensure_deb_src() {
  apt-get source --print-uris -qq zlib >/dev/null 2>&1 && return 0
  local out=/etc/apt/sources.list.d/zorbel-debian-src.sources f
  local text=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # Each deb822 stanza of Debian's archive, turned into its deb-src twin.
    text+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:([^\n]* )?deb( |\n|$)/ && /(^|\n)URIs:[^\n]*debian\.org/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f")
    text+=$'\n'
  done
  if [ -e /etc/apt/sources.list ]; then
    text+=$(awk '$1 == "deb" && /debian\.org/ {
        sub(/^deb /, ""); sub(/^\[[^]]*\] /, "")
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $1, $2
        for (i = 3; i <= NF; i++) printf " %s", $i
        printf "\n\n" }' /etc/apt/sources.list)
  fi
  printf '%s\n' "$text" | "${sudo[@]}" tee "$out" >/dev/null
  "${sudo[@]}" apt-get update -q
}

ensure_packages "${PACKAGES[@]}"
ensure_deb_src

CACHE="${ZORBEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorbel-windows}"
mkdir -p "$CACHE/sources"

. scripts/lib/windows_sources.sh
declare -A VERSION
for p in "${SOURCES[@]}"; do fetch_source "$p" "VERSION[$p]"; done

# The cache folder is named after what every library's objects depend on: the compiler and the
# toolchain file. Inside it each library is kept with a stamp of its version and its recipe, and is
# built again only when either changed.
key_text() {
  x86_64-w64-mingw32-g++-posix -dumpfullversion
  cat cmake/windows/mingw-w64-x86_64.cmake
}
KEY=$(key_text | sha256sum | cut -c1-16)
DEPS="$CACHE/deps-$KEY"
export ZORBEL_WINDOWS_DEPS="$DEPS"

. scripts/lib/windows_deps.sh

# stamp_text LIBRARY: the version and the recipe that a built library was made from.
stamp_text() {
  local p=$1
  case $p in
    googletest) dpkg-query -W -f='${Version}\n' googletest ;;
    nlohmann_json) dpkg-query -W -f='${Version}\n' nlohmann-json3-dev ;;
    *) echo "${VERSION[$p]}" ;;
  esac
  declare -f cmake_dep "dep_$p"
  [ "$p" != imgui ] || cat cmake/windows/imgui/CMakeLists.txt
}

# build_one LIBRARY: builds and installs it, unless its stamp says it is there already.
build_one() {
  local p=$1
  local stamp="$DEPS/.stamps/$p"
  stamp_current "$p" && return 0
  echo "Building $p for Windows (once, into $DEPS)"
  local started=$SECONDS
  local work="$DEPS.work/$p"
  rm -rf "$work"
  mkdir -p "$work"
  if [[ " ${SOURCES[*]} " == *" $p "* ]]; then
    local dsc
    dsc=$(find "$CACHE/sources/${p}_${VERSION[$p]//:/%}" -name '*.dsc' | head -n1)
    (cd "$work" && dpkg-source -x "$dsc" src >unpack.log 2>&1) || { cat "$work/unpack.log"; return 1; }
    (cd "$work/src" && "dep_$p") || { echo "Building $p failed; logs in $work"; return 1; }
  else
    (cd "$work" && "dep_$p") || { echo "Building $p failed; logs in $work"; return 1; }
  fi
  stamp_text "$p" >"$stamp"
  echo "  $p: $((SECONDS - started)) s"
  rm -rf "$work"
}

stamp_current() { [ -e "$DEPS/.stamps/$1" ] && [ "$(cat "$DEPS/.stamps/$1")" = "$(stamp_text "$1")" ]; }

# What each library's build reads from the others, and two lanes of libraries built side by side: a
# library's configure step runs its many checks one at a time, and the other lane's compiler uses
# the second core meanwhile.
declare -A NEEDS=([libarchive]="zlib libzstd" [curl]=zlib [freetype]=zlib [imgui]="glfw3 freetype")
LANES=("zlib libzstd libdeflate libarchive libstb cpp-httplib nlohmann_json"
  "glfw3 googletest curl freetype imgui")

build_lane() {
  local p n
  for p in $1; do
    for n in ${NEEDS[$p]:-}; do
      until stamp_current "$n"; do
        [ ! -e "$DEPS.work/failed" ] || return 1
        sleep 1
      done
    done
    [ ! -e "$DEPS.work/failed" ] || return 1
    build_one "$p" || { touch "$DEPS.work/failed"; return 1; }
  done
}

build_deps() {
  mkdir -p "$DEPS/.stamps" "$DEPS.work"
  rm -f "$DEPS.work/failed"
  local lane pids=() status=0
  for lane in "${LANES[@]}"; do
    build_lane "$lane" &
    pids+=($!)
  done
  for lane in "${pids[@]}"; do wait "$lane" || status=1; done
  [ "$status" = 0 ] || return 1
  rm -rf "$DEPS.work"
}

# One build of the cache at a time, even from two clones.
exec 9>"$CACHE/.lock"
flock 9
build_deps
flock -u 9

BUILD_DIR=build-windows
# ccache keys on paths relative to the clone, so a fresh clone in another folder still hits.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Line tables only for the debug information: backtraces keep their lines, and the build takes a
# third less time than with full debug information.
"${WIN_NICE[@]}" cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORBEL_WERROR=ON -DZORBEL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DZORBEL_WINDOWS_DEPS="$DEPS" >/dev/null
"${WIN_NICE[@]}" ninja -C "$BUILD_DIR" -j2 "$@"
for w in "${SOURCE_WARNINGS[@]}"; do echo "$w" >&2; done
