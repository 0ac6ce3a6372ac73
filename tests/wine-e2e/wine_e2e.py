#!/usr/bin/env python3
"""The Windows programs under wine against simulated units on Linux pseudo-terminals.

Each case starts the Linux simulated units (tools/unit-sim), each with a link to its
pseudo-terminal, names a wine COM port after every link in a wine prefix of the build's own,
runs a Windows program under wine on those ports and checks what the units received. Every
wait is for an event that must come (an entry in a unit's transcript, an event from the
program, the end of a process), with a generous deadline only as a safety net. On the way out, whatever
happened, the wine programs and the units are ended and the COM ports are removed again.

    wine_e2e.py CASE --unit-sim PATH --wine-env SCRIPT --prefix DIR --qt DIR --work DIR
                [--flash EXE] [--window-tests EXE]
    wine_e2e.py --list-cases      (the names of the cases, one a line)
"""

import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

MUST_COME_WITHIN_S = 60  # far beyond what a loaded machine needs; only ends a hung case
BLOCK_SIZE = 256
SILENCE_LIMIT_S = 30  # firmware-flash --wait: no unit is silent that long unless it failed

# The four files in flashing order: (command byte, name, firmware-flash option, size in bytes).
# The sizes end in a short block, so the carry-over of the loader's block buffer shows.
FILES = [
    (0xA4, "os.pr", "--os-pr", BLOCK_SIZE * 21 + 100),
    (0xA5, "firmware.pr", "--firmware-pr", BLOCK_SIZE * 9 + 1),
    (0xA6, "firmware.rs", "--firmware-rs", BLOCK_SIZE * 4),
    (0xA7, "firmware.bk", "--firmware-bk", BLOCK_SIZE * 13 + 255),
]


class CaseFailed(Exception):
    pass


class Stopped(Exception):
    """SIGTERM or SIGINT to this script (ctest's timeout): the case ends and cleans up."""


def end_with_this_script():
    """Run in each child before it starts: the child gets SIGTERM when this script dies,
    even by SIGKILL, so that no unit or wine program outlives a killed case."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def windows_path(path):
    """The Windows name of a Unix path, on wine's drive Z: (the Unix root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def flashed_images(contents):
    """What the unit's flash holds after the files were written in this order: whole blocks,
    where a short last block carries on with what the loader's block buffer held before."""
    buffer = bytearray(BLOCK_SIZE)
    images = []
    for data in contents:
        image = bytearray()
        at = 0
        while True:
            chunk = data[at:at + BLOCK_SIZE]
            buffer[:len(chunk)] = chunk
            image += buffer
            at += len(chunk)
            if at >= len(data):
                break
        images.append(bytes(image))
    return images


class Lines:
    """The lines of a process's stream, read as they come, for waiting on one."""

    def __init__(self, stream, echo_prefix=None):
        self._lines = []
        self._ended = False
        self._changed = threading.Condition()
        self._echo_prefix = echo_prefix
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if self._echo_prefix is not None:
                print(self._echo_prefix + line, flush=True)
            with self._changed:
                self._lines.append(line)
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def snapshot(self):
        with self._changed:
            return list(self._lines)

    def wait_for(self, holds, what):
        """Waits until holds(lines) is true; fails the case at the deadline or when the
        stream has ended without it."""
        deadline = time.monotonic() + MUST_COME_WITHIN_S
        with self._changed:
            while not holds(self._lines):
                left = deadline - time.monotonic()
                if self._ended or left <= 0:
                    raise CaseFailed("still waiting for " + what)
                self._changed.wait(left)

    def wait_for_end(self):
        self._thread.join(MUST_COME_WITHIN_S)


class Transcript:
    """A unit's transcript (transcript.jsonl in its output folder, one JSON object a line),
    read as the unit writes it."""

    POLL_S = 0.02  # how often a wait looks again; the deadline is MUST_COME_WITHIN_S

    def __init__(self, path, running):
        self._path = path
        self._running = running
        self._entries = []
        self._read_to = 0
        self._unfinished = b""

    def entries(self):
        try:
            with open(self._path, "rb") as transcript:
                transcript.seek(self._read_to)
                data = transcript.read()
        except FileNotFoundError:
            return self._entries
        self._read_to += len(data)
        lines = (self._unfinished + data).split(b"\n")
        self._unfinished = lines.pop()  # a line still being written
        self._entries.extend(json.loads(line) for line in lines if line)
        return self._entries

    def count(self, **fields):
        """How many entries have all the given fields, for example kind="reboot"."""
        return sum(1 for entry in self.entries()
                   if all(entry.get(name) == value for name, value in fields.items()))

    def wait_for(self, holds, what):
        """Waits until holds(self) is true; fails the case at the deadline or when the unit
        has ended without it."""
        deadline = time.monotonic() + MUST_COME_WITHIN_S
        while True:
            ended = not self._running()  # before the look, so that its last entries count
            if holds(self):
                return
            if ended or time.monotonic() > deadline:
                raise CaseFailed("still waiting for " + what)
            time.sleep(self.POLL_S)


class SimulatedUnit:
    """A unit-sim process on its pseudo-terminal, linked at a path of the case's folder."""

    def __init__(self, program, folder, name, options):
        self.name = name
        self.link = os.path.join(folder, "link-" + name)
        self.out = os.path.join(folder, "unit-" + name)
        os.makedirs(self.out)
        self.process = subprocess.Popen(
            [program, "--link", self.link, "--out", self.out, "--announce-delay", "20"] + options,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=end_with_this_script)
        self.paths = Lines(self.process.stdout)
        self.reports = Lines(self.process.stderr, echo_prefix="[%s] " % name)
        self.transcript = Transcript(os.path.join(self.out, "transcript.jsonl"),
                                     lambda: self.process.poll() is None)
        # The first line is the pseudo-terminal's path, printed once the link is made.
        self.paths.wait_for(lambda lines: len(lines) >= 1, name + "'s port")

    def image(self, command):
        path = os.path.join(self.out, "%02X.bin" % command)
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as image:
            return image.read()

    def wait_until_port_closed(self):
        """Every opening of the port has been followed by a closing."""
        self.transcript.wait_for(
            lambda seen: seen.count(kind="closed") >= seen.count(kind="opened"),
            self.name + "'s port to be closed")

    def count(self, **fields):
        return self.transcript.count(**fields)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(MUST_COME_WITHIN_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Wine:
    """The build's wine environment (its environment script), with a prefix for these cases."""

    PORTS_KEY = "HKLM\\Software\\Wine\\Ports"

    def __init__(self, env_script, prefix, qt):
        self._call_prefix = ["bash", "-c", 'source "$1"; wine_env "$2" "$3"; eval "$4"', "wine",
                             env_script, prefix, qt]
        self.prefix = prefix
        listing = subprocess.run(self._call_prefix + ["env -0"], check=True,
                                 stdout=subprocess.PIPE).stdout
        self.env = dict(entry.split("=", 1) for entry in
                        listing.decode().split("\0") if "=" in entry)
        self.loader = self.env["WINE"]

    def _script(self, command):
        try:
            subprocess.run(self._call_prefix + [command], check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, timeout=MUST_COME_WITHIN_S * 3)
        except (subprocess.TimeoutExpired, subprocess.CalledProcessError) as failure:
            raise CaseFailed("the wine environment: " + str(failure))

    def up(self):
        self._script("wine_up")

    def down(self):
        # Waits until the server has gone, so that the next start is a new one.
        self._script('wine_down; "$WINESERVER" -w')

    def _quiet(self, arguments):
        try:
            return subprocess.run([self.loader] + arguments, env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=MUST_COME_WITHIN_S).returncode
        except subprocess.TimeoutExpired:
            raise CaseFailed("wine did not end: " + " ".join(arguments))

    def name_ports(self, ports, folder):
        """Names each COM port after its Unix path, and no other (a case killed before its
        end may have left some); the wineserver is restarted, so that wine makes the ports
        while their paths exist."""
        registry_file = os.path.join(folder, "ports.reg")
        with open(registry_file, "w", newline="\r\n") as out:
            out.write("Windows Registry Editor Version 5.00\n\n")
            out.write("[-HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n\n")
            out.write("[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n")
            for name, path in ports.items():
                out.write('"%s"="%s"\n' % (name, path))
        self._remove_dangling_devices()
        self.up()
        importing = ["reg", "import", windows_path(registry_file)]
        if self._quiet(importing) != 0:
            # Seen once in CI, right after the case before had ended its server: the import
            # failed at once. It replaces the whole key, so it is made again on a new server.
            self.down()
            self.up()
            if self._quiet(importing) != 0:
                raise CaseFailed("wine's reg could not import " + registry_file)
        self.down()
        self._remove_dangling_devices()
        self.up()

    def forget_ports(self):
        """Removes every COM port's name from the registry and the prefix, so that no run
        leaves one behind."""
        self.up()
        self._quiet(["reg", "delete", self.PORTS_KEY, "/f"])
        self.down()
        self._remove_dangling_devices()

    def _remove_dangling_devices(self):
        """The device links that wine made for ports whose paths are gone."""
        devices = os.path.join(self.prefix, "dosdevices")
        if not os.path.isdir(devices):
            return
        for name in os.listdir(devices):
            device = os.path.join(devices, name)
            if name.startswith("com") and os.path.islink(device) and not os.path.exists(device):
                os.unlink(device)

    def run(self, arguments):
        """Runs a wine program to its end; returns its exit status and standard output."""
        try:
            done = subprocess.run([self.loader] + arguments, env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=MUST_COME_WITHIN_S)
        except subprocess.TimeoutExpired:
            raise CaseFailed("wine did not end: " + " ".join(arguments))
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def start(self, arguments):
        return subprocess.Popen([self.loader] + arguments, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=end_with_this_script)


class Bench:
    """One case's units, wine ports, firmware files and checks; ends everything on exit."""

    def __init__(self, args):
        self.args = args
        self.folder = args.work
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.wine = Wine(args.wine_env, args.prefix, args.qt)
        self.units = {}
        self.ports_named = False
        self.adapters_entered = False
        self.programs = []
        self.failures = []
        self.contents = []
        self.file_paths = []
        files = os.path.join(self.folder, "firmware files")  # a space in a Windows path
        os.makedirs(files)
        self.files_folder = files
        for index, (_, name, _, size) in enumerate(FILES):
            data = bytes((i * (index + 5) + (i >> 8) + index * 31) & 0xFF for i in range(size))
            path = os.path.join(files, name)
            with open(path, "wb") as out:
                out.write(data)
            self.contents.append(data)
            self.file_paths.append(path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.wine.down()  # ends every program still running in the prefix
        finally:
            for program in self.programs:
                if program.poll() is None:
                    program.kill()
                program.wait()
            for unit in self.units.values():
                unit.stop()
        if self.adapters_entered:
            self.wine.up()
            self.wine.run(["reg", "delete", FtdiAdapters.BUS_KEY, "/f"])
        if self.ports_named:
            self.wine.forget_ports()
        return False

    def add_units(self, ports_and_options):
        """Starts a unit for every COM port name, then names the ports in wine."""
        for port, options in ports_and_options.items():
            self.units[port] = SimulatedUnit(self.args.unit_sim, self.folder, port, options)
        self.ports_named = True  # from here on, forgotten at the end
        self.wine.name_ports({port: unit.link for port, unit in self.units.items()}, self.folder)

    def start(self, arguments):
        program = self.wine.start(arguments)
        self.programs.append(program)
        return program

    def expect(self, holds, what):
        if not holds:
            self.failures.append(what)
            print("FAILED: " + what, flush=True)

    def expect_images_exact(self, port, commands=None):
        unit = self.units[port]
        expected = flashed_images(self.contents)
        for (command, name, _, _), image in zip(FILES, expected):
            if commands is None or command in commands:
                self.expect(unit.image(command) == image,
                            "%s: %s is the file byte for byte" % (port, name))


class FlashRun:
    """firmware-flash.exe under wine with --json: its events as they come, and its end."""

    def __init__(self, bench, ports, extra=(), wait_s=SILENCE_LIMIT_S):
        arguments = [bench.args.flash, "--json", "--wait", str(wait_s)]
        for port in ports:
            arguments += ["--port", port]
        for (_, _, option, _), path in zip(FILES, bench.file_paths):
            arguments += [option, windows_path(path)]
        self.process = bench.start(arguments + list(extra))
        self.output = Lines(self.process.stdout, echo_prefix="[firmware-flash] ")
        self.errors = Lines(self.process.stderr, echo_prefix="[firmware-flash stderr] ")

    def events(self):
        return [json.loads(line) for line in self.output.snapshot() if line.startswith("{")]

    def finish(self):
        try:
            code = self.process.wait(MUST_COME_WITHIN_S * 2)
        except subprocess.TimeoutExpired:
            raise CaseFailed("firmware-flash.exe did not end")
        self.output.wait_for_end()
        self.errors.wait_for_end()
        return code

    def had(self, port, event, **fields):
        return any(e.get("port") == port and e.get("event") == event and
                   all(e.get(k) == v for k, v in fields.items()) for e in self.events())


FLASH_PORTS = ["COM5", "COM6", "COM11", "COM12"]


def flash_units(bench, faults):
    """Four units, each on its own COM port, with the given faults by port; runs
    firmware-flash.exe on all four with every file and --reboot, to its end. Every port
    whose unit is still there has been closed by then (a vanished unit sees no closing)."""
    bench.add_units({port: faults.get(port, []) for port in FLASH_PORTS})
    run = FlashRun(bench, FLASH_PORTS, ["--reboot"])
    code = run.finish()
    for port in FLASH_PORTS:
        if "--vanish-after" not in faults.get(port, []):
            bench.units[port].wait_until_port_closed()
    return run, code


def expect_unit_done(bench, run, port):
    bench.expect_images_exact(port)
    bench.expect(run.had(port, "done"), port + ": done")
    bench.expect(bench.units[port].count(kind="reboot") == 1, port + ": rebooted once")


def case_flash_four_units(bench):
    run, code = flash_units(bench, {})
    bench.expect(code == 0, "exit status 0, was %d" % code)
    for port in FLASH_PORTS:
        expect_unit_done(bench, run, port)
        bench.expect(bench.units[port].count(kind="line", baud=460800, data_bits=8,
                                             parity="none", stop_bits=2, flow="none") >= 1,
                     port + ": the loader's line")


def case_flash_wrong_checksum(bench):
    faulty = "COM6"
    run, code = flash_units(bench, {faulty: ["--wrong-checksum", "A5:2"]})
    bench.expect(code == 1, "exit status 1, was %d" % code)
    bench.expect(run.had(faulty, "file-failed", file="firmware.pr"),
                 faulty + ": firmware.pr failed")
    bench.expect(bench.units[faulty].count(kind="reboot") == 0,
                 faulty + ": no reboot after a failed file")
    bench.expect_images_exact(faulty, commands={0xA4, 0xA6, 0xA7})
    for name in ["firmware.rs", "firmware.bk"]:
        bench.expect(run.had(faulty, "file-written", file=name),
                     faulty + ": the next files follow: " + name)
    for port in FLASH_PORTS:
        if port != faulty:
            expect_unit_done(bench, run, port)


def case_flash_vanished_unit(bench):
    faulty = "COM11"
    run, code = flash_units(bench, {faulty: ["--vanish-after", "A4:3"]})
    bench.expect(code == 1, "exit status 1, was %d" % code)
    bench.expect(bench.units[faulty].count(kind="vanished", text="after block 3") == 1, faulty + ": vanished")
    # The lost port itself ends the unit, not the silence limit.
    bench.expect(any(e.get("port") == faulty and e.get("event") == "failed" and
                     e.get("reason", "").startswith("the port was lost") for e in run.events()),
                 faulty + ": failed as the port was lost")
    bench.expect(not run.had(faulty, "done"), faulty + ": not done")
    for port in FLASH_PORTS:
        if port != faulty:
            expect_unit_done(bench, run, port)


def case_flash_interrupted(bench):
    # No unit acknowledges the second block of os.pr: all four wait there until interrupted.
    bench.add_units({port: ["--no-ack-after", "A4:2"] for port in FLASH_PORTS})
    run = FlashRun(bench, FLASH_PORTS, ["--reboot"])
    for port in FLASH_PORTS:
        bench.units[port].transcript.wait_for(
            lambda seen: seen.count(kind="fault", fault="no_ack_after") >= 1,
            port + ": the block left without acknowledgement")
    # Wine turns SIGINT into the console's Ctrl-C event for the program.
    run.process.send_signal(signal.SIGINT)
    code = run.finish()
    bench.expect(code == 130, "exit status 130 after Ctrl-C, was %d" % code)
    for port in FLASH_PORTS:
        bench.units[port].wait_until_port_closed()
        bench.expect(run.had(port, "failed", reason="interrupted"), port + ": interrupted")
        bench.expect(bench.units[port].count(kind="reboot") == 0, port + ": no reboot")


def run_window_tests(bench, test, arguments):
    process = bench.start([bench.args.window_tests, "--gtest_filter=" + test] + arguments)
    output = Lines(process.stdout, echo_prefix="[window] ")
    errors = Lines(process.stderr, echo_prefix="[window stderr] ")
    try:
        code = process.wait(MUST_COME_WITHIN_S * 2)
    except subprocess.TimeoutExpired:
        raise CaseFailed("the window's test program did not end")
    output.wait_for_end()
    errors.wait_for_end()
    bench.expect(code == 0, "%s passed under wine (exit status %d)" % (test, code))
    bench.expect(any("[  PASSED  ] 1 test" in line for line in output.snapshot()),
                 test + " ran")


def case_window_flashes(bench):
    port = "COM7"
    bench.add_units({port: []})
    run_window_tests(bench, "WineWindow.ConnectsWritesTheFourFilesAndReboots",
                     ["--port", port, "--files", windows_path(bench.files_folder),
                      "--unit-out", windows_path(bench.units[port].out)])
    bench.units[port].wait_until_port_closed()
    bench.expect_images_exact(port)
    bench.expect(bench.units[port].count(kind="boot_reply", ok=True) == 1,
                 port + ": the announcement answered")
    bench.expect(bench.units[port].count(kind="reboot") == 1, port + ": rebooted")


def case_window_latency_timer(bench):
    port, elsewhere = "COM7", "COM9"
    bench.add_units({port: []})
    adapters = FtdiAdapters(bench)
    adapters.add(port, FtdiAdapters.DRIVER_DEFAULT_MS)
    adapters.add(elsewhere, FtdiAdapters.DRIVER_DEFAULT_MS)
    run_window_tests(bench, "WineWindow.DisconnectPutsTheAdaptersLatencyTimerBack",
                     ["--port", port])
    bench.units[port].wait_until_port_closed()
    adapters.expect(port, FtdiAdapters.DRIVER_DEFAULT_MS, "after Disconnect")
    adapters.expect(elsewhere, FtdiAdapters.DRIVER_DEFAULT_MS, "after Disconnect")


def case_window_port_list(bench):
    # Named out of order, and COM10 before COM2 as plain text: the list must go by number.
    ports = ["COM10", "COM3", "COM2"]
    bench.add_units({port: [] for port in ports})
    run_window_tests(bench, "WineWindow.ListsTheComPortsByNumberAndStartsOnCom3",
                     ["--expect-ports", ",".join(ports)])


class FtdiAdapters:
    """FTDI adapters' entries in the prefix's registry, as their driver makes them: one
    Device Parameters key per adapter with its PortName and LatencyTimer."""

    BUS_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS"
    DRIVER_DEFAULT_MS = 16

    def __init__(self, bench):
        self.bench = bench
        self.keys = {}

    def add(self, port, latency_ms):
        key = "%s\\VID_0403+PID_6001+E2E%s\\0000\\Device Parameters" % (self.BUS_KEY, port)
        self.bench.adapters_entered = True  # from here on, removed at the end
        for value in (["/v", "PortName", "/t", "REG_SZ", "/d", port],
                      ["/v", "LatencyTimer", "/t", "REG_DWORD", "/d", str(latency_ms)]):
            code, _ = self.bench.wine.run(["reg", "add", key] + value + ["/f"])
            if code != 0:
                raise CaseFailed("wine's reg could not add " + key)
        self.keys[port] = key

    def latency(self, port):
        """The adapter's LatencyTimer as another program reads it now; None when missing."""
        _, output = self.bench.wine.run(["reg", "query", self.keys[port], "/v", "LatencyTimer"])
        found = re.search(r"LatencyTimer\s+REG_DWORD\s+0x([0-9a-fA-F]+)", output)
        return int(found.group(1), 16) if found else None

    def expect(self, port, latency_ms, when):
        found = self.latency(port)
        self.bench.expect(found == latency_ms, "%s: LatencyTimer %s %s, was %s" %
                          (port, latency_ms, when, found))
        print("%s: LatencyTimer %s %s" % (port, found, when), flush=True)


def listed_ports(bench):
    """firmware-flash.exe --list-ports --json, run beside whatever runs: port by name."""
    code, output = bench.wine.run([bench.args.flash, "--list-ports", "--json"])
    bench.expect(code == 0, "--list-ports: exit status 0, was %d" % code)
    ports = {}
    for line in output.splitlines():
        if line.startswith("{"):
            port = json.loads(line)
            ports[port["port"]] = port
    return ports


def case_flash_latency_timer(bench, ending):
    """COM5's unit is on an FTDI adapter at the driver's 16 ms and waits, port open, until it
    is told to announce itself; COM6 has no adapter entry and is flashed meanwhile; COM9's
    adapter is plugged in elsewhere. The run ends as `ending` says."""
    adapter, plain, elsewhere = "COM5", "COM6", "COM9"
    bench.add_units({adapter: ["--manual"], plain: []})
    adapters = FtdiAdapters(bench)
    adapters.add(adapter, FtdiAdapters.DRIVER_DEFAULT_MS)
    adapters.add(elsewhere, FtdiAdapters.DRIVER_DEFAULT_MS)
    adapters.expect(adapter, FtdiAdapters.DRIVER_DEFAULT_MS, "before the run")

    # COM5's unit stays silent while the checks below run, each a wine process of its own,
    # which on a loaded machine takes longer than a silence may last elsewhere.
    run = FlashRun(bench, [adapter, plain], ["--reboot"], wait_s=MUST_COME_WITHIN_S * 5)
    unit = bench.units[adapter]
    unit.transcript.wait_for(lambda seen: seen.count(kind="opened") >= 1,
                             adapter + "'s port to be opened")
    run.output.wait_for(lambda lines: run.had(plain, "done"), plain + " to be done")
    adapters.expect(adapter, 1, "while the port is open")
    adapters.expect(elsewhere, FtdiAdapters.DRIVER_DEFAULT_MS, "while another port is open")
    listed = listed_ports(bench)
    bench.expect(listed.get(adapter, {}).get("latency") == 1,
                 "--list-ports shows %s's timer at 1: %s" % (adapter, listed.get(adapter)))
    bench.expect(plain in listed and "latency" not in listed[plain],
                 "--list-ports shows %s without a timer: %s" % (plain, listed.get(plain)))

    if ending == "done":
        unit.process.stdin.write(b"a\n")
        unit.process.stdin.flush()
        expected_code = 0
    elif ending == "interrupted":
        run.process.send_signal(signal.SIGINT)
        expected_code = 130
    else:
        unit.process.stdin.write(b"v\n")
        unit.process.stdin.flush()
        expected_code = 1
    code = run.finish()
    bench.expect(code == expected_code, "exit status %d, was %d" % (expected_code, code))
    if ending != "vanished":
        unit.wait_until_port_closed()
    bench.expect(not run.had(adapter, "latency-timer-kept"), "no warning: the key was written")
    adapters.expect(adapter, FtdiAdapters.DRIVER_DEFAULT_MS, "after the run (%s)" % ending)
    adapters.expect(elsewhere, FtdiAdapters.DRIVER_DEFAULT_MS, "after the run (%s)" % ending)
    if ending == "done":
        expect_unit_done(bench, run, adapter)
        bench.expect(listed_ports(bench).get(adapter, {}).get("latency") ==
                     FtdiAdapters.DRIVER_DEFAULT_MS, "--list-ports shows 16 after the run")
    expect_unit_done(bench, run, plain)


CASES = {
    "flash-latency-timer-done": lambda bench: case_flash_latency_timer(bench, "done"),
    "flash-latency-timer-interrupted": lambda bench: case_flash_latency_timer(bench, "interrupted"),
    "flash-latency-timer-vanished": lambda bench: case_flash_latency_timer(bench, "vanished"),
    "flash-four-units": case_flash_four_units,
    "flash-wrong-checksum": case_flash_wrong_checksum,
    "flash-vanished-unit": case_flash_vanished_unit,
    "flash-interrupted": case_flash_interrupted,
    "window-flashes": case_window_flashes,
    "window-port-list": case_window_port_list,
    "window-latency-timer": case_window_latency_timer,
}


def main():
    if sys.argv[1:] == ["--list-cases"]:
        # The build makes a test of each (tests/wine-e2e/CMakeLists.txt).
        print("\n".join(CASES))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--unit-sim", required=True, help="the Linux unit-sim program")
    parser.add_argument("--wine-env", required=True, help="the build's wine environment script")
    parser.add_argument("--prefix", required=True, help="the wine prefix for these cases")
    parser.add_argument("--qt", required=True, help="the Windows Qt (its DLLs and plugins)")
    parser.add_argument("--work", required=True, help="a folder of the case's own")
    parser.add_argument("--flash", help="firmware-flash.exe")
    parser.add_argument("--window-tests", help="the window's test program for wine")
    args = parser.parse_args()

    def stop(signum, _frame):
        raise Stopped("stopped by signal %d" % signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        with Bench(args) as bench:
            CASES[args.case](bench)
    except (CaseFailed, Stopped) as failure:
        print("FAILED: " + str(failure), flush=True)
        return 1
    if bench.failures:
        print("%d check(s) failed" % len(bench.failures), flush=True)
        return 1
    print("passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
