#!/usr/bin/env bash
# Installs the build into a temporary folder (DESTDIR, prefix /usr) and checks what a desktop
# gets from it: the programs, a valid menu entry and metainfo, the icon in every size, a
# manual page for each program, and the license.
# Usage: check-install-tree.sh BUILD_DIR ICON_SIZES PROGRAM...
# ICON_SIZES is a comma-separated list, empty when no PNG icons are made.
set -euo pipefail

build=$1
icon_sizes=$2
shift 2
programs=("$@")
name=firmware-loader
skipped=77

for tool in desktop-file-validate appstreamcli file; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is missing (scripts/install-deps.sh installs it)"
        exit $skipped
    fi
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr

faults=0
fault() {
    echo "FAULT: $*"
    faults=$((faults + 1))
}

for program in "${programs[@]}"; do
    [ -x "$usr/bin/$program" ] || fault "program $program is not installed in bin"
    page=$usr/share/man/man1/$program.1.gz
    if [ ! -f "$page" ]; then
        fault "no manual page $page"
    elif ! gzip -dc "$page" | grep -q "^$program \\\\- "; then
        fault "the manual page of $program does not name it"
    fi
done
[ -f "$usr/share/$name/units.sql" ] || fault "the database schema is not in share/$name"
[ ! -e "$usr/share/doc/$name/changelog.Debian.gz" ] ||
    fault "the Debian change log is installed outside the package"

# The window's menu entry, metainfo and icon; a tree built without the window has none.
sizes=()
if [[ " ${programs[*]} " == *" $name "* ]]; then
    desktop=$usr/share/applications/$name.desktop
    if [ ! -f "$desktop" ]; then
        fault "no menu entry $desktop"
    else
        desktop-file-validate "$desktop" || fault "the menu entry does not validate"
        exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
        [ -x "$usr/bin/$exec_program" ] || fault "the menu entry starts '$exec_program', not installed"
        icon=$(sed -n 's/^Icon=//p' "$desktop")
        [ "$icon" = "$name" ] || fault "the menu entry's icon is '$icon', not $name"
    fi

    shopt -s nullglob
    metainfo=("$usr"/share/metainfo/*.metainfo.xml)
    if [ ${#metainfo[@]} -ne 1 ]; then
        fault "expected one metainfo file, found ${#metainfo[@]}"
    else
        appstreamcli validate --no-net "${metainfo[0]}" || fault "the metainfo does not validate"
        grep -q "<launchable type=\"desktop-id\">$name.desktop</launchable>" "${metainfo[0]}" ||
            fault "the metainfo does not launch $name.desktop"
    fi

    icons=$usr/share/icons/hicolor
    grep -q "<svg" "$icons/scalable/apps/$name.svg" 2>/dev/null || fault "no scalable icon"
    IFS=, read -r -a sizes <<<"$icon_sizes"
    for size in "${sizes[@]}"; do
        png=$icons/${size}x${size}/apps/$name.png
        if [ ! -f "$png" ]; then
            fault "no ${size} px icon"
        elif ! file "$png" | grep -q "PNG image data, $size x $size,"; then
            fault "$png is not a $size x $size PNG: $(file -b "$png")"
        fi
    done
fi

copyright=$usr/share/doc/$name/copyright
if [ ! -f "$copyright" ]; then
    fault "no license at $copyright"
else
    grep -q "^License: Expat$" "$copyright" || fault "the license is not named in $copyright"
    grep -q "Permission is hereby granted, free of charge" "$copyright" ||
        fault "the license text is not in $copyright"
fi

if [ $faults -ne 0 ]; then
    echo "$faults fault(s) in the installed tree"
    exit 1
fi
echo "installed tree checked: ${programs[*]}, ${#sizes[@]} PNG icon sizes"
