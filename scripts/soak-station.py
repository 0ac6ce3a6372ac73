#!/usr/bin/env python3
"""A shift on a line: many units over several stations, with faults, and the line's database.

Starts a PostgreSQL server of its own (Debian's server programs, a cluster in a temporary
folder, a free local port; as root it runs as nobody), one simulated unit per station
(unit-sim with its seeded fault mix: each announcement is a new unit that draws a fault or
none) and firmware-flash as a station on every unit's port with --log and --database. When
a share of the units is through, the server is stopped, and started again some units later.
Then the simulated units' records, the station's log and the database are compared:

- every unit the simulated units played is in the log exactly once and in the database
  exactly once, and neither holds a unit that did not happen;
- "done" exactly where the unit received every file byte for byte and the reboot request,
  "failed" everywhere else, with a reason that names the fault's kind; every SHA-256 is that
  of the bytes sent;
- the station's resident memory, open handles and threads, sampled every 50 units, stay flat.

It prints a summary table and exits non-zero on any difference. Every wait is for an event
that must come (a log line, the end of a process), with a deadline only as a safety net;
nothing assumes a machine's speed: the outage is placed by units, not by seconds.

    soak-station.py --build DIR [--units N] [--stations S] [--seed N] [--work DIR]
                    [--windows DIR]

With --windows, firmware-flash.exe of that Windows build runs under wine in a prefix of the
run's own, each station on a wine COM port named after its unit's link; the units, the server
and the comparison stay on the Linux side.
"""

import argparse
import hashlib
import json
import os
import pwd
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# The wine end-to-end harness: how a unit's images are made up, the wine prefix with its COM
# ports, and the end of every child with this script.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "wine-e2e"))
import wine_e2e  # noqa: E402

BLOCK_SIZE = 256
SAMPLE_EVERY_UNITS = 50
SILENCE_LIMIT_S = 2      # firmware-flash --wait: the silent units' faults end after it
SAFETY_NET_S = 3600      # only ends a hung run
OUTAGE_FROM = 0.40       # the server stops when this share of the units is through
OUTAGE_UNTIL = 0.55      # and starts again here
# Flat: what the station may hold more after the thousandth unit than after the first
# samples. Memory: the allocator's arenas settle in the first units; a leak of a unit's
# images (some kB) or rows would pass this within a few hundred units.
RSS_GROWTH_LIMIT_KIB = 4096
HANDLE_GROWTH_LIMIT = 2  # a database connection made again after the outage
THREAD_GROWTH_LIMIT = 1

# Small images: the four files in flashing order, each ending in a short block.
FILES = [
    (0xA4, "os.pr", "--os-pr", BLOCK_SIZE * 6 + 100),
    (0xA5, "firmware.pr", "--firmware-pr", BLOCK_SIZE * 3 + 1),
    (0xA6, "firmware.rs", "--firmware-rs", BLOCK_SIZE * 2),
    (0xA7, "firmware.bk", "--firmware-bk", BLOCK_SIZE * 4 + 255),
]

# What the station's reason for a failed unit must name, per fault the unit played; a fault
# missing here must end in "done".
REASON_OF_FAULT = {
    "wrong_checksum_always": "checksum",
    "vanish_and_come_back": "port was lost",
    "silence": "no acknowledgement",
    # The restarted unit's announcement comes while the station awaits a reply, which takes
    # it for noise; the unit, in its boot mode again, answers nothing but the boot-mode
    # reply, so the unit in hand fails at the silence limit (a stray A9 in noise before the
    # announcement makes it a wrong checksum first, and the file's new start goes unanswered).
    "restart": ("no acknowledgement", "no answer to the start"),
}
FAULTS_ENDING_DONE = {"none", "wrong_checksum_once", "noise_before_announcement", "half_rate"}


class SoakFailed(Exception):
    pass


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Postgres:
    """A server of the run's own, with the line's database, the schema and a station role."""

    ROLE = "station"
    PASSWORD = "pass-of-the-soak"
    DATABASE = "line"

    def __init__(self, folder, schema, programs="/usr/lib/postgresql/15/bin"):
        self.folder = folder
        self.data = os.path.join(folder, "data")
        self.programs = programs
        self.schema = schema
        self.port = free_port()
        self.as_nobody = os.geteuid() == 0
        self.running = False

    def _run(self, program, *arguments):
        command = [os.path.join(self.programs, program), *arguments]
        if self.as_nobody:
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                       "--"] + command
        done = subprocess.run(command, cwd=self.folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=300)
        if done.returncode != 0:
            raise SoakFailed("%s failed: %s" % (program, done.stdout.decode(errors="replace")))

    def create(self):
        if self.as_nobody:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
        self._run("initdb", "--pgdata", self.data, "--username=admin", "--auth=trust",
                  "--encoding=UTF8", "--no-sync", "--no-instructions")
        with open(os.path.join(self.data, "pg_hba.conf"), "w") as hba:
            hba.write("host all station 127.0.0.1/32 scram-sha-256\n"
                      "host all all 127.0.0.1/32 trust\n")
        with open(os.path.join(self.data, "postgresql.conf"), "a") as settings:
            settings.write("listen_addresses = '127.0.0.1'\nunix_socket_directories = ''\n"
                           "fsync = off\n")
        self.start()
        self.sql("CREATE DATABASE %s" % self.DATABASE, database="postgres")
        self.sql("CREATE ROLE %s LOGIN PASSWORD '%s'" % (self.ROLE, self.PASSWORD),
                 database="postgres")
        with open(self.schema) as schema:
            self.sql(schema.read())
        self.sql("GRANT INSERT, SELECT (id) ON units TO %s" % self.ROLE)

    def start(self):
        self._run("pg_ctl", "--pgdata", self.data, "--log",
                  os.path.join(self.folder, "server.log"), "--wait", "--timeout=120", "-o",
                  "-p %d" % self.port, "start")
        self.running = True

    def stop(self):
        self._run("pg_ctl", "--pgdata", self.data, "--mode=fast", "--wait", "stop")
        self.running = False

    def sql(self, text, database=DATABASE):
        done = subprocess.run(
            ["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
             str(self.port), "-U", "admin", "-d", database, "-c", text],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        if done.returncode != 0:
            raise SoakFailed("psql: " + done.stderr.decode(errors="replace"))
        return [line for line in done.stdout.decode().splitlines() if line]

    def station_conninfo(self, host="127.0.0.1"):
        return "host=%s port=%d user=%s dbname=%s" % (host, self.port, self.ROLE, self.DATABASE)


class Station:
    """The simulated unit at one station's port: a unit-sim process with its fault mix."""

    def __init__(self, program, folder, number, seed):
        self.number = number
        self.link = os.path.join(folder, "station-%d" % number)
        self.out = os.path.join(folder, "unit-%d" % number)
        os.makedirs(self.out)
        self.reports = open(os.path.join(folder, "unit-%d.log" % number), "wb")
        self.process = subprocess.Popen(
            [program, "--link", self.link, "--out", self.out, "--announce-delay", "20", "--pace",
             "--fault-mix", str(seed)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.reports,
            preexec_fn=wine_e2e.end_with_this_script)
        # The first line is the port's path: the link is there from then on.
        if not self.process.stdout.readline():
            raise SoakFailed("unit-sim of station %d ended at its start" % number)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(60)
        self.reports.close()

    def records(self):
        """The units this station's simulated unit played, in order."""
        path = os.path.join(self.out, "units.jsonl")
        with open(path) as lines:
            return [json.loads(line) for line in lines if line.strip()]


def process_sample(pid):
    """Resident memory (KiB), open handles and threads of a Linux process."""
    with open("/proc/%d/status" % pid) as status:
        fields = dict(line.split(":", 1) for line in status if ":" in line)
    return {
        "rss_kib": int(fields["VmRSS"].split()[0]),
        "threads": int(fields["Threads"]),
        "handles": len(os.listdir("/proc/%d/fd" % pid)),
    }


def log_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as lines:
        return [json.loads(line) for line in lines if line.strip()]


def count_lines(path):
    try:
        with open(path, "rb") as log:
            return log.read().count(b"\n")
    except FileNotFoundError:
        return 0


class WineStations:
    """The wine prefix of the run, with a COM port for each station's unit (the wine end-to-end
    harness's way of naming them)."""

    FIRST_PORT = 5

    def __init__(self, arguments, work):
        self.wine = wine_e2e.Wine(arguments.wine_env, os.path.join(arguments.windows,
                                                                   "soak-prefix"), arguments.qt)
        self.work = work
        self.named = False

    def name_ports(self, stations):
        ports = {"COM%d" % (self.FIRST_PORT + i): station.link
                 for i, station in enumerate(stations)}
        self.named = True
        self.wine.name_ports(ports, self.work)
        return list(ports)

    def end(self):
        try:
            self.wine.down()
        finally:
            if self.named:
                self.wine.forget_ports()


def run_shift(arguments, work):
    rng = random.Random(arguments.seed)
    contents = [bytes(rng.getrandbits(8) for _ in range(size)) for _, _, _, size in FILES]
    paths = []
    for (_, name, _, _), data in zip(FILES, contents):
        path = os.path.join(work, name)
        with open(path, "wb") as file:
            file.write(data)
        paths.append(path)
    sent_sha = {name: hashlib.sha256(data).hexdigest()
                for (_, name, _, _), data in zip(FILES, contents)}
    image_sha = {"%02X" % command: hashlib.sha256(image).hexdigest()
                 for (command, _, _, _), image in zip(FILES, wine_e2e.flashed_images(contents))}

    server_folder = tempfile.mkdtemp(prefix="soak-pg-", dir=work)
    server = Postgres(server_folder, arguments.schema)
    server.create()
    stations = []
    flash = None
    wine = None
    summary = {"outage_units": None, "samples": []}
    try:
        per_station = -(-arguments.units // arguments.stations)  # rounded up
        for number in range(1, arguments.stations + 1):
            stations.append(Station(arguments.unit_sim, work, number,
                                    arguments.seed * 100 + number))
        log = os.path.join(work, "units.jsonl")
        ports = [station.link for station in stations]
        name = lambda path: path  # noqa: E731
        program = [arguments.flash]
        environment = dict(os.environ)
        if arguments.windows:
            wine = WineStations(arguments, work)
            ports = wine.name_ports(stations)
            name = wine_e2e.windows_path
            program = [wine.wine.loader, arguments.flash]
            environment = dict(wine.wine.env)
        environment["PGPASSWORD"] = Postgres.PASSWORD
        command = program + [
            "--station", "--count", str(per_station), "--link", "bluetooth", "--reboot",
            "--wait", str(SILENCE_LIMIT_S), "--retries", "1", "--log", name(log), "--database",
            server.station_conninfo(), "--json"]
        for port in ports:
            command += ["--port", port]
        for (_, _, option, _), path in zip(FILES, paths):
            command += [option, name(path)]
        events_path = os.path.join(work, "events.jsonl")
        with open(events_path, "wb") as events, open(os.path.join(work, "flash.err"), "wb") as err:
            started = time.monotonic()
            flash = subprocess.Popen(command, stdout=events, stderr=err, env=environment,
                                     preexec_fn=wine_e2e.end_with_this_script)
            total = per_station * arguments.stations
            next_sample = 1  # the first unit's end, then every SAMPLE_EVERY_UNITS
            outage = None
            while flash.poll() is None:
                done = count_lines(log)
                if done >= next_sample:
                    try:
                        sample = process_sample(flash.pid)
                        sample["units"] = done
                        summary["samples"].append(sample)
                    except (FileNotFoundError, ProcessLookupError, KeyError):
                        pass  # the station is ending: a zombie has no memory to tell
                    next_sample = (done // SAMPLE_EVERY_UNITS + 1) * SAMPLE_EVERY_UNITS
                if outage is None and done >= total * OUTAGE_FROM:
                    server.stop()
                    outage = {"from_units": done, "from": time.time()}
                if outage is not None and "until" not in outage and done >= total * OUTAGE_UNTIL:
                    server.start()
                    outage.update(until_units=done, until=time.time())
                if time.monotonic() - started > SAFETY_NET_S:
                    raise SoakFailed("the station did not end within %d s" % SAFETY_NET_S)
                time.sleep(0.1)  # a look at the log's length; the events come meanwhile
            summary["seconds"] = time.monotonic() - started
            summary["exit"] = flash.returncode
            if outage is not None and "until" not in outage:
                server.start()
                outage.update(until_units=count_lines(log), until=time.time())
            summary["outage"] = outage
    except BaseException:
        if server.running:
            server.stop()
        raise
    finally:
        if flash is not None and flash.poll() is None:
            flash.kill()
        if wine is not None:
            wine.end()
        for station in stations:
            station.stop()

    rows = [json.loads(line) for line in server.sql(
        "SELECT json_build_object('id', id, 'host', host, 'port', port, 'station', station,"
        " 'sequence', sequence, 'result', result, 'reason', reason, 'files', files,"
        " 'ended', ended, 'received', received) FROM units")]
    server.stop()
    shutil.rmtree(server_folder, ignore_errors=True)
    events = log_lines(os.path.join(work, "events.jsonl"))
    return compare(stations, log_lines(os.path.join(work, "units.jsonl")), rows, events,
                   summary, sent_sha, image_sha)


def compare(stations, lines, rows, events, summary, sent_sha, image_sha):
    differences = []
    faults = {}
    results = {}

    def differ(text):
        if len(differences) < 200:
            differences.append(text)

    ids = [line.get("id") for line in lines]
    if len(set(ids)) != len(ids):
        differ("the log holds an id twice")
    row_ids = [row["id"] for row in rows]
    if len(set(row_ids)) != len(row_ids):
        differ("the database holds an id twice")
    if set(row_ids) != set(ids):
        differ("log and database differ: %d ids only in the log, %d only in the database" %
               (len(set(ids) - set(row_ids)), len(set(row_ids) - set(ids))))
    rows_by_id = {row["id"]: row for row in rows}

    for station in stations:
        records = station.records()
        own = sorted((line for line in lines if line.get("station") == station.number),
                     key=lambda line: line["sequence"])
        sequences = [line["sequence"] for line in own]
        if sequences != list(range(1, len(own) + 1)):
            differ("station %d: the log's sequences are not 1..%d once each" %
                   (station.number, len(own)))
        # A unit whose announcement the station never answered was not taken: only the last
        # of a station may be so, after the station's count was reached.
        if records and not records[-1].get("boot_reply", False):
            summary["not_taken"] = summary.get("not_taken", 0) + 1
            records = records[:-1]
        if len(records) != len(own):
            differ("station %d: the unit played %d units, the log holds %d" %
                   (station.number, len(records), len(own)))
        for record, line in zip(records, own):
            unit = "station %d #%d" % (station.number, line["sequence"])
            fault = record.get("fault", "none") if record.get("played") else "none"
            faults[fault] = faults.get(fault, 0) + 1
            results[line["result"]] = results.get(line["result"], 0) + 1
            received = {file["command"]: file for file in record.get("files", [])}
            complete = all(received.get(command, {}).get("sha256") == sha and
                           received[command].get("complete")
                           for command, sha in image_sha.items())
            should_be_done = complete and record.get("reboot", False)
            if should_be_done != (line["result"] == "done"):
                differ("%s: the unit played %s, received %s, reboot %s; the log says %s (%s)" %
                       (unit, fault, "every image" if complete else "not every image",
                        record.get("reboot"), line["result"], line.get("reason", "")))
            if line["result"] != "done":
                named = REASON_OF_FAULT.get(fault)
                if isinstance(named, str):
                    named = (named,)
                if named is not None and not any(n in line.get("reason", "") for n in named):
                    differ("%s: the fault %s, but the reason says: %s" %
                           (unit, fault, line.get("reason")))
            elif fault not in FAULTS_ENDING_DONE:
                differ("%s: done although the unit played %s" % (unit, fault))
            for file in line.get("files", []):
                if file.get("sha256") != sent_sha.get(file.get("name")):
                    differ("%s: %s's SHA-256 is not that of the bytes sent" % (unit, file["name"]))
            row = rows_by_id.get(line.get("id"))
            if row is not None:
                for key in ("station", "sequence", "result", "port", "host"):
                    if row.get(key) != line.get(key):
                        differ("%s: the database's %s is %r, the log's %r" %
                               (unit, key, row.get(key), line.get(key)))

    samples = summary["samples"]
    flat = {}
    if len(samples) >= 3:
        # From the second sample on: the first is taken before the first units settled in.
        base = samples[1]
        last = samples[-1]
        flat = {
            "rss_kib": last["rss_kib"] - min(s["rss_kib"] for s in samples[1:]),
            "handles": last["handles"] - base["handles"],
            "threads": last["threads"] - base["threads"],
        }
        if flat["rss_kib"] > RSS_GROWTH_LIMIT_KIB:
            differ("resident memory grew by %d KiB" % flat["rss_kib"])
        if flat["handles"] > HANDLE_GROWTH_LIMIT:
            differ("open handles grew by %d" % flat["handles"])
        if flat["threads"] > THREAD_GROWTH_LIMIT:
            differ("threads grew by %d" % flat["threads"])

    outage = summary.get("outage") or {}
    late = [row for row in rows
            if outage and outage["from"] <= epoch(row["ended"]) <= outage.get("until", 0)]
    report(lines, faults, results, summary, outage, late, events, differences)
    return differences


def epoch(timestamp):
    """Seconds since the epoch of PostgreSQL's JSON timestamp (2026-12-12T17:12:15.075+00:00)."""
    from datetime import datetime
    return datetime.fromisoformat(timestamp).timestamp()


def report(lines, faults, results, summary, outage, late, events, differences):
    samples = summary["samples"]
    seconds = summary.get("seconds", 0)
    unreachable = sum(1 for event in events if event.get("event") == "database-unreachable")
    back = sum(1 for event in events if event.get("event") == "database-back")
    print()
    print("| soak | |")
    print("|---|---|")
    print("| units (log lines) | %d |" % len(lines))
    for fault, count in sorted(faults.items()):
        print("| fault %s | %d |" % (fault, count))
    for result, count in sorted(results.items()):
        print("| result %s | %d |" % (result, count))
    print("| time | %.0f s, %.2f s a unit over all stations |" %
          (seconds, seconds / max(1, len(lines))))
    if samples:
        first, last = samples[0], samples[-1]
        print("| resident memory, first / last sample | %d / %d KiB |" %
              (first["rss_kib"], last["rss_kib"]))
        print("| open handles, first / last | %d / %d |" % (first["handles"], last["handles"]))
        print("| threads, first / last | %d / %d |" % (first["threads"], last["threads"]))
        print("| samples (every %d units) | %d |" % (SAMPLE_EVERY_UNITS, len(samples)))
        print("| resident memory at each sample, KiB | %s |" %
              " ".join(str(sample["rss_kib"]) for sample in samples))
    if outage:
        print("| server down | from unit %d to unit %d (%.1f s) |" %
              (outage["from_units"], outage.get("until_units", -1),
               outage.get("until", 0) - outage["from"]))
        print("| rows of units ended while it was down (sent late) | %d |" % len(late))
        print("| station said unreachable / back | %d / %d |" % (unreachable, back))
    print("| units announced after the station's count (not taken) | %d |" %
          summary.get("not_taken", 0))
    print("| exit status of firmware-flash | %s |" % summary.get("exit"))
    print("| differences | %d |" % len(differences))
    for difference in differences:
        print("DIFFERENCE: " + difference)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--units", type=int, default=1000)
    parser.add_argument("--stations", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--work", help="keep the run's files here (default: a temporary folder)")
    parser.add_argument("--schema", default=os.path.join(here, "..", "sql", "units.sql"))
    parser.add_argument("--windows", help="a Windows build: its firmware-flash.exe under wine")
    arguments = parser.parse_args()
    arguments.unit_sim = os.path.join(arguments.build, "tools", "unit-sim", "unit-sim")
    arguments.flash = os.path.join(arguments.build, "src", "flash", "firmware-flash")
    if arguments.windows:
        arguments.flash = os.path.join(arguments.windows, "src", "flash", "firmware-flash.exe")
        arguments.qt = os.path.join(arguments.windows, "qt-6.4.2-mingw64")
        arguments.wine_env = os.path.join(here, "wine-env.sh")
    for program in (arguments.unit_sim, arguments.flash):
        if not os.path.exists(program):
            sys.exit("soak: %s is missing; build first" % program)
    work = arguments.work or tempfile.mkdtemp(prefix="soak-station-")
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    print("soak: %d units over %d stations, seed %d, in %s" %
          (arguments.units, arguments.stations, arguments.seed, work), flush=True)
    try:
        differences = run_shift(arguments, work)
    except SoakFailed as failure:
        print("soak: " + str(failure), file=sys.stderr)
        return 1
    if differences:
        print("soak: %d differences; the run's files are in %s" % (len(differences), work))
        return 1
    if not arguments.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
