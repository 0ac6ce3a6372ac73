#!/usr/bin/env bash
# Runs a Windows program of the cross-build under wine, headless; ctest and the test discovery
# call it for every test program.
#   scripts/wine-run.sh PREFIX_DIR QT_DIR program.exe [arguments...]
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 PREFIX_DIR QT_DIR program.exe [arguments...]" >&2
    exit 2
fi
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
wine_env "$1" "$2"
shift 2
wine_up

# Wine starts some of its own processes on demand (the desktop's explorer.exe when a program
# first needs a window) from the program that needs them, and they inherit its streams. Given
# ctest's pipes, such a process would hold them open and ctest would wait for it long after
# the test has ended; so the program writes into files that are passed on when it ends.
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT
status=0
"$WINE" "$@" >"$output/stdout" 2>"$output/stderr" || status=$?
cat "$output/stdout"
cat "$output/stderr" >&2
# A program that wine could not start, or that died before writing, would fail silently.
if [ "$status" != 0 ] && [ ! -s "$output/stdout" ] && [ ! -s "$output/stderr" ]; then
    echo "wine-run: $1 ended with status $status and wrote nothing" >&2
fi
exit "$status"
