#!/bin/bash
# The launcher window's costs, measured on the real binary against the dev studio with the demo
# content: start-up to the first drawn frame, CPU while idle (shown, then hidden in the tray),
# and peak memory. Runs itself under xvfb-run when no display is set.
#   bench/bench_window.sh [BUILD_DIR] [IDLE_SECONDS]
# Targets: idle CPU under 1 % of one core while shown and under 0.2 % while hidden.
set -euo pipefail

BUILD=${1:-build}
IDLE=${2:-60}
[[ $BUILD = /* ]] || BUILD="$(cd "$(dirname "$0")/.." && pwd)/$BUILD"
if [[ -z ${DISPLAY:-} ]]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$BUILD" "$IDLE"
fi
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
LAUNCHER="$BUILD/zorbel-launcher"
STUDIO="$BUILD/tools/zorbel-studio"
for exe in "$LAUNCHER" "$STUDIO" "$BUILD/tools/zorbel-fake-game" "$BUILD/tools/zorbel-fake-chat"; do
    [[ -x $exe ]] || { echo "missing $exe (build zorbel-launcher and the tools)" >&2; exit 1; }
done

WORK=$(mktemp -d /var/tmp/bench_window.XXXXXX)
STUDIO_PID=
LAUNCHER_PID=
cleanup() {
    [[ -n $LAUNCHER_PID ]] && kill "$LAUNCHER_PID" 2>/dev/null || true
    [[ -n $STUDIO_PID ]] && kill "$STUDIO_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

"$ROOT/tools/demo/make_demo_content.sh" "$WORK/content" "$BUILD/tools/zorbel-fake-game" \
    "$BUILD/tools/zorbel-fake-chat" >/dev/null
mkdir -p "$WORK/studio"
"$STUDIO" --content="$WORK/content" --data="$WORK/studio" --site-port=0 --api-port=0 >"$WORK/studio.out" &
STUDIO_PID=$!
for _ in $(seq 100); do [[ -s $WORK/studio.out ]] && break; sleep 0.1; done
SITE=$(sed -n 's/.*site=\([^ ]*\).*/\1/p' "$WORK/studio.out")
API=$(sed -n 's/.*api=\([^ ]*\).*/\1/p' "$WORK/studio.out")
export APPDATA="$WORK/appdata" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export ZORBEL_FAKE_GAME_HEADLESS=1
ARGS=(--site="$SITE" --api="$API" --no-self-update)
TICKS=$(getconf CLK_TCK)

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
now_ns() { date +%s%N; }

# Start-up: a screenshot run takes its picture exactly 4 s after the first frame (nothing is busy
# with the site unreachable), so the wall time minus 4 s is start-up plus saving the picture.
startup_ms=()
for i in 1 2 3 4 5; do
    rm -rf "$APPDATA"
    t0=$(now_ns)
    "$LAUNCHER" --site=http://127.0.0.1:9 --api=http://127.0.0.1:9 --no-self-update --shot="$WORK/shot.png" >/dev/null
    t1=$(now_ns)
    startup_ms+=($(((t1 - t0) / 1000000 - 4000)))
done
sorted=($(printf '%s\n' "${startup_ms[@]}" | sort -n))
echo "start-up to first frame (+ picture save): median ${sorted[2]} ms (runs: ${startup_ms[*]})"

idle_run() {  # label, extra arguments...
    local label=$1
    shift
    rm -rf "$APPDATA"
    "$LAUNCHER" "${ARGS[@]}" "$@" &
    LAUNCHER_PID=$!
    sleep 5  # start-up, first checks and pictures settle
    local c0 c1
    c0=$(cpu_ticks "$LAUNCHER_PID")
    sleep "$IDLE"
    c1=$(cpu_ticks "$LAUNCHER_PID")
    local hwm
    hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$LAUNCHER_PID/status")
    kill "$LAUNCHER_PID"
    wait "$LAUNCHER_PID" 2>/dev/null || true
    LAUNCHER_PID=
    awk -v l="$label" -v d="$((c1 - c0))" -v t="$TICKS" -v s="$IDLE" -v m="$hwm" \
        'BEGIN { printf "idle CPU %s: %.3f %% of one core over %d s; peak memory %.1f MiB\n", l, 100 * d / t / s, s, m / 1024 }'
}

idle_run shown
idle_run "hidden in the tray" --tray
