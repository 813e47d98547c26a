#!/usr/bin/env python3
"""Append years of daily bookings to an existing DB1.mdb, for start-up and query benchmarks.

    fill_history.py DB1.mdb [--years 30]

Every day up to today gets one row in each of banchan1, banchan2 and banchan3 (the three shift
bookings) and one row in yuebao (the day's total), dated "yyyy-mm-dd" and added in date order as
the station adds them. Everything is written in one transaction; the file must already exist.
"""

import argparse
import datetime
import pathlib
import random
import sqlite3
import sys

SHIFT_TABLES = (
    ("banchan1", ("ybyi", "yber", "ybsan", "ybsi")),
    ("banchan2", ("ebyi", "eber", "ebsan", "ebsi")),
    ("banchan3", ("sbyi", "sber", "sbsan", "sbsi")),
)
DAY_TABLE = ("yuebao", ("yihao", "erhao", "sanhao", "sihao"))


def years_before(day: datetime.date, years: int) -> datetime.date:
    try:
        return day.replace(year=day.year - years)
    except ValueError:  # 29 February in a year without one
        return day.replace(year=day.year - years, day=28)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("database", type=pathlib.Path)
    parser.add_argument("--years", type=int, default=30)
    args = parser.parse_args()
    if args.years < 1:
        parser.error("--years must be at least 1")
    if not args.database.is_file():
        print(f"{args.database}: no such database file", file=sys.stderr)
        return 1

    today = datetime.date.today()
    first = years_before(today, args.years) + datetime.timedelta(days=1)
    rng = random.Random(20040917)  # the same history on every run

    # mode=rw: never create a database where none is.
    con = sqlite3.connect(args.database.resolve().as_uri() + "?mode=rw", uri=True, isolation_level=None)
    try:
        con.execute("PRAGMA synchronous=FULL")
        con.execute("BEGIN IMMEDIATE")
        shift_rows = day_rows = 0
        day = first
        while day <= today:
            riqi = day.isoformat()
            day_total = [0.0, 0.0, 0.0, 0.0]
            for table, fields in SHIFT_TABLES:
                # A shift's production per bin, t: set flow × eight hours, one decimal as the labels show.
                values = [round(rng.uniform(0.0, 40.0) * 8, 1) for _ in fields]
                day_total = [t + v for t, v in zip(day_total, values)]
                con.execute(
                    f"INSERT INTO {table} (riqi, {', '.join(fields)}) VALUES (?, ?, ?, ?, ?)", (riqi, *values)
                )
                shift_rows += 1
            table, fields = DAY_TABLE
            con.execute(f"INSERT INTO {table} (riqi, {', '.join(fields)}) VALUES (?, ?, ?, ?, ?)", (riqi, *day_total))
            day_rows += 1
            day += datetime.timedelta(days=1)
        con.execute("COMMIT")
    except BaseException:
        if con.in_transaction:
            con.execute("ROLLBACK")
        raise
    finally:
        con.close()

    print(f"{args.database}: {shift_rows} shift rows, {day_rows} yuebao rows, {first} .. {today}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
