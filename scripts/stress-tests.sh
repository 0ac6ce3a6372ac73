#!/usr/bin/env bash
# Runs the timing-sensitive tests (ctest label `timing`) of the sanitizer build again and
# again while stress-ng keeps one core busy, until one fails or each has passed REPEAT
# times. Builds the sanitizer build first when needed. Not part of CI: it takes a while.
#
# Usage: scripts/stress-tests.sh [extra ctest arguments, e.g. -R e2e]
# REPEAT=5 (default) times each test; SANITIZE_BUILD_DIR=build-sanitize.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${SANITIZE_BUILD_DIR:-build-sanitize}
repeat=${REPEAT:-5}
export QT_QPA_PLATFORM=offscreen
. scripts/sanitizer-env.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLOADER_SANITIZE=ON \
    -DLOADER_BUILD_BENCH=OFF
cmake --build "$build" --parallel 2

stress-ng --cpu 1 --timeout 0 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true' EXIT

ctest --test-dir "$build" -L timing --repeat "until-fail:$repeat" --parallel 2 \
    --output-on-failure --timeout 300 "$@"
