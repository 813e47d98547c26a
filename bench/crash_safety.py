#!/usr/bin/env python3
"""Crash safety of the shift booking: SIGKILL the booking station at random moments and check the
database after every restart. Run by hand, not in CI:

    bench/crash_safety.py [BUILD_DIR=build/default] [--trials 250] [--seed 1]

BUILD_DIR must hold the built booking_crash_driver, plant-simulator and blendstation-newdb. The
plant simulator runs for the whole run on the program folder's COM links; the driver (the console
in-process, booking shift after shift on a driven clock) is started, checked, let go, killed after a
random 0 to 250 ms, and started again. After every restart:

- bookings 1..N are in the file for some N, each wholly: the shift row of booking k holds the totals
  it was pressed with minus those of booking k-1, and every third booking has its day row;
- nothing else is: no shift row or day row beyond them;
- cunchu holds the totals of booking N and cunchu2 those of the last shift-3 booking;
- N never goes down (a booking, once committed, stays);
- the action log in blendstation.sqlite holds exactly N booking entries, entry k naming the date
  and the tonnes of booking k's shift row (a booking and its entry commit together or not at all),
  and blendstation-verify-log finds the whole chain holding.

A kill that left a hot rollback journal beside DB1.mdb was inside an open write transaction; their
count shows how many kills hit a booking half-way.
"""

import argparse
import json
import os
import pathlib
import random
import select
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

SHIFT_TABLES = ("banchan1", "banchan2", "banchan3")


def tenths(text: str) -> int:
    whole, _, frac = text.partition(".")
    return int(whole) * 10 + (int(frac) if frac else 0)


def read_attempts(folder: pathlib.Path) -> dict:
    attempts = {}
    log = folder / "attempts.log"
    if log.exists():
        for line in log.read_text().splitlines():
            k, day, *totals = line.split()
            attempts[int(k)] = (day, totals)  # the latest attempt of k is the one that may be in the file
    return attempts


def check_log(folder: pathlib.Path, station: pathlib.Path, rows: dict, attempts: dict, n: int) -> None:
    con = sqlite3.connect((folder / "blendstation.sqlite").resolve().as_uri() + "?mode=ro", uri=True)
    try:
        entries = con.execute("SELECT id, details FROM action_log WHERE action = 'shift_booked' ORDER BY id").fetchall()
    finally:
        con.close()
    if len(entries) != n:
        raise AssertionError(f"{len(entries)} booking entries in the action log for {n} bookings")
    for k, (entry, details) in enumerate(entries, 1):
        row = rows[SHIFT_TABLES[(k - 1) % 3]][(k - 1) // 3]
        booked = json.loads(details)
        if booked["date"] != row[0] or booked["shifts"][0]["tonnes"] != list(row[1:]):
            raise AssertionError(f"log entry {entry} of booking {k}: {details}, the shift row is {row}")
    verify = subprocess.run([station / "blendstation-verify-log", folder], capture_output=True, text=True)
    if verify.returncode != 0:
        raise AssertionError(f"blendstation-verify-log: {verify.returncode} {verify.stdout}{verify.stderr}")


def check(folder: pathlib.Path, attempts: dict, station: pathlib.Path) -> int:
    con = sqlite3.connect((folder / "DB1.mdb").resolve().as_uri() + "?mode=ro", uri=True)
    try:
        rows = {t: con.execute(f"SELECT * FROM {t} ORDER BY rowid").fetchall() for t in SHIFT_TABLES + ("yuebao",)}
        cunchu = con.execute("SELECT * FROM cunchu").fetchall()
        cunchu2 = con.execute("SELECT * FROM cunchu2").fetchall()
    finally:
        con.close()
    n = sum(len(rows[t]) for t in SHIFT_TABLES)

    def totals(k):
        return ["0"] * 4 if k == 0 else attempts[k][1]

    def expect_row(row, k, since, what):
        day = attempts[k][0]
        want = [(tenths(a) - tenths(b)) / 10 for a, b in zip(totals(k), totals(since))]
        if row[0] != day or list(row[1:]) != want:
            raise AssertionError(f"{what} of booking {k}: {row}, expected {day} {want}")

    if n > max(attempts, default=0):
        raise AssertionError(f"{n} bookings in the file, only {max(attempts, default=0)} attempted")
    for s, table in enumerate(SHIFT_TABLES):
        ks = list(range(s + 1, n + 1, 3))
        if len(rows[table]) != len(ks):
            raise AssertionError(f"{table}: {len(rows[table])} rows, expected {len(ks)} for {n} bookings")
        for row, k in zip(rows[table], ks):
            expect_row(row, k, k - 1, table)
    days = list(range(3, n + 1, 3))
    if len(rows["yuebao"]) != len(days):
        raise AssertionError(f"yuebao: {len(rows['yuebao'])} rows, expected {len(days)} for {n} bookings")
    for row, k in zip(rows["yuebao"], days):
        expect_row(row, k, k - 3, "yuebao")
    want_cunchu = [totals(n)] if n else [[0, 0, 0, 0]]
    last_day = days[-1] if days else 0
    want_cunchu2 = [totals(last_day)] if last_day else [[0, 0, 0, 0]]
    if [list(r) for r in cunchu] != want_cunchu:
        raise AssertionError(f"cunchu {cunchu}, expected {want_cunchu} (booking {n})")
    if [list(r) for r in cunchu2] != want_cunchu2:
        raise AssertionError(f"cunchu2 {cunchu2}, expected {want_cunchu2} (booking {last_day})")
    check_log(folder, station, rows, attempts, n)
    return n


def wait_line(proc: subprocess.Popen, timeout: float) -> str:
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        raise AssertionError("the driver did not start in time")
    return proc.stdout.readline().decode()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/default", type=pathlib.Path)
    parser.add_argument("--trials", type=int, default=250)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    build = args.build.resolve()
    driver = build / "bench" / "booking_crash_driver"
    station = build / "station"
    rng = random.Random(args.seed)

    with tempfile.TemporaryDirectory(prefix="crash-safety.") as tmp:
        folder = pathlib.Path(tmp)
        subprocess.run([station / "blendstation-newdb", folder / "DB1.mdb"], input=b"b1\nb2\nb3\nb4\n",
                       check=True, stdout=subprocess.DEVNULL)
        sim_log = open(folder / "simulator.log", "wb")
        simulator = subprocess.Popen(
            [station / "plant-simulator", "--program-folder", folder, "--running", "25,25,30,20",
             "--frame-log", folder / "frames.jsonl"],
            stdout=sim_log, stderr=subprocess.STDOUT, start_new_session=True)
        driver_log = open(folder / "driver.log", "wb")
        trials = hot = 0
        bookings = 0
        started = time.monotonic()
        try:
            for _ in range(100):
                if (folder / "COM1").exists() and (folder / "COM2").exists():
                    break
                time.sleep(0.05)
            for trial in range(args.trials + 1):
                proc = subprocess.Popen([driver, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=driver_log, start_new_session=True)
                try:
                    line = wait_line(proc, 60)
                    if not line.startswith("ready"):
                        raise AssertionError(f"driver: {line!r}, see {folder / 'driver.log'}")
                    n = check(folder, read_attempts(folder), station)
                    if n < bookings:
                        raise AssertionError(f"bookings went down from {bookings} to {n}")
                    bookings = n
                    if trial == args.trials:
                        break  # the last restart is only checked
                    proc.stdin.write(b"go\n")
                    proc.stdin.flush()
                    time.sleep(rng.uniform(0, 0.25))
                finally:
                    os.kill(proc.pid, signal.SIGKILL)
                    proc.wait()
                if proc.returncode != -signal.SIGKILL:
                    raise AssertionError(f"the driver ended by itself ({proc.returncode}), see driver.log")
                trials += 1
                journal = folder / "DB1.mdb-journal"
                if journal.exists() and journal.stat().st_size > 0:
                    hot += 1
        except AssertionError as e:
            print(f"crash safety: FAILED after {trials} kills: {e}", file=sys.stderr)
            (folder / "DB1.mdb").rename(pathlib.Path.cwd() / "crash-safety-failed.mdb")
            return 1
        finally:
            os.killpg(simulator.pid, signal.SIGTERM)
            simulator.wait()
        seconds = time.monotonic() - started
        print(f"crash safety: {trials} kills with SIGKILL, {hot} of them inside an open booking "
              f"transaction (hot journal); {bookings} bookings in the file, each whole with its action "
              f"log entry, stored totals matching the last, the log's chain holding; {seconds:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
