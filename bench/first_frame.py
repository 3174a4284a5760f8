#!/usr/bin/env python3
"""Start of a process to its first drawn frame, in milliseconds on the monotonic clock.

    first_frame.py RUNS [--fresh=DIR] PROGRAM [ARGUMENTS...]

The program prints a line starting with "first frame" once its first frame is swapped; the launcher
(with ZORBEL_FIRST_FRAME_CLOCK set) adds the monotonic time of that swap, otherwise the line's
arrival is the moment. Each run is ended as soon as its line is read; with --fresh, DIR is removed before each run. Prints the median and the runs.
"""
import os
import shutil
import select
import signal
import statistics
import subprocess
import sys
import time

LIMIT_S = 30


def one_run(argv):
    env = dict(os.environ, ZORBEL_FIRST_FRAME_CLOCK="1")
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=None if os.environ.get("FIRST_FRAME_DEBUG") else subprocess.DEVNULL, env=env)
    try:
        buffered = b""
        while True:
            ready, _, _ = select.select([child.stdout], [], [], LIMIT_S)
            if not ready:
                raise SystemExit(f"no first frame from {argv[0]} within {LIMIT_S} s")
            chunk = os.read(child.stdout.fileno(), 4096)
            arrived = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            if not chunk:
                raise SystemExit(f"{argv[0]} ended before its first frame")
            buffered += chunk
            for line in buffered.split(b"\n")[:-1]:
                if line.startswith(b"first frame"):
                    words = line.split()
                    at = int(words[2]) if len(words) > 2 else arrived
                    return (at - start) / 1e6
            buffered = buffered.split(b"\n")[-1]
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()


def main():
    runs = int(sys.argv[1])
    argv = sys.argv[2:]
    fresh = None
    if argv and argv[0].startswith("--fresh="):
        fresh = argv.pop(0)[len("--fresh="):]
    times = []
    for _ in range(runs):
        if fresh:
            shutil.rmtree(fresh, ignore_errors=True)
        times.append(one_run(argv))
    print(f"{statistics.median(times):.0f} {' '.join(f'{t:.0f}' for t in times)}")


if __name__ == "__main__":
    main()
