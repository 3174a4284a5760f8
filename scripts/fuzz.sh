#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ (the project's libraries instrumented, with
# AddressSanitizer and UBSan) and runs each for a while from its seed corpus in fuzz/. What a run
# finds new is kept in build-fuzz/corpus/NAME, so a later run goes on from there; a crash stops the
# script with the input that caused it (build-fuzz/crash-*): add it to fuzz/corpus_* once fixed, and
# every test run replays it.
#
# Usage: scripts/fuzz.sh [TARGET...]   (every target when none is named)
# ZORBEL_FUZZ_SECONDS: how long each target runs (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/lib/ensure_packages.sh
ensure_packages clang cmake ninja-build pkg-config

# Each target and its seed corpus in fuzz/.
declare -A CORPUS=(
  [ini_fuzz]=corpus_ini [zip_install_fuzz]=corpus_zip [page_scan_fuzz]=corpus_page_scan
  [user_dirs_fuzz]=corpus_user_dirs [server_json_fuzz]=corpus_server_json [picture_fuzz]=corpus_picture
  [server_answers_fuzz]=corpus_server_answers [resume_fuzz]=corpus_resume [zip_stream_fuzz]=corpus_zip_stream
)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(ini_fuzz zip_install_fuzz page_scan_fuzz user_dirs_fuzz server_json_fuzz
  picture_fuzz server_answers_fuzz resume_fuzz zip_stream_fuzz)
for t in "${targets[@]}"; do
  [ -n "${CORPUS[$t]:-}" ] || { echo "$0: no fuzz target $t (one of: ${!CORPUS[*]})" >&2; exit 2; }
done

BUILD_DIR=build-fuzz
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORBEL_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZORBEL_BUILD_TESTS=OFF -DZORBEL_BUILD_BENCH=OFF -DZORBEL_BUILD_TOOLS=OFF >/dev/null
ninja -C "$BUILD_DIR" -j"${ZORBEL_JOBS:-2}" "${targets[@]}"

# The unpacking targets write every input to disk: a memory-backed folder keeps that fast.
tmp=$(mktemp -d -p /dev/shm zorbel-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"
seconds=${ZORBEL_FUZZ_SECONDS:-60}
for t in "${targets[@]}"; do
  found="$BUILD_DIR/corpus/$t"
  mkdir -p "$found"
  echo "== $t: $seconds s from fuzz/${CORPUS[$t]}"
  # New inputs go to the first folder; the seeds in the source tree are only read.
  if ! (cd "$BUILD_DIR" && "fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
      "corpus/$t" "../fuzz/${CORPUS[$t]}"); then
    echo "FAILED: $t found a fault; the input is in $BUILD_DIR (crash-*, leak-*, timeout-*)." >&2
    exit 1
  fi
done
echo "Every target ran $seconds s without a finding."
