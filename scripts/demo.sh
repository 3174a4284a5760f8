#!/usr/bin/env bash
# Builds everything, starts the dev studio with the demo content on loopback and runs the
# launcher against it. Launcher data, shortcuts and the autostart entry go to ./demo-data so the
# demo never touches your own.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
scripts/setup.sh build

CONTENT="$ROOT/build/demo-content"
tools/demo/make_demo_content.sh "$CONTENT" "$ROOT/build/tools/zorbel-fake-game" "$ROOT/build/tools/zorbel-fake-chat" >/dev/null

mkdir -p "$ROOT/demo-data/studio"
coproc STUDIO { exec "$ROOT/build/tools/zorbel-studio" --content="$CONTENT" --data="$ROOT/demo-data/studio" \
  --site-port=0 --api-port=0; }
trap 'kill "$STUDIO_PID" 2>/dev/null || true' EXIT
read -r -t 20 line <&"${STUDIO[0]}"
site=$(sed -n 's/.*site=\([^ ]*\).*/\1/p' <<<"$line")
api=$(sed -n 's/.*api=\([^ ]*\).*/\1/p' <<<"$line")
echo "Dev studio: site $site, API $api"

. scripts/lib/demo_env.sh
demo_env "$ROOT/demo-data"
"$ROOT/build/zorbel-launcher" --site="$site" --api="$api" "$@"
