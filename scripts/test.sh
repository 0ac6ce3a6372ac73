#!/usr/bin/env bash
# Builds everything and runs every test, headless: once as built for use, once more with
# AddressSanitizer and UndefinedBehaviorSanitizer. Usage: scripts/test.sh
# LOADER_SKIP_SANITIZERS=1 leaves out the second build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

run_tests() {
    local build=$1
    shift
    cmake -S . -B "$build" -G Ninja "$@"
    cmake --build "$build" --parallel "$jobs"
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 300
}

run_tests "${BUILD_DIR:-build}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A short shift: stations with faulty units and an outage of the line's database.
scripts/soak-station.py --build "${BUILD_DIR:-build}" --units 100

if [ "${LOADER_SKIP_SANITIZERS:-0}" != 1 ]; then
    . scripts/sanitizer-env.sh
    run_tests "${SANITIZE_BUILD_DIR:-build-sanitize}" -DCMAKE_BUILD_TYPE=Debug \
        -DLOADER_SANITIZE=ON -DLOADER_BUILD_BENCH=OFF
fi
