#!/usr/bin/env python3
"""The test Jet writer against two readers that know nothing of it: mdbtools' mdb-export and the
npm package mdb-reader. Every column type the writer has, Chinese texts (Jet 4 plain and
compressed, Jet 3 in GBK), a null, a February date and rows over more than one page.

Usage: writer_check.py NODE_MODULES_PARENT   (the folder holding node_modules/mdb-reader)
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import jet_writer  # noqa: E402

SHIFT_ROWS = [[f"20{y:02d}-02-{d:02d}", y + d / 8, 0.1 * d, 1e6 + d, -2.5] for y in (23, 24) for d in range(1, 29)]
TABLES = [
    {"name": "banchan1", "columns": [["riqi", "text", 10], ["ybyi", "double"], ["yber", "double"],
                                     ["ybsan", "double"], ["ybsi", "double"]], "rows": SHIFT_ROWS * 3},
    {"name": "mm", "columns": [["yonghu", "text", 50], ["mima", "text", 50]],
     # 一 (U+4E00) has a zero low byte, so 一班 stays plain UCS-2; 管理员x mixes the two forms.
     "rows": [["一班", "abc"], ["管理员x", "密码 1"], ["A", None]]},
    {"name": "cunchu", "columns": [["yihao", "money"], ["erhao", "float"], ["sanhao", "datetime"],
                                   ["sihao", "long"], ["xuhao", "int"], ["b", "byte"]],
     "rows": [["123.4567", 1.5, "2024-02-29 15:55:00", 7, -3, 200]]},
]

CP1252_HOLES = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def as_mdb_reader_sees_jet3(text):
    """mdb-reader decodes every Jet 3 text as Windows-1252: the GBK bytes, mapped the same way."""
    return "".join("\ufffd" if b in CP1252_HOLES else bytes([b]).decode("cp1252") for b in text.encode("gbk"))


def expected_export(kind, value):
    if value is None:
        return ""
    if kind == "datetime":
        return value if " " in value else value + " 00:00:00"
    if kind in ("double", "float"):
        if kind == "float":
            return f"{value:g}"
        return f"{value:.16g}"  # mdbtools writes 16 significant digits
    return str(value)


def check(version, workdir, modules):
    path = os.path.join(workdir, f"jet{version}.mdb")
    jet_writer.write(path, {"version": version, "codepage": "gbk", "tables": TABLES})
    faults = []
    env = dict(os.environ, MDB_JET3_CHARSET="GBK")
    names = subprocess.run(["mdb-tables", "-1", path], capture_output=True, text=True, env=env, check=True).stdout.split()
    if names != [t["name"] for t in TABLES]:
        faults.append(f"jet{version}: mdb-tables lists {names}")
    reader = json.loads(subprocess.run(["node", os.path.join(HERE, "mdb_reader_dump.mjs"), path], capture_output=True,
                                       text=True, check=True, cwd=modules).stdout)
    for table in TABLES:
        kinds = [c[1] for c in table["columns"]]
        out = subprocess.run(["mdb-export", "-T", "%Y-%m-%d %H:%M:%S", path, table["name"]], capture_output=True,
                             text=True, env=env, check=True).stdout
        rows = list(csv.reader(io.StringIO(out)))
        if rows[0] != [c[0] for c in table["columns"]]:
            faults.append(f"jet{version} {table['name']}: mdb-export columns {rows[0]}")
        want = [[expected_export(k, v) for k, v in zip(kinds, row)] for row in table["rows"]]
        diff = [(i, g, w) for i, (g, w) in enumerate(zip(rows[1:], want)) if g != w]
        if diff or len(rows) - 1 != len(want):
            faults.append(f"jet{version} {table['name']}: mdb-export read {len(rows) - 1} rows, first wrong {diff[:1]}")
        seen = reader[table["name"]]
        if seen["columns"] != [c[0] for c in table["columns"]]:
            faults.append(f"jet{version} {table['name']}: mdb-reader columns {seen['columns']}")
        for i, (got, row) in enumerate(zip(seen["rows"], table["rows"])):
            for kind, g, v in zip(kinds, got, row):
                if v is None:
                    ok = g is None
                elif kind == "text":
                    ok = g == (v if version == 4 else as_mdb_reader_sees_jet3(v))
                elif kind == "datetime":
                    ok = g.replace("T", " ").startswith(v)
                elif kind == "money":
                    ok = abs(float(g) - float(v)) < 1e-9
                elif kind == "float":
                    ok = abs(g - v) < 1e-6
                else:
                    ok = g == v
                if not ok:
                    faults.append(f"jet{version} {table['name']} row {i + 1}: mdb-reader read {g!r} for {v!r}")
        if len(seen["rows"]) != len(table["rows"]):
            faults.append(f"jet{version} {table['name']}: mdb-reader read {len(seen['rows'])} rows")
    return faults


def main():
    modules = sys.argv[1] if len(sys.argv) > 1 else HERE
    if not os.path.isfile(os.path.join(modules, "node_modules", "mdb-reader", "package.json")):
        print(f"writer_check: no mdb-reader in {modules}/node_modules: run scripts/install-deps", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as workdir:
        faults = check(4, workdir, modules) + check(3, workdir, modules)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
