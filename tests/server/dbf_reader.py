#!/usr/bin/python3
"""Reads a table (and its memo file) with Debian's python3-dbfread and
prints what that independent reader sees, for the tablink tests:

  header VERSION YEAR MONTH DAY COUNT       (year as stored: year - 1900)
  record DELETED VALUE VALUE ...            (one line per record, file order)

Each VALUE is None, True, False, a number as repr() prints it, a date as
yyyy-mm-dd, or a text as s: and its bytes in hex (so blanks, line breaks
and 0x8D bytes survive).
"""
import struct
import sys

import dbfread


def value_text(value):
    if value is None or isinstance(value, bool):
        return str(value)
    if isinstance(value, (int, float)):
        return repr(value)
    if hasattr(value, "isoformat"):
        return value.isoformat()
    if isinstance(value, bytes):
        return "s:" + value.hex()
    return "s:" + value.encode("latin-1").hex()


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        raw = f.read()
    version, year, month, day, count, header_length, record_length = struct.unpack(
        "<BBBBIHH", raw[:12])
    print("header", version, year, month, day, count)
    table = dbfread.DBF(path, encoding="latin-1", load=True, char_decode_errors="strict")
    active = iter(table.records)
    deleted = iter(table.deleted)
    names = table.field_names
    for n in range(count):
        mark = raw[header_length + n * record_length]
        record = next(deleted) if mark == 0x2A else next(active)
        values = [value_text(record[name]) for name in names]
        print("record", 1 if mark == 0x2A else 0, " ".join(values))


if __name__ == "__main__":
    main()
