#!/usr/bin/env python3
"""The import of an old station's 30-year Jet DB1.mdb: blendstation-newdb --import, timed from the
exec to its exit (hashing the plain passwords and making the station's own file included), for a
Jet 4 and a Jet 3 file made by tests/jet/old_station.py (about 33 000 shift rows and 11 000 day
rows each).

Usage: bench/import_bench.py NEWDB [--years 30] [--runs 3]

Prints one line 'RESULT jet4_ms=... jet3_ms=... rows=...' (the median of the runs of each).
"""
import argparse
import pathlib
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("newdb")
    parser.add_argument("--years", type=float, default=30)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    figures = {}
    with tempfile.TemporaryDirectory(prefix="import-bench.") as work:
        work = pathlib.Path(work)
        for version in (4, 3):
            old = work / f"old{version}.mdb"
            subprocess.run([sys.executable, str(ROOT / "tests/jet/old_station.py"), str(old), "--version", str(version),
                            "--years", str(args.years)], check=True)
            times = []
            for run in range(args.runs):
                folder = work / f"v{version}-{run}"
                folder.mkdir()
                started = time.monotonic()
                subprocess.run([args.newdb, "--import", str(old), str(folder / "DB1.mdb")], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times.append((time.monotonic() - started) * 1000)
            with sqlite3.connect(folder / "DB1.mdb") as db:
                rows = sum(db.execute(f"select count(*) from {t}").fetchone()[0]
                           for t in ("banchan1", "banchan2", "banchan3", "yuebao"))
            figures[f"jet{version}_ms"] = statistics.median(times)
            figures["rows"] = rows
            print(f"Jet {version}: {old.stat().st_size // 1024} KiB, {rows} dated rows, runs "
                  + ", ".join(f"{t:.0f} ms" for t in times), file=sys.stderr)
    print("RESULT " + " ".join(f"{k}={v:.0f}" for k, v in figures.items()))


if __name__ == "__main__":
    main()
