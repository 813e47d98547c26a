#!/usr/bin/env python3
"""Writes a small Jet 3 or Jet 4 database, for tests of the import only.

No packaged tool writes Jet files, so the test files are made here, after the public description
of the format that ships with mdbtools: a definition page, the catalogue MSysObjects at page 2,
one table definition page and the data pages of each table, and the usage maps of the tables as
rows of a map page at the end. No indexes, no long values: enough for the readers to find every
table, column and row.

Usage: jet_writer.py OUT.mdb < description.json

    {"version": 3 or 4, "codepage": "gbk",
     "tables": [{"name": "banchan1",
                 "columns": [["riqi", "text", 10], ["ybyi", "double"]],
                 "rows": [["2024-02-29", 12.5], ...]}]}

Column types: byte, int, long, money, float, double, datetime, text (size in characters), memo is
not written. Values: numbers; text as text; money as a decimal text ("12.3400"); datetime as
"yyyy-mm-dd" or "yyyy-mm-dd hh:mm:ss" (or a number of days since 1899-12-30); null.

Damage, for the import's tests: the column type short_double is a double whose definition gives it
4 bytes (the value's first 4 bytes are written); "null_usage_map": a table name (or MSysObjects) whose definition points its map of pages at a row
that does not exist.
"""
import datetime
import decimal
import json
import struct
import sys

TYPES = {  # name: (code, fixed size or None for variable)
    "bool": (0x01, 0),
    "byte": (0x02, 1),
    "int": (0x03, 2),
    "long": (0x04, 4),
    "money": (0x05, 8),
    "float": (0x06, 4),
    "double": (0x07, 8),
    "short_double": (0x07, 4),
    "datetime": (0x08, 8),
    "text": (0x0A, None),
    "ole": (0x0B, None),  # only as the catalogue's LvProp, always null here
}

# The definition page is hidden under RC4 with this fixed key, from 0x18 on.
HEADER_KEY = bytes([0xC7, 0xDA, 0x39, 0x6B])


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


class Format:
    def __init__(self, version, codepage):
        self.version = version
        self.jet4 = version == 4
        self.page_size = 4096 if self.jet4 else 2048
        self.codepage = codepage
        self.data_header = 14 if self.jet4 else 10  # offsets of the rows follow

    def text(self, value):
        if not self.jet4:
            return value.encode(self.codepage)
        return compress_ucs2(value)

    def name(self, value):
        if self.jet4:
            raw = value.encode("utf-16-le")
            return struct.pack("<H", len(raw)) + raw
        raw = value.encode(self.codepage)
        return struct.pack("<B", len(raw)) + raw


def compress_ucs2(value):
    """Jet 4's compressed form where it can be used, plain UCS-2 otherwise.

    Compressed: FF FE, then one byte per character below 256; a 00 switches to two bytes per
    character and back. A wide character whose low byte is 00 cannot be written between the
    switches, so such a text stays plain."""
    if not value:
        return b""
    if any(ord(c) > 0xFFFF for c in value) or any(ord(c) > 0xFF and (ord(c) & 0xFF) == 0 for c in value):
        return value.encode("utf-16-le")
    if all(ord(c) > 0xFF for c in value):
        return value.encode("utf-16-le")
    out = bytearray(b"\xff\xfe")
    narrow = True
    for c in value:
        if (ord(c) <= 0xFF) != narrow:
            out.append(0)
            narrow = not narrow
        out += bytes([ord(c)]) if narrow else c.encode("utf-16-le")
    return bytes(out)


def days(value):
    if isinstance(value, (int, float)):
        return float(value)
    when = datetime.datetime.fromisoformat(value)
    delta = when - datetime.datetime(1899, 12, 30)
    return delta.days + delta.seconds / 86400.0


def encode_fixed(kind, value):
    if kind == "byte":
        return struct.pack("<B", value)
    if kind == "int":
        return struct.pack("<h", value)
    if kind == "long":
        return struct.pack("<I" if value > 0x7FFFFFFF else "<i", value)
    if kind == "money":
        return struct.pack("<q", int(decimal.Decimal(str(value)) * 10000))
    if kind == "float":
        return struct.pack("<f", value)
    if kind == "double":
        return struct.pack("<d", value)
    if kind == "short_double":
        return struct.pack("<d", value)[:4]
    if kind == "datetime":
        return struct.pack("<d", days(value))
    raise ValueError(kind)


class Table:
    def __init__(self, fmt, name, columns, rows, system=False):
        self.fmt = fmt
        self.name = name
        self.system = system
        self.columns = []  # (name, kind, code, size, fixed, offset)
        fixed_offset = 0
        var_index = 0
        for i, col in enumerate(columns):
            cname, kind = col[0], col[1]
            code, size = TYPES[kind]
            if size is None:
                chars = col[2] if len(col) > 2 else 255
                size = 0 if kind == "ole" else chars * 2 if fmt.jet4 else chars
                self.columns.append(dict(name=cname, kind=kind, code=code, size=size, fixed=False, num=i,
                                         offset=var_index))
                var_index += 1
            else:
                self.columns.append(dict(name=cname, kind=kind, code=code, size=size, fixed=True, num=i,
                                         offset=fixed_offset))
                fixed_offset += size
        self.fixed_size = fixed_offset
        self.var_count = var_index
        self.rows = [self.encode_row(r) for r in rows]
        self.row_count = len(rows)

    def encode_row(self, values):
        fmt = self.fmt
        ncols = len(self.columns)
        fixed = bytearray(self.fixed_size)
        mask = bytearray((ncols + 7) // 8)
        var_data = []
        for col, value in zip(self.columns, values):
            present = value is not None
            if col["kind"] == "bool":
                present = bool(value)
            if present:
                mask[col["num"] // 8] |= 1 << (col["num"] % 8)
            if col["fixed"]:
                if value is not None and col["kind"] != "bool":
                    fixed[col["offset"]:col["offset"] + col["size"]] = encode_fixed(col["kind"], value)
            else:
                var_data.append(b"" if value is None else fmt.text(value))
        count = struct.pack("<H" if fmt.jet4 else "<B", ncols)
        row = bytearray(count) + fixed
        if self.var_count == 0:
            return bytes(row + mask)
        offsets = []
        for data in var_data:
            offsets.append(len(row))
            row += data
        eod = len(row)
        if fmt.jet4:
            tail = struct.pack("<H", eod)
            for off in reversed(offsets):
                tail += struct.pack("<H", off)
            tail += struct.pack("<H", len(offsets))
        else:
            tail = struct.pack("<B", eod)
            for off in reversed(offsets):
                tail += struct.pack("<B", off)
            tail += struct.pack("<B", len(offsets))
            if len(row) + len(tail) + len(mask) >= 256:
                raise ValueError(f"{self.name}: a Jet 3 row of 256 bytes or more needs a jump table")
        return bytes(row + tail + mask)

    def definition(self, tdef_page, used_map, free_map):
        fmt = self.fmt
        ncols = len(self.columns)
        if fmt.jet4:
            head = bytearray(63)
            head[0] = 0x02
            head[1] = 0x01
            struct.pack_into("<I", head, 12, 1625)
            struct.pack_into("<I", head, 16, self.row_count)
            head[40] = 0x53 if self.system else 0x4E
            struct.pack_into("<HHHII", head, 41, ncols, self.var_count, ncols, 0, 0)
            struct.pack_into("<II", head, 55, used_map, free_map)
        else:
            head = bytearray(43)
            head[0] = 0x02
            head[1] = 0x01
            head[2:4] = b"VC"
            struct.pack_into("<I", head, 12, self.row_count)
            head[20] = 0x53 if self.system else 0x4E
            struct.pack_into("<HHHII", head, 21, ncols, self.var_count, ncols, 0, 0)
            struct.pack_into("<II", head, 35, used_map, free_map)
        blocks = bytearray()
        for col in self.columns:
            flags = 0x03 if col["fixed"] else 0x02
            if fmt.jet4:
                b = bytearray(25)
                b[0] = col["code"]
                struct.pack_into("<I", b, 1, 1625)
                struct.pack_into("<HHH", b, 5, col["num"], 0 if col["fixed"] else col["offset"], col["num"])
                if col["kind"] == "text":
                    struct.pack_into("<H", b, 11, 0x0804)
                b[15] = flags
                b[16] = 0x01 if col["kind"] == "text" else 0x00
                struct.pack_into("<HH", b, 21, col["offset"] if col["fixed"] else 0, col["size"])
            else:
                b = bytearray(18)
                b[0] = col["code"]
                struct.pack_into("<HHH", b, 1, col["num"], 0 if col["fixed"] else col["offset"], col["num"])
                if col["kind"] == "text":
                    struct.pack_into("<HH", b, 9, 0x0804, 936)
                b[13] = flags
                struct.pack_into("<HH", b, 14, col["offset"] if col["fixed"] else 0, col["size"])
            blocks += b
        names = b"".join(fmt.name(col["name"]) for col in self.columns)
        tail = struct.pack("<H", 0xFFFF)  # no variable column has a usage map of its own
        page = bytes(head) + bytes(blocks) + names + tail
        if len(page) > fmt.page_size:
            raise ValueError(f"{self.name}: the definition needs more than one page")
        page = bytearray(page)
        struct.pack_into("<I", page, 8, len(page) - 8)
        if fmt.jet4:
            struct.pack_into("<H", page, 2, fmt.page_size - len(page) - 8)
        return bytes(page) + bytes(fmt.page_size - len(page))


def data_pages(fmt, rows):
    """Rows packed in order into pages: lists of rows, each list fitting one page."""
    pages = [[]]
    used = fmt.data_header
    for row in rows:
        if used + 2 + len(row) > fmt.page_size:
            pages.append([])
            used = fmt.data_header
        pages[-1].append(row)
        used += 2 + len(row)
    return pages


def data_page(fmt, tdef_page, rows):
    page = bytearray(fmt.page_size)
    page[0] = 0x01
    page[1] = 0x01
    struct.pack_into("<I", page, 4, tdef_page)
    count_at = fmt.data_header - 2
    struct.pack_into("<H", page, count_at, len(rows))
    end = fmt.page_size
    for i, row in enumerate(rows):
        start = end - len(row)
        page[start:end] = row
        struct.pack_into("<H", page, count_at + 2 + 2 * i, start)
        end = start
    struct.pack_into("<H", page, 2, end - (count_at + 2 + 2 * len(rows)))
    return bytes(page)


def usage_map(first_page, pages):
    """A map of type 0: its first page, then one bit per page from there."""
    if not pages:
        return b"\x00" + struct.pack("<I", 0) + b"\x00"
    bits = bytearray((max(pages) - first_page) // 8 + 1)
    for p in pages:
        bits[(p - first_page) // 8] |= 1 << ((p - first_page) % 8)
    return b"\x00" + struct.pack("<I", first_page) + bytes(bits)


def definition_page(fmt):
    page = bytearray(fmt.page_size)
    page[0:4] = b"\x00\x01\x00\x00"
    page[4:19] = b"Standard Jet DB"
    page[0x14] = 0x01 if fmt.jet4 else 0x00
    plain = bytearray(128 if fmt.jet4 else 126)
    # Offsets below are those of the page; the block starts at 0x18.
    if fmt.jet4:
        struct.pack_into("<H", plain, 0x3C - 0x18, 1200)  # code page field, unused by Jet 4
        struct.pack_into("<H", plain, 0x6E - 0x18, 0x0804)  # sort order: Chinese (PRC)
    else:
        struct.pack_into("<H", plain, 0x3A - 0x18, 0x0804)
        struct.pack_into("<H", plain, 0x3C - 0x18, 936)
    page[0x18:0x18 + len(plain)] = rc4(HEADER_KEY, bytes(plain))
    return bytes(page)


def write(path, description):
    fmt = Format(description["version"], description.get("codepage", "gbk"))
    user = [Table(fmt, t["name"], t["columns"], t["rows"]) for t in description["tables"]]

    catalog_columns = [["Id", "long"], ["ParentId", "long"], ["Flags", "long"], ["Type", "int"],
                       ["Name", "text", 128], ["LvProp", "ole"]]
    # Page plan: 0 definition, 1 spare, 2 catalogue definition, 3 catalogue rows, then each table's
    # definition and rows, then the map pages.
    next_page = 4
    plans = []
    for t in user:
        groups = data_pages(fmt, t.rows)
        if not t.rows:
            groups = []
        plans.append((t, next_page, list(range(next_page + 1, next_page + 1 + len(groups))), groups))
        next_page += 1 + len(groups)
    catalog_rows = [[2, 0x0F000001, 0x80000000, 1, "MSysObjects", None]]
    for t, tdef, _, _ in plans:
        catalog_rows.append([tdef, 0x0F000001, 0, 1, t.name, None])
    catalog = Table(fmt, "MSysObjects", catalog_columns, catalog_rows, system=True)
    catalog_groups = data_pages(fmt, catalog.rows)
    if len(catalog_groups) != 1:
        raise ValueError("the catalogue must fit one page")
    everything = [(catalog, 2, [3], catalog_groups)] + plans

    # Map rows: two per table (its pages, and its pages with room, left empty).
    maps = []
    for t, tdef, pages, _ in everything:
        maps.append(usage_map(pages[0] if pages else 0, pages))
        maps.append(usage_map(0, []))
    map_pages = []
    for group in data_pages(fmt, maps):
        map_pages.append((next_page, group))
        next_page += 1
    pointer = []
    for number, group in map_pages:
        for row in range(len(group)):
            pointer.append((number << 8) | row)

    pages = {0: definition_page(fmt), 1: data_page(fmt, 0, [])}
    for i, (t, tdef, numbers, groups) in enumerate(everything):
        used = pointer[2 * i]
        if t.name == description.get("null_usage_map"):
            used = (1 << 8) | 5  # row 5 of the spare page, which holds none: a map that is not there
        pages[tdef] = t.definition(tdef, used, pointer[2 * i + 1])
        for number, rows in zip(numbers, groups):
            pages[number] = data_page(fmt, tdef, rows)
    for number, group in map_pages:
        pages[number] = data_page(fmt, 0, group)
    with open(path, "wb") as out:
        for number in range(next_page):
            out.write(pages.get(number, bytes(fmt.page_size)))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write(sys.argv[1], json.load(sys.stdin))
