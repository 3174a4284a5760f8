#!/bin/bash
# The launcher window's costs, measured on the real binary against the dev studio with the demo
# content, side by side with a bare GLFW + Dear ImGui window of the same size that repaints once a
# second (bench/bare_window), all on one X server: start-up to the first drawn frame, CPU while
# idle (shown, then hidden in the tray) of the program and of the X server, and peak memory.
# Runs itself on an X server of its own (xvfb-run) and a private session bus with a stand-in tray
# host (bench/tray_host), so the launcher stays hidden in the tray as it does on a desktop.
#   bench/bench_window.sh [BUILD_DIR] [IDLE_SECONDS] [ROUNDS]
# Targets: shown idle CPU at most 0.4 x the bare window's, hidden at most 0.05 % of one core,
# peak memory shown at most the bare window's + 40 MB, start-up to the first frame 250 ms (median).
set -euo pipefail

BUILD=${1:-build}
IDLE=${2:-60}
ROUNDS=${3:-1}
[[ $BUILD = /* ]] || BUILD="$(cd "$(dirname "$0")/.." && pwd)/$BUILD"
if [[ -z ${ZORBEL_BENCH_WINDOW_INSIDE:-} ]]; then
    export ZORBEL_BENCH_WINDOW_INSIDE=1
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$BUILD" "$IDLE" "$ROUNDS"
fi
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
LAUNCHER="$BUILD/zorbel-launcher"
STUDIO="$BUILD/tools/zorbel-studio"
BARE="$BUILD/bench/bare_window_main"
TRAY_HOST="$BUILD/bench/tray_host_main"
for exe in "$LAUNCHER" "$STUDIO" "$BARE" "$TRAY_HOST" "$BUILD/tools/zorbel-fake-game" "$BUILD/tools/zorbel-fake-chat"; do
    [[ -x $exe ]] || { echo "missing $exe (build zorbel-launcher, bare_window_main, tray_host_main and the tools)" >&2; exit 1; }
done

WORK=$(mktemp -d /var/tmp/bench_window.XXXXXX)
STUDIO_PID=
CHILD_PID=
TRAY_PID=
cleanup() {
    [[ -n $CHILD_PID ]] && kill "$CHILD_PID" 2>/dev/null || true
    [[ -n $TRAY_PID ]] && kill "$TRAY_PID" 2>/dev/null || true
    [[ -n $STUDIO_PID ]] && kill "$STUDIO_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# The X server of this display: its work on behalf of each window counts too.
XSERVER_PID=$(pgrep -n -x Xvfb -a | awk -v d="${DISPLAY}" '$0 ~ (" " d "( |$)") { print $1 }' | head -1)
[[ -n $XSERVER_PID ]] || XSERVER_PID=$(pgrep -n -x Xvfb || true)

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
"$TRAY_HOST" >"$WORK/tray.out" &
TRAY_PID=$!
for _ in $(seq 100); do [[ -s $WORK/tray.out ]] && break; sleep 0.1; done
grep -q ready "$WORK/tray.out" || { echo "the tray host did not start" >&2; exit 1; }
TICKS=$(getconf CLK_TCK)

cpu_ticks() { [[ -n $1 ]] && awk '{ print $14 + $15 }' "/proc/$1/stat" || echo 0; }
pct() { awk -v d="$1" -v t="$TICKS" -v s="$IDLE" 'BEGIN { printf "%.3f", 100 * d / t / s }'; }

# Start-up: from just before the process starts to its first swapped frame, on the monotonic clock
# (the launcher reports the moment of the swap when ZORBEL_FIRST_FRAME_CLOCK is set); each run starts
# on a fresh data folder and is ended at its first frame. The bare window's line is taken as it
# arrives, for reference.
STARTS=9
startup_run() {  # label, program, arguments...
    local label=$1
    shift
    read -r median runs < <("$ROOT/bench/first_frame.py" "$STARTS" --fresh="$APPDATA" "$@")
    echo "$label start-up to first frame: median $median ms (runs: $runs)"
}
startup_run "bare window" "$BARE"
startup_run "launcher   " "$LAUNCHER" "${ARGS[@]}"
echo "  target for the launcher: 250 ms (median)"

# One idle window: prints "<program ticks> <X server ticks> <peak KiB>".
idle_run() {  # program, arguments...
    rm -rf "$APPDATA"
    "$@" >/dev/null &
    CHILD_PID=$!
    sleep 5  # start-up, first checks and pictures settle
    local c0 x0 c1 x1 hwm
    c0=$(cpu_ticks "$CHILD_PID")
    x0=$(cpu_ticks "$XSERVER_PID")
    sleep "$IDLE"
    c1=$(cpu_ticks "$CHILD_PID")
    x1=$(cpu_ticks "$XSERVER_PID")
    hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$CHILD_PID/status")
    kill "$CHILD_PID"
    wait "$CHILD_PID" 2>/dev/null || true
    CHILD_PID=
    echo "$((c1 - c0)) $((x1 - x0)) $hwm"
}

for round in $(seq "$ROUNDS"); do
    read -r bare_c bare_x bare_m < <(idle_run "$BARE")
    read -r shown_c shown_x shown_m < <(idle_run "$LAUNCHER" "${ARGS[@]}")
    read -r hidden_c hidden_x hidden_m < <(idle_run "$LAUNCHER" "${ARGS[@]}" --tray)
    echo "round $round, $IDLE s each (CPU in % of one core: program + X server):"
    echo "  bare window, repainting every second: $(pct "$bare_c") + $(pct "$bare_x") %; peak memory $((bare_m / 1024)) MiB"
    echo "  launcher shown:                       $(pct "$shown_c") + $(pct "$shown_x") %; peak memory $((shown_m / 1024)) MiB"
    echo "  launcher hidden in the tray:          $(pct "$hidden_c") + $(pct "$hidden_x") %; peak memory $((hidden_m / 1024)) MiB"
    awk -v s="$shown_c" -v b="$bare_c" -v sx="$shown_x" -v bx="$bare_x" \
        'BEGIN { printf "  ratio shown / bare: %.2f (program), %.2f (program + X server); target 0.4\n",
                 (b > 0 ? s / b : 0), (b + bx > 0 ? (s + sx) / (b + bx) : 0) }'
    echo "  hidden: $(pct "$hidden_c") % of one core (target 0.05)"
    echo "  peak memory shown - bare: $(((shown_m - bare_m) / 1024)) MiB (target 40)"
done
