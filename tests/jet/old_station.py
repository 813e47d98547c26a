#!/usr/bin/env python3
"""An old station's DB1.mdb as a Jet file, for the import tests and the benchmark, and what the
import must make of it.

Usage: old_station.py OUT.mdb --version 3|4 [--years N] [--expect OUT.json] [faults...]

  --years N             days of bookings from 2022-01-01 on (default 2.2 years, into March 2024)
  --without TABLE       leave a table out
  --canshu-rows N       write only the first N canshu rows
  --bad-date TABLE:ROW  put an unreadable date in that row (1-based) of a dated table
  --extra-field         give banchan1 a field the new file does not have
  --short-double TABLE  give the table's last double field 4 bytes in its definition
  --null-usage-map TABLE  point the table's map of pages (MSysObjects: the catalogue's) at no row

The two formats hold the same rows in different Jet types, as two generations of the old station
might have: Jet 4 with text dates and doubles; Jet 3 with date/time fields, dates written as
"yyyy-m-d" text, Singles, currency, and GBK texts.

--expect writes the rows the new DB1.mdb must hold, table by table, each as the tests' tableRows()
shows it ("text:2024-02-29|real:12.5|..."): dates as "yyyy-mm-dd", numbers as numbers, canshu's
text fields as text; for mm, each account's plain password (the import must store a hash that
verifies it) or the hash it must keep as it is.
"""
import argparse
import base64
import datetime
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jet_writer  # noqa: E402

START = datetime.date(2022, 1, 1)
ACCOUNTS = [("一班", "yiban-1"), ("二班", "二班的密码"), ("三班", None), ("管理员", "admin 管理")]
PREHASHED_PLAIN = "sanban3"


def station_hash(plain):
    """The station's stored form, made here so that one account arrives already hashed."""
    salt = bytes(range(16))
    digest = hashlib.pbkdf2_hmac("sha256", plain.encode(), salt, 600000, 32)
    b64 = lambda b: base64.b64encode(b).decode()  # noqa: E731
    return f"$pbkdf2-sha256$600000${b64(salt)}${b64(digest)}"


def shown(row):
    def one(v):
        if v is None:
            return "null:"
        if isinstance(v, str):
            return "text:" + v
        if isinstance(v, int):
            return f"int:{v}"
        text = repr(float(v))  # shortest text of the double, as tableRows() writes it
        return "real:" + (text[:-2] if text.endswith(".0") else text)
    return "|".join(one(v) for v in row)


def build(version, days):
    jet3 = version == 3
    dates = [START + datetime.timedelta(days=i) for i in range(days)]
    shift = {1: [], 2: [], 3: []}
    month = []
    for n, d in enumerate(dates):
        for s in (1, 2, 3):
            # Decimals as the station books them: differences of running totals.
            vals = [round((n * 7 + s * 13 + b * 3) % 500 / 4 + 0.1 * b, 2) for b in range(1, 5)]
            shift[s].append((d, vals))
            if s == 2 and d.day == 15 and d.month == 2:  # two bookings of one shift on a date
                shift[s].append((d, [v + 1 for v in vals]))
        month.append((d, [round(sum(v[1][b] for v in (shift[1][-1], shift[2][-1], shift[3][-1])), 2)
                          for b in range(4)]))
    # A double that is no short decimal: the import must keep its bits.
    shift[1][0] = (shift[1][0][0], [0.1 * 3, 1e15 + 0.5, 2.5e-7, 123456.789])

    def date_field(table):
        if not jet3:
            return ["riqi", "text", 10], lambda d: d.isoformat()
        if table in ("banchan1", "yuebao"):
            return ["riqi", "datetime"], lambda d: d.isoformat() + (" 23:55:00" if table == "yuebao" else "")
        if table == "banchan2":
            return ["riqi", "text", 10], lambda d: f"{d.year}-{d.month}-{d.day}"
        return ["riqi", "text", 10], lambda d: d.isoformat()

    tables, expect = [], {}
    names = {1: ("banchan1", "yb"), 2: ("banchan2", "eb"), 3: ("banchan3", "sb")}
    for s, (table, prefix) in names.items():
        field, write_date = date_field(table)
        kind = "float" if jet3 and table == "banchan3" else "double"
        cols = [field] + [[prefix + b, kind] for b in ("yi", "er", "san", "si")]
        tables.append({"name": table, "columns": cols, "rows": [[write_date(d)] + v for d, v in shift[s]]})
        expect[table] = [[d.isoformat()] + v for d, v in shift[s]]
    field, write_date = date_field("yuebao")
    tables.append({"name": "yuebao", "columns": [field] + [[b, "double"] for b in ("yihao", "erhao", "sanhao", "sihao")],
                   "rows": [[write_date(d)] + v for d, v in month]})
    expect["yuebao"] = [[d.isoformat()] + v for d, v in month]

    if jet3:
        canshu_cols = [["xuhao", "int"], ["sheding", "double"], ["Pzhi", "text", 20], ["Izhi", "text", 20],
                       ["bizhi", "long"], ["zongliang", "double"]]
        canshu = [[x, 20.5 + x, "1.0", "0.5", 25, 100.0] for x in (1, 2, 3, 4)]
    else:
        canshu_cols = [["xuhao", "long"]] + [[n, "text", 50] for n in ("sheding", "Pzhi", "Izhi", "bizhi", "zongliang")]
        canshu = [[x, f"{20 + x}", "1.0", "0.5", "25", "100"] for x in (1, 2, 3, 4)]
    tables.append({"name": "canshu", "columns": canshu_cols, "rows": canshu})
    expect["canshu"] = canshu
    totals = ["1234.5600", "20000.0001", "0", "987654.3210"] if jet3 else [1234.56, 20000.0001, 0.0, 987654.321]
    tables.append({"name": "cunchu", "columns": [[n, "money" if jet3 else "double"] for n in ("yihao", "erhao", "sanhao", "sihao")],
                   "rows": [totals]})
    expect["cunchu"] = [[float(t) for t in totals]]
    totals2 = [111.25, 2222.5, 0.75, 44444.0]
    tables.append({"name": "cunchu2", "columns": [[n, "double"] for n in ("yihaoL", "erhaoL", "sanhaoL", "sihaoL")],
                   "rows": [totals2]})
    expect["cunchu2"] = [totals2]
    hashed = station_hash(PREHASHED_PLAIN)
    mm = [[name, plain if plain is not None else hashed] for name, plain in ACCOUNTS]
    tables.append({"name": "mm", "columns": [["yonghu", "text", 50], ["mima", "text", 120]], "rows": mm})
    expect["mm"] = [{"yonghu": name, "plain": plain if plain is not None else PREHASHED_PLAIN,
                     "hash": None if plain is not None else hashed} for name, plain in ACCOUNTS]
    return tables, expect


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--version", type=int, choices=(3, 4), required=True)
    parser.add_argument("--years", type=float, default=2.2)
    parser.add_argument("--expect")
    parser.add_argument("--without", action="append", default=[])
    parser.add_argument("--canshu-rows", type=int)
    parser.add_argument("--bad-date")
    parser.add_argument("--extra-field", action="store_true")
    parser.add_argument("--short-double")
    parser.add_argument("--null-usage-map")
    args = parser.parse_args()

    tables, expect = build(args.version, int(args.years * 365.25))
    tables = [t for t in tables if t["name"] not in args.without]
    for t in tables:
        if t["name"] == "canshu" and args.canshu_rows is not None:
            t["rows"] = t["rows"][:args.canshu_rows]
        if args.bad_date and t["name"] == args.bad_date.split(":")[0]:
            row = int(args.bad_date.split(":")[1]) - 1
            t["columns"][0] = ["riqi", "text", 10]
            t["rows"] = [[r[0][:10]] + r[1:] for r in t["rows"]]
            t["rows"][row][0] = "2024-13-45"
        if t["name"] == args.short_double:
            last = max(i for i, c in enumerate(t["columns"]) if c[1] == "double")
            t["columns"][last] = [t["columns"][last][0], "short_double"]
        if args.extra_field and t["name"] == "banchan1":
            t["columns"].append(["beizhu", "text", 20])
            for r in t["rows"]:
                r.append("备注")
    description = {"version": args.version, "codepage": "gbk", "tables": tables}
    if args.null_usage_map:
        description["null_usage_map"] = args.null_usage_map
    jet_writer.write(args.out, description)
    if args.expect:
        rows = {t: r if t == "mm" else [shown(row) for row in r] for t, r in expect.items()}
        with open(args.expect, "w", encoding="utf-8") as f:
            json.dump(rows, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
