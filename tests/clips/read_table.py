#!/usr/bin/python3
"""Prints a table as Debian's python3-dbfread reads it, for the qclips
tests: one line per record in file order,

  D|ID|NAME|...    (D: "*" when the record is marked deleted, else " ")

each value as str() gives it (None, True, 12.5, 1989-04-12), line breaks
in texts written as \\r and \\n.
"""
import struct
import sys

import dbfread


def text(value):
    return str(value).replace("\r", "\\r").replace("\n", "\\n")


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        raw = f.read()
    count, header_length, record_length = struct.unpack("<IHH", raw[4:12])
    table = dbfread.DBF(path, encoding="cp1252", load=True, char_decode_errors="ignore")
    active = iter(table.records)
    deleted = iter(table.deleted)
    for n in range(count):
        mark = raw[header_length + n * record_length]
        record = next(deleted) if mark == 0x2A else next(active)
        print("|".join(["*" if mark == 0x2A else " "] + [text(record[name]) for name in table.field_names]))


if __name__ == "__main__":
    main()
