#!/usr/bin/env bash
# Cross-builds the loader for Windows x86_64 on Debian 12: unpacks the shared Qt and libpq for
# mingw-w64 into the build folder, configures with Qt's toolchain file and builds the two
# programs and the test programs that run under wine.
#   scripts/build-windows.sh [ninja targets...]
# BUILD_DIR (default build-windows), QT_WINDOWS_ARCHIVE (default
# ../shared/windows/qt-6.4.2-mingw64.tar.xz beside the repository) and LIBPQ_WINDOWS_ARCHIVE
# (default ../shared/windows/libpq-15-mingw64.tar.xz) choose other places.
# LOADER_HOST_UNIT_SIM names the Linux build's unit-sim, for the end-to-end tests under wine;
# each run configures with what it is given, so that without it they are left out.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-windows}
qt=$build/qt-6.4.2-mingw64
libpq=$build/libpq-15-mingw64

# Unpacks a shared archive into the build folder unless the file that shows it is there.
unpack() {
    local what=$1 archive=$2 unpacked=$3
    [ -f "$unpacked" ] && return
    if [ ! -f "$archive" ]; then
        echo "build-windows: the Windows $what is missing: $archive" >&2
        exit 1
    fi
    echo "Unpacking $(basename "$archive") into $build"
    mkdir -p "$build"
    tar -xJf "$archive" -C "$build"
}
unpack Qt "${QT_WINDOWS_ARCHIVE:-$root/../shared/windows/qt-6.4.2-mingw64.tar.xz}" \
    "$qt/mingw64-toolchain.cmake"
unpack libpq "${LIBPQ_WINDOWS_ARCHIVE:-$root/../shared/windows/libpq-15-mingw64.tar.xz}" \
    "$libpq/bin/libpq.dll"

if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# Release at -O2, as the Linux build's optimisation, so that both show the same warnings.
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$qt/mingw64-toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" \
    -DLIBPQ_DIR="$libpq" \
    -DLOADER_HOST_UNIT_SIM="${LOADER_HOST_UNIT_SIM:-}"
cmake --build "$build" ${1:+--target "$@"}
