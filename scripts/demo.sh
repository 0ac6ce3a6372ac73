#!/usr/bin/env bash
# Builds the loader and the simulated unit, writes four sample firmware images, then starts
# the loader beside a simulated unit whose port the drop-down lists as /dev/ttyUNITSIM0.
# The unit passes bytes no faster than the chosen link's baud rate would, so a transfer
# takes as long as on a real line. After Reboot it says whether the unit received each
# sample byte for byte. Needs a display. Usage: scripts/demo.sh
#
# It runs as the desktop's user. Root is needed only to link the unit's port under /dev,
# where the loader's port list looks for virtual ports: for that one step it asks sudo. Started
# through sudo, it runs the build, the unit and the window as the user who ran sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

link=/dev/ttyUNITSIM0
folder="${TMPDIR:-/tmp}/firmware-loader-demo"
samples="$folder/samples"
unit_out="$folder/unit"
block_bytes=256

# The four images as the unit names them (its file command byte) and the slot that sends
# each, with a sample size: a few hundred kB, one of them not a whole number of blocks.
images=(A4 A5 A6 A7)
declare -A slot_file=([A4]=os.pr [A5]=firmware.pr [A6]=firmware.rs [A7]=firmware.bk)
declare -A sample_bytes=([A4]=300000 [A5]=262144 [A6]=196608 [A7]=131072)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "demo: no display. Set DISPLAY or WAYLAND_DISPLAY, or run it as: xvfb-run scripts/demo.sh" >&2
    exit 2
fi

# The user the demo is for: the one who ran sudo, when it was started through sudo.
demo_user=$(id -un)
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    demo_user=$SUDO_USER
fi

# Put before a command, runs it as the demo's user. Each part replaces the one before in the
# same process, so that $! of a program started in the background is the program's.
as_user=()
if [ "$demo_user" != "$(id -un)" ]; then
    as_user=(setpriv --reuid="$(id -u "$demo_user")" --regid="$(id -g "$demo_user")" --init-groups
        env HOME="$(getent passwd "$demo_user" | cut -d: -f6)" USER="$demo_user"
        LOGNAME="$demo_user")
fi

# Runs a command as root: directly, or through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# The folders the demo's user must be able to write to.
writable_or_exit() {
    local path=$1
    if ! "${as_user[@]}" test -w "$path"; then
        echo "demo: $demo_user cannot write to $path; remove it, or give it to $demo_user" >&2
        exit 1
    fi
}

scripts/install-deps.sh
build=${BUILD_DIR:-build}
if [ -e "$build" ]; then
    writable_or_exit "$build"
else
    writable_or_exit .
fi
"${as_user[@]}" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
"${as_user[@]}" cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" \
    --target firmware-loader unit-sim

# A sample image of `bytes` bytes with varied content: a text header, random bytes, a
# repeated text, a run of FF as erased flash, and zeros.
write_sample() {
    local path=$1 bytes=$2 label=$3
    (
        set +o pipefail # the generators end on a closed pipe
        {
            printf '%s: sample firmware image for the 7.x display unit\n' "$label"
            head -c $((bytes / 2)) /dev/urandom
            yes "$label data 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ" | head -c $((bytes / 4))
            tr '\0' '\377' </dev/zero | head -c $((bytes / 8))
            head -c "$bytes" /dev/zero
        } | head -c "$bytes" | "${as_user[@]}" dd of="$path" status=none
    )
}

# Says, for each image the unit received, whether it holds its sample byte for byte. The
# unit keeps whole blocks, so a last short block arrives padded to 256 bytes.
report_images() {
    echo
    echo "The unit's received images are in $unit_out:"
    local image sample received sample_size received_size padded_size
    for image in "${images[@]}"; do
        sample="$samples/${slot_file[$image]}"
        received="$unit_out/$image.bin"
        if [ ! -f "$received" ]; then
            printf '  %s  nothing received (%s)\n' "$image.bin" "${slot_file[$image]}"
            continue
        fi
        sample_size=$(stat -c %s "$sample")
        received_size=$(stat -c %s "$received")
        padded_size=$(((sample_size + block_bytes - 1) / block_bytes * block_bytes))
        if [ "$received_size" -eq "$padded_size" ] && cmp -s -n "$sample_size" "$sample" "$received"; then
            printf '  %s  the same as %s, byte for byte (%d bytes' "$image.bin" "$sample" "$sample_size"
            if [ "$padded_size" -ne "$sample_size" ]; then
                printf ' and %d bytes padding the last block' $((padded_size - sample_size))
            fi
            printf ')\n'
        else
            printf '  %s  NOT the same as %s (%d bytes received for %d)\n' \
                "$image.bin" "$sample" "$received_size" "$sample_size"
        fi
    done
}

"${as_user[@]}" mkdir -p "$samples" "$unit_out"
writable_or_exit "$samples"
writable_or_exit "$unit_out"
"${as_user[@]}" rm -f "$unit_out"/A?.bin "$unit_out"/transcript.jsonl "$samples"/*
for image in "${images[@]}"; do
    write_sample "$samples/${slot_file[$image]}" "${sample_bytes[$image]}" "${slot_file[$image]}"
done

# --pace: the unit takes and sends bytes no faster than the baud rate the loader sets for
# the chosen link type carries them. After a reboot request it stays, as a real unit's
# adapter stays plugged in. Its first line on standard output is its port's path.
port_file=$(mktemp)
"${as_user[@]}" "$build/tools/unit-sim/unit-sim" --pace --announce-delay 1500 --out "$unit_out" \
    </dev/null >"$port_file" &
sim=$!
loader=""
port=""
stop_all() {
    for pid in $loader $sim; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -f "$port_file"
    # Only a link that still leads to this demo's port; never a password prompt on the way out.
    if [ -n "$port" ] && [ "$(readlink "$link" 2>/dev/null)" = "$port" ]; then
        if [ "$(id -u)" -eq 0 ]; then
            rm -f "$link"
        elif ! sudo -n rm -f "$link" 2>/dev/null; then
            echo "demo: the link $link stays (it leads nowhere now): sudo rm $link" >&2
        fi
    fi
}
trap stop_all EXIT

for _ in $(seq 1 50); do
    port=$(head -n 1 "$port_file")
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "demo: the simulated unit did not start" >&2
    exit 1
fi
# A link left behind by a demo that did not end cleanly leads nowhere and is replaced; anything
# else there is left alone.
if [ -e "$link" ]; then
    echo "demo: $link is in use (by another demo?); it is left alone" >&2
    exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "demo: linking the unit's port at $link needs root, and sudo is not installed;" >&2
        echo "      run the demo as root" >&2
        exit 1
    fi
    echo "demo: linking the unit's port $port at $link needs root: asking sudo"
fi
if ! as_root ln -sfn "$port" "$link"; then
    echo "demo: cannot link the unit's port $port at $link" >&2
    exit 1
fi

cat <<TEXT

Sample firmware images, one for each slot:
  1. os.pr        $samples/os.pr  (${sample_bytes[A4]} bytes, not a whole number of 256-byte blocks)
  2. firmware.rs  $samples/firmware.rs
  3. firmware.bk  $samples/firmware.bk
  4. firmware.pr  $samples/firmware.pr

The simulated unit waits on $link. In the loader:
  - choose $link in the drop-down and a link type, press Connect; the unit announces its
    boot mode 1.5 s after the port opens and the Boot mode page shows;
  - put the four samples into their slots (the "..." buttons, or paste the paths above);
  - press Send all: the unit takes the bytes at the link's rate, about 40 kB/s for UART
    (460800 Bd), 80 kB/s for Bluetooth and 20 kB/s for WiFi, so the progress bar and
    the byte rate in the status bar can be watched;
  - press Reboot: this demo then says whether the unit received each sample unchanged.

TEXT
"${as_user[@]}" "$build/src/app/firmware-loader" &
loader=$!

# The unit's transcript records each reboot request; after each, the images are compared.
transcript="$unit_out/transcript.jsonl"
reboots_reported=0
while kill -0 "$loader" 2>/dev/null; do
    reboots=$(grep -c '"kind":"reboot"' "$transcript" 2>/dev/null || true)
    if [ "${reboots:-0}" -gt "$reboots_reported" ]; then
        reboots_reported=$reboots
        echo "The unit received the reboot request."
        report_images
        echo
        echo "Send again and reboot to compare again; close the loader's window to end the demo."
    fi
    if ! kill -0 "$sim" 2>/dev/null; then
        echo "demo: the simulated unit ended" >&2
        break
    fi
    sleep 0.5
done
wait "$loader" || true
loader=""
if [ "$reboots_reported" -eq 0 ] && compgen -G "$unit_out/A?.bin" >/dev/null; then
    report_images
fi
