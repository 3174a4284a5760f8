#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit, integration against the dev
# studio server (each test starts its own on free loopback ports) and the window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build

# One X server for the whole run, so window tests have a display even without a desktop.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
cd build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 "$@"
