#!/usr/bin/env bash
# Builds the demo site content for zorbel-studio: manifests, packages, news with pictures and the
# games' web pages. Needs python3 (standard library only); uses ImageMagick's `convert` for the JPEG
# pictures and the `zstd` tool for the Zstandard package when they are installed. No network access.
#
#   make_demo_content.sh OUT_DIR FAKE_GAME_EXE FAKE_CHAT_EXE [LAUNCHER_EXE]
#
# Absolute addresses inside manifests and pages are written as {{SITE}}; the studio replaces that with
# its own origin when it serves the file, so the content works on whatever port the studio gets.
set -euo pipefail

if [[ $# -lt 3 || $# -gt 4 ]]; then
    echo "usage: $0 OUT_DIR FAKE_GAME_EXE FAKE_CHAT_EXE [LAUNCHER_EXE]" >&2
    exit 2
fi
for exe in "$2" "$3" ${4:+"$4"}; do
    [[ -f "$exe" ]] || { echo "$0: no such file: $exe" >&2; exit 2; }
done
mkdir -p "$1"

exec python3 "$(dirname "$0")/demo_content.py" "$@"
