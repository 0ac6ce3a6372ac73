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
exec "$WINE" "$@"
