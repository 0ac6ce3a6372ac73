#!/usr/bin/env bash
# Checks the Debian package as a user gets it: builds it (scripts/package.sh), runs lintian,
# validates the menu entry and the metainfo it holds, installs it with apt-get, starts its
# programs from /usr/bin (the window offscreen, for a moment) and removes it again.
# Needs root or sudo. Usage: scripts/check-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

name=firmware-loader
window_seconds=3
still_running=124 # what timeout returns when the program had to be ended

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
    echo "check-package: $name is installed on this machine already; the check would replace" >&2
    echo "               and remove it. Remove it first: apt-get remove $name" >&2
    exit 1
fi

deb=$(realpath "$(scripts/package.sh)")
echo "== package $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Suggests
dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' ||
    { echo "check-package: Depends lacks the Qt libraries (dpkg-shlibdeps)" >&2; exit 1; }
dpkg-deb --field "$deb" Depends | grep -q 'libpq5' ||
    { echo "check-package: Depends lacks libpq5 (dpkg-shlibdeps)" >&2; exit 1; }

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb"

echo "== what the package holds"
contents=$(mktemp -d)
installed=0
cleanup() {
    rm -rf "$contents"
    if [ $installed -eq 1 ]; then
        $SUDO apt-get purge -y -qq "$name" >/dev/null || true
    fi
}
trap cleanup EXIT
dpkg-deb --extract "$deb" "$contents"
desktop-file-validate "$contents/usr/share/applications/$name.desktop"
appstreamcli validate --no-net "$contents"/usr/share/metainfo/*.metainfo.xml

echo "== apt-get install"
export DEBIAN_FRONTEND=noninteractive
installed=1
$SUDO apt-get install -y -qq --no-install-recommends "$deb"
programs=$(dpkg -L "$name" | grep '^/usr/bin/' | sort | tr '\n' ' ')
echo "installed programs: $programs"
if command -v man >/dev/null; then
    for program in $programs; do
        man --where "$(basename "$program")" >/dev/null ||
            { echo "check-package: no manual page for $program" >&2; exit 1; }
    done
    echo "each has its manual page"
fi

if [ -x /usr/bin/firmware-flash ]; then
    echo "== firmware-flash --help"
    /usr/bin/firmware-flash --help
    /usr/bin/firmware-flash --version
fi
echo "== unit-sim --help"
/usr/bin/unit-sim --help | head -n 3

echo "== the window, offscreen, for ${window_seconds} s"
status=0
QT_QPA_PLATFORM=offscreen timeout "$window_seconds" /usr/bin/$name || status=$?
if [ $status -ne $still_running ]; then
    echo "check-package: /usr/bin/$name ended with status $status within ${window_seconds} s" >&2
    exit 1
fi
echo "the window ran until it was ended"

echo "== apt-get purge"
$SUDO apt-get purge -y -qq "$name"
installed=0
if [ -e /usr/bin/$name ] || [ -e "/usr/share/applications/$name.desktop" ]; then
    echo "check-package: files are left after removing the package" >&2
    exit 1
fi
echo "package checked: built, lintian without errors, installed, started, removed"
