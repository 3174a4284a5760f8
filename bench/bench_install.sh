#!/bin/bash
# Times one package installation (download + SHA-256 + unpack + swap) against the same work done
# by standard tools (curl -o, openssl dgst -sha256, bsdtar -xf), on a 512 MiB package of a few
# hundred files, half compressible text and half random bytes, served over loopback. Then, over a
# link the dev studio slows to about 50 MB/s, an install against the download alone (curl -o), and
# how much of the package a download cut at 80 % fetches when it is resumed.
#   bench/bench_install.sh [BUILD_DIR] [ROUNDS] [SLOW_ROUNDS]
# Prints the median of each side, our peak memory, and "ratio: X" (ours / tools, the median of the
# per-round ratios); targets: ratio 0.6, peak memory 64 MiB, slow link 1.1, resumed part 25 %.
set -euo pipefail

BUILD=${1:-build}
ROUNDS=${2:-7}
SLOW_ROUNDS=${3:-3}
[[ $BUILD = /* ]] || BUILD="$(cd "$(dirname "$0")/.." && pwd)/$BUILD"
STUDIO="$BUILD/tools/zorbel-studio"
OURS="$BUILD/bench/install_package_main"
for exe in "$STUDIO" "$OURS"; do
    [[ -x $exe ]] || { echo "missing $exe (build zorbel-studio and install_package_main)" >&2; exit 1; }
done

WORK=$(mktemp -d /var/tmp/bench_install.XXXXXX)
STUDIO_PID=
cleanup() {
    [[ -n $STUDIO_PID ]] && kill "$STUDIO_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

echo "building the package in $WORK ..."
mkdir -p "$WORK/src/data/text" "$WORK/src/data/blob" "$WORK/content/pkg" "$WORK/studio_data"
# Sized so that the package itself is about 512 MiB: the text packs to roughly a quarter.
(seq 1 80000000 || true) | head -c $((448 << 20)) > "$WORK/text.all"
head -c $((400 << 20)) /dev/urandom > "$WORK/blob.all"
split -b $(((448 << 20) / 150 + 1)) -a 3 "$WORK/text.all" "$WORK/src/data/text/part_"
split -b $(((400 << 20) / 150 + 1)) -a 3 "$WORK/blob.all" "$WORK/src/data/blob/part_"
rm "$WORK/text.all" "$WORK/blob.all"
printf '#!/bin/sh\necho game\n' > "$WORK/src/game.bin"
(cd "$WORK/src" && bsdtar --format zip -cf "$WORK/content/pkg/game.zip" .)
rm -rf "$WORK/src"
PKG="$WORK/content/pkg/game.zip"
SHA=$(openssl dgst -sha256 -r "$PKG" | cut -d' ' -f1)
echo "package: $(($(stat -c %s "$PKG") >> 20)) MiB, $(bsdtar -tf "$PKG" | wc -l) entries"

"$STUDIO" --content="$WORK/content" --data="$WORK/studio_data" --site-port=0 --api-port=0 > "$WORK/studio.out" 2>&1 &
STUDIO_PID=$!
for _ in $(seq 100); do grep -q '^studio site=' "$WORK/studio.out" && break; sleep 0.1; done
SITE=$(sed -n 's/^studio site=\([^ ]*\).*/\1/p' "$WORK/studio.out")
[[ -n $SITE ]] || { echo "studio did not start" >&2; cat "$WORK/studio.out" >&2; exit 1; }
URL="$SITE/pkg/game.zip"

now() { date +%s.%N; }
curl -s -f -o /dev/null "$URL"  # warm-up: the package is read from the page cache in every round
ours=() tools=() peaks=() ratios=()
for round in $(seq "$ROUNDS"); do
    rm -rf "$WORK/ours" "$WORK/tools"; mkdir -p "$WORK/ours/appdata" "$WORK/tools/out"; sync
    t0=$(now)
    /usr/bin/time -v -o "$WORK/time.txt" "$OURS" "$URL" "$SHA" "$WORK/ours/ZorbelGames/game" "$WORK/ours/appdata"
    t1=$(now)
    ours+=("$(echo "$t1 - $t0" | bc)")
    peaks+=("$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")")

    rm -rf "$WORK/ours"; sync
    t0=$(now)
    curl -s -f -o "$WORK/tools/pkg.zip" "$URL"
    openssl dgst -sha256 "$WORK/tools/pkg.zip" > /dev/null
    bsdtar -xf "$WORK/tools/pkg.zip" -C "$WORK/tools/out"
    t1=$(now)
    tools+=("$(echo "$t1 - $t0" | bc)")
    ratios+=("$(echo "${ours[-1]} / ${tools[-1]}" | bc -l)")
    printf 'round %d: ours %.2f s (peak %d KiB), tools %.2f s\n' "$round" "${ours[-1]}" "${peaks[-1]}" "${tools[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
m_ours=$(median "${ours[@]}")
m_tools=$(median "${tools[@]}")
peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
printf 'median ours: %.2f s\nmedian tools: %.2f s\npeak memory ours: %.1f MiB (limit 64)\n' "$m_ours" "$m_tools" "$(echo "$peak / 1024" | bc -l)"
# The ratio is the median of the per-round ratios: each round pairs the two runs back to back,
# which keeps the comparison fair when other work on the machine comes and goes.
printf 'ratio of medians: %.2f\n' "$(echo "$m_ours / $m_tools" | bc -l)"
printf 'ratio: %.2f\n' "$(median "${ratios[@]}")"

knob() { curl -s -f -o /dev/null -X POST --data "$1" "$SITE/__dev/knob"; }
reset_knobs() { curl -s -f -o /dev/null -X POST --data '{}' "$SITE/__dev/reset"; }
SIZE=$(stat -c %s "$PKG")

# Over a slow link: 256 KiB chunks 5 ms apart, about 50 MB/s.
slow_ours=() slow_curl=() slow_ratios=()
for round in $(seq "$SLOW_ROUNDS"); do
    knob '{"path": "/pkg/game.zip", "chunk_delay_ms": 5}'
    rm -rf "$WORK/ours" "$WORK/tools"; mkdir -p "$WORK/ours/appdata" "$WORK/tools"; sync
    t0=$(now)
    "$OURS" "$URL" "$SHA" "$WORK/ours/ZorbelGames/game" "$WORK/ours/appdata"
    t1=$(now)
    slow_ours+=("$(echo "$t1 - $t0" | bc)")
    rm -rf "$WORK/ours"; sync
    t0=$(now)
    curl -s -f -o "$WORK/tools/pkg.zip" "$URL"
    t1=$(now)
    slow_curl+=("$(echo "$t1 - $t0" | bc)")
    slow_ratios+=("$(echo "${slow_ours[-1]} / ${slow_curl[-1]}" | bc -l)")
    printf 'slow round %d: install %.2f s, download alone %.2f s (%.0f MB/s)\n' "$round" "${slow_ours[-1]}" \
        "${slow_curl[-1]}" "$(echo "$SIZE / ${slow_curl[-1]} / 1000000" | bc -l)"
done
reset_knobs
printf 'slow link ratio (install / download alone): %.2f (target 1.1)\n' "$(median "${slow_ratios[@]}")"

# Resume: the first attempt is cut at 80 %; the second asks only for the rest.
rm -rf "$WORK/ours"; mkdir -p "$WORK/ours/appdata"
knob "{\"path\": \"/pkg/game.zip\", \"drop_after\": $((SIZE * 8 / 10)), \"times\": 1}"
"$OURS" "$URL" "$SHA" "$WORK/ours/ZorbelGames/game" "$WORK/ours/appdata" 2>/dev/null && { echo "the cut attempt did not fail" >&2; exit 1; }
curl -s -f -o /dev/null -X POST --data '{}' "$SITE/__dev/clear_requests"
"$OURS" "$URL" "$SHA" "$WORK/ours/ZorbelGames/game" "$WORK/ours/appdata"
SENT=$(curl -s -f "$SITE/__dev/requests" | python3 -c 'import json, sys; print(sum(r["body_bytes"] for r in json.load(sys.stdin) if r["path"] == "/pkg/game.zip"))')
printf 'resumed after a cut at 80 %%: %d of %d bytes fetched again, %.1f %% of the package (target 25)\n' "$SENT" "$SIZE" \
    "$(echo "100 * $SENT / $SIZE" | bc -l)"
