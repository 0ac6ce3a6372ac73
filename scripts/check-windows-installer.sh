#!/usr/bin/env bash
# Checks the Windows installer under wine, as a technician's machine would take it: installs
# it silently into a fresh prefix, checks every file and every DLL a program imports, runs the
# installed firmware-flash.exe --version and the installed window until it has loaded its plug-ins (on a
# virtual X display, with the plug-ins it ships), uninstalls it silently and checks that
# nothing is left.
#   scripts/check-windows-installer.sh [BUILD_DIR]     (default build-windows)
# With SIGNED_BY naming the certificate (PEM) the release was signed with, it also checks the
# Authenticode signature of the installer, of the programs in the zip and of the installed
# programs (osslsigncode verify, with that certificate as the one trusted).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "${1:-$root/build-windows}")

# The window needs an X display: a virtual one when there is none.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a "$0" "$build"
fi
signed_by=${SIGNED_BY:+$(realpath "$SIGNED_BY")}

source "$root/scripts/wine-env.sh"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
installer=$build/package/firmware-loader-$version-win64.exe
zip=$build/package/firmware-loader-$version-win64.zip
if [ ! -f "$installer" ]; then
    echo "check-windows-installer: no installer at $installer (run cpack first)" >&2
    exit 1
fi

fail() {
    echo "check-windows-installer: $*" >&2
    exit 1
}

# What the build installs (packaging/windows), and the uninstaller NSIS adds; the programs
# among them.
mapfile -t expected <"$build/packaging/windows/installed-files.txt"
expected+=(Uninstall.exe)
mapfile -t programs < <(grep '\.exe$' "$build/packaging/windows/installed-files.txt")

# Fails unless `file` carries a valid signature by the certificate SIGNED_BY.
check_signed() {
    local file=$1 what=$2 report
    report=$(osslsigncode verify -CAfile "$signed_by" -in "$file" 2>&1) ||
        fail "$what is not signed by $SIGNED_BY ($(printf '%s\n' "$report" |
            grep -iE 'verification|error|no signature' | paste -sd' '))"
}
if [ -n "$signed_by" ]; then
    check_signed "$installer" "the installer"
    unpacked=$(mktemp -d)
    trap 'rm -rf "$unpacked"' EXIT
    unzip -q "$zip" -d "$unpacked"
    for program in "${programs[@]}"; do
        found=$(find "$unpacked" -name "$program" -print -quit)
        [ -n "$found" ] || fail "the zip holds no $program"
        check_signed "$found" "$program in the zip"
    done
    echo "Signed by $SIGNED_BY: the installer, and ${programs[*]} in the zip"
fi

# A fresh prefix without the build's Qt: the programs must find everything in their folder.
prefix=$build/installer-prefix
wine_env "$prefix"
wine_down
rm -rf "$prefix" "$prefix.lock"
unset WINEQT_QPA_PLATFORM
wine_up
trap 'wine_down; rm -rf "${unpacked:-}"' EXIT

# A program that does not end by itself is stopped after this long, and counts as a failure
# (the installer and the uninstaller finish in seconds).
wine_deadline_seconds=180
run_windows() {
    timeout "$wine_deadline_seconds" "$WINE" "$@"
}

echo "Installing $(basename "$installer") silently"
run_windows "$installer" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
folder="$prefix/drive_c/Program Files/Firmware Loader"
[ -d "$folder" ] || fail "the installer did not make $folder"

for file in "${expected[@]}"; do
    [ -f "$folder/$file" ] || fail "missing after installing: $file"
done
shortcut=$(find "$prefix/drive_c" -path '*Start Menu/Programs/Firmware Loader/Firmware Loader.lnk')
[ -n "$shortcut" ] || fail "no Start-menu entry 'Firmware Loader'"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Firmware Loader'
run_windows reg query "$uninstall_key" </dev/null >/dev/null 2>&1 ||
    fail "no entry under $uninstall_key (Settings, Apps would not list it)"
echo "Installed $(find "$folder" -type f | wc -l) files; Start-menu entry: ${shortcut#"$prefix/"}"

# Every DLL a program or plug-in imports is beside it or part of Windows (api-ms-win-* names
# are API sets, which Windows' loader maps to its own DLLs).
system32="$prefix/drive_c/windows/system32"
while IFS= read -r -d '' binary; do
    while read -r dll; do
        case "$dll" in api-ms-win-* | API-MS-WIN-*) continue ;; esac
        if [ -z "$(find "$folder" "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
            fail "${binary#"$folder/"} imports $dll, which is not installed"
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ {print $3}')
done < <(find "$folder" \( -iname '*.exe' -o -iname '*.dll' \) -print0)

if [ -n "$signed_by" ]; then
    for program in "${programs[@]}"; do
        check_signed "$folder/$program" "the installed $program"
    done
    echo "Signed by $SIGNED_BY: the installed ${programs[*]}"
fi

# Explorer shows each program with the chip icon and its version.
for program in "${programs[@]}"; do
    [ -n "$(wrestool --list --type=14 "$folder/$program")" ] || fail "$program has no icon"
    version_info=$(wrestool --extract --raw --type=16 "$folder/$program" | strings -el | paste -sd' ')
    case "$version_info" in
    *"FileVersion $version "*"ProductVersion $version "*) ;;
    *) fail "$program carries no version information $version: $version_info" ;;
    esac
done
echo "Both programs carry the icon and the version information $version"

flash_version=$(run_windows "$folder/firmware-flash.exe" --version </dev/null 2>&1 | tr -d '\r')
case "$flash_version" in
*"$version"*) echo "firmware-flash.exe --version: $flash_version" ;;
*) fail "firmware-flash.exe --version printed: $flash_version" ;;
esac

# The window runs until it is stopped; ending before that means it failed to start. Qt lists
# each plug-in it loads, so the log shows that they came from the installed folder. The check
# waits for the lines of the platform's and the pictures' plug-ins (a starting wine may take
# long on a busy machine), checks that the window still runs, and ends it.
window_deadline_s=120
window_log=$build/installer-window.log
WINEQT_DEBUG_PLUGINS=1 "$WINE" "$folder/firmware-loader.exe" </dev/null >"$window_log" 2>&1 &
window=$!
waited_tenths=0
# Waits until the window's log names `plugin` as loaded; fails when the window ends first.
await_plugin() {
    local plugin=$1
    until grep -q "$plugin\" loaded library" "$window_log"; do
        kill -0 "$window" 2>/dev/null || fail "the window ended by itself, see $window_log"
        if [ "$waited_tenths" -ge $((window_deadline_s * 10)) ]; then
            kill "$window"
            fail "the window loaded no $plugin in ${window_deadline_s} s, see $window_log"
        fi
        sleep 0.1
        waited_tenths=$((waited_tenths + 1))
    done
}
await_plugin platforms/qwindows.dll
# The style and the pictures come after the platform; the window is then shown and waits.
await_plugin imageformats/qsvg.dll
kill -0 "$window" 2>/dev/null || fail "the window ended by itself, see $window_log"
kill "$window"
wait "$window" 2>/dev/null || true
loaded=$({ grep -o '"[^"]*" loaded library' "$window_log" || true; } |
    sed 's/.*Firmware Loader\///; s/" loaded library$//' | sort -u | tr '\n' ' ')
echo "The window started and ran; plug-ins loaded: $loaded"

# The uninstaller copies itself to a temporary folder and returns at once; the wineserver
# ends once that copy (and every other program in the prefix) has ended.
wine_down
echo "Uninstalling silently"
run_windows "$folder/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
timeout "$wine_deadline_seconds" "$WINESERVER" -w || fail "the uninstaller did not end"
[ ! -e "$folder" ] || fail "left behind after uninstalling: $(find "$folder" | head -5)"
left=$(find "$prefix/drive_c" -path '*Start Menu/Programs/Firmware Loader*' -print -quit)
[ -z "$left" ] || fail "left behind after uninstalling: $left"
wine_up
if run_windows reg query "$uninstall_key" </dev/null >/dev/null 2>&1; then
    fail "the uninstaller left its registry entry"
fi
echo "Uninstalled: no file, Start-menu entry or registry entry left"
