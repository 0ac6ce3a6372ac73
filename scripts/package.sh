#!/usr/bin/env bash
# Builds the Debian package of the loader from the release build folder, the one that
# scripts/test.sh builds and tests, and prints the package's path: the only line on
# standard output.
# Usage: scripts/package.sh      (BUILD_DIR chooses another build folder)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >&2
build=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

# The same configuration as the test script's, so that a tested build is packaged as it is.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$jobs" >&2
rm -f "$build"/package/*.deb
(cd "$build" && cpack --config CPackConfig.cmake -G DEB) >&2

shopt -s nullglob
packages=("$build"/package/*.deb)
if [ ${#packages[@]} -ne 1 ]; then
    echo "package: expected one .deb in $build/package, found ${#packages[@]}" >&2
    exit 1
fi
echo "${packages[0]}"
