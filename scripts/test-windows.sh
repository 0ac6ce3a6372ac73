#!/usr/bin/env bash
# The Windows stage of CI, on Debian: installs what it needs, builds the Linux simulated unit
# the end-to-end tests under wine run against, cross-builds, runs the Windows test programs
# under wine and a short shift of stations with faults and the line's database, makes the
# installer and the zip signed with a throw-away certificate, and checks the installer and
# every signature under wine. Prints how long each step took.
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

signing=$(mktemp -d)
stop_test_prefix() {
    rm -rf "$signing"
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

# A short shift of stations under wine against the Linux units and the line's database.
run_soak() {
    cmake --build "$linux_build" --target unit-sim
    "$root/scripts/soak-station.py" --build "$linux_build" --windows "$build" --units 40 \
        --stations 2
}

# A code-signing certificate of this run only, as a release's would be given.
make_signing_certificate() {
    openssl req -x509 -newkey rsa:3072 -sha256 -nodes -days 2 \
        -subj "/CN=Firmware loader CI (throw-away)" \
        -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
        -keyout "$signing/key.pem" -out "$signing/certificate.pem" 2>/dev/null
    export LOADER_SIGN_PASSWORD
    LOADER_SIGN_PASSWORD=$(openssl rand -hex 16)
    openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/certificate.pem" \
        -out "$signing/release.p12" -passout env:LOADER_SIGN_PASSWORD
    export LOADER_SIGN_PKCS12=$signing/release.p12
    export SIGNED_BY=$signing/certificate.pem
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
step "soak under wine" run_soak
step "signing certificate" make_signing_certificate
step "installer and zip, signed" make_packages
step "installer and signatures" "$root/scripts/check-windows-installer.sh" "$build"

echo "== Windows stage, each step's time:"
printf '%s\n' "${timings[@]}"
