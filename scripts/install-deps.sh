#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the demo and the package need,
# when missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins
    libgtest-dev libgmock-dev
    libcli11-dev nlohmann-json3-dev libssl-dev
    libpq-dev postgresql
    fonts-wine
    python3
    xvfb xauth
    stress-ng
    dpkg-dev file lintian help2man desktop-file-utils appstream librsvg2-bin
    g++-mingw-w64-x86-64-posix googletest qt6-base-dev-tools wine wine64 nsis icoutils
    osslsigncode openssl unzip
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
