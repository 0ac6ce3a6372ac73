#!/usr/bin/env bash
# The Windows stage of CI, on Debian: installs what it needs, builds the Linux simulated unit
# the end-to-end tests under wine run against, cross-builds, runs the Windows test programs
# under wine, makes the installer and the zip, and checks the installer under wine. Prints how
# long each step took.
#   scripts/test-windows.sh            (BUILD_DIR, default build-windows, as build-windows.sh)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build-windows}
build=$BUILD_DIR
linux_build=$root/build # the build scripts/test.sh makes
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

# The Linux build's unit-sim (configured as scripts/test.sh does when it is not there yet),
# given to the Windows build for its end-to-end cases.
build_unit_sim() {
    if [ ! -f "$linux_build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build "$linux_build" --target unit-sim
}

run_tests() {
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" -j"$jobs" --output-on-failure \
        --timeout 300 --label-exclude wine-e2e
}

# The Windows programs under wine against the Linux simulated unit, one case at a time.
run_end_to_end() {
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure --timeout 300 \
        --label-regex wine-e2e
}

make_packages() {
    (cd "$build" && cpack --config CPackConfig.cmake)
    ls -l "$build"/package/
}

step "dependencies" "$root/scripts/install-deps.sh"
step "unit-sim for wine" build_unit_sim
export LOADER_HOST_UNIT_SIM=$linux_build/tools/unit-sim/unit-sim
step "cross-build" "$root/scripts/build-windows.sh"
step "tests under wine" run_tests
step "end to end under wine" run_end_to_end
step "installer and zip" make_packages
step "installer check" "$root/scripts/check-windows-installer.sh" "$build"

echo "== Windows stage, each step's time:"
printf '%s\n' "${timings[@]}"
