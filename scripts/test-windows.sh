#!/usr/bin/env bash
# The Windows stage of CI, on Debian: installs what it needs, cross-builds, runs the Windows
# test programs under wine, makes the installer and the zip, and checks the installer under
# wine. Prints how long each step took.
#   scripts/test-windows.sh            (BUILD_DIR, default build-windows, as build-windows.sh)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build-windows}
build=$BUILD_DIR
jobs=$(nproc)

timings=()
step() {
    local name=$1
    shift
    local started=$SECONDS
    echo "== $name"
    "$@"
    timings+=("$(printf '%-28s %4d s' "$name" $((SECONDS - started)))")
}

stop_test_prefix() {
    if [ -d "$build/wine-prefix" ]; then
        (source "$root/scripts/wine-env.sh" && wine_env "$build/wine-prefix" && wine_down)
    fi
}
trap stop_test_prefix EXIT

run_tests() {
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" -j"$jobs" --output-on-failure \
        --timeout 300
}

make_packages() {
    (cd "$build" && cpack --config CPackConfig.cmake)
    ls -l "$build"/package/
}

step "dependencies" "$root/scripts/install-deps.sh"
step "cross-build" "$root/scripts/build-windows.sh"
step "tests under wine" run_tests
step "installer and zip" make_packages
step "installer check" "$root/scripts/check-windows-installer.sh" "$build"

echo "== Windows stage, each step's time:"
printf '%s\n' "${timings[@]}"
