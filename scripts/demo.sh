#!/usr/bin/env bash
# Builds the loader and the simulated unit, writes four sample firmware images, then starts
# the loader beside a simulated unit whose port the drop-down lists as /dev/ttyUNITSIM0.
# The unit passes bytes no faster than the chosen link's baud rate would, so a transfer
# takes as long as on a real line. After Reboot it says whether the unit received each
# sample byte for byte. Needs a display. Usage: scripts/demo.sh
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
if [ "$(id -u)" -ne 0 ]; then
    echo "demo: run as root: the simulated unit's port is linked under /dev, where the loader's" >&2
    echo "      port list looks for virtual ports (sudo scripts/demo.sh)" >&2
    exit 2
fi

scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" --target firmware-loader unit-sim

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
        } | head -c "$bytes" >"$path"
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

mkdir -p "$samples" "$unit_out"
rm -f "$unit_out"/A?.bin "$unit_out"/transcript.jsonl
for image in "${images[@]}"; do
    write_sample "$samples/${slot_file[$image]}" "${sample_bytes[$image]}" "${slot_file[$image]}"
done

# --pace: the unit takes and sends bytes no faster than the baud rate the loader sets for
# the chosen link type carries them. After a reboot request it stays, as a real unit's
# adapter stays plugged in.
"$build/tools/unit-sim/unit-sim" --link "$link" --pace --announce-delay 1500 --out "$unit_out" \
    </dev/null &
sim=$!
loader=""
stop_all() {
    for pid in $loader $sim; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT

for _ in $(seq 1 50); do
    [ -L "$link" ] && break
    sleep 0.1
done
if [ ! -L "$link" ]; then
    echo "demo: the simulated unit did not start" >&2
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
"$build/src/app/firmware-loader" &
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
