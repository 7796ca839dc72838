#!/usr/bin/python3
"""The Python peers of the interoperability tests, Debian's python3-dbf and
python3-dbfread, each at its default settings.

  peers.py write PATH          python3-dbf writes the table PATH (and its memo
                               file) from the records on standard input
  peers.py dbfread PATH        python3-dbfread prints what it reads in PATH
  peers.py dbf PATH            python3-dbf prints what it reads in PATH

The table's fields are NAME C(12), QTY N(5,0), PRICE N(8,2), BORN D, OK L
and NOTE M. A record, read or written, is one line:

  DELETED VALUE VALUE ...      DELETED 1 or 0; a VALUE is None (blank),
                               True, False, n:NUMBER (printed with the
                               field's decimals), d:yyyy-mm-dd, or s: and
                               the text's code page 1252 bytes in hex (a
                               character field's without its trailing
                               blanks).
"""
import datetime
import struct
import sys

FIELDS = "NAME C(12); QTY N(5,0); PRICE N(8,2); BORN D; OK L; NOTE M"
DECIMALS = [0, 0, 2, 0, 0, 0]


def parse(token):
    if token == "None":
        return None
    if token in ("True", "False"):
        return token == "True"
    kind, text = token.split(":", 1)
    if kind == "n":
        return float(text) if "." in text else int(text)
    if kind == "d":
        return datetime.date.fromisoformat(text)
    return bytes.fromhex(text).decode("cp1252")


def show(value, decimals, field):
    if field == 0 and isinstance(value, str):
        value = value.rstrip(" ")  # a character field's trailing blanks are padding
    if value is None or isinstance(value, bool):
        return str(value)
    if isinstance(value, (int, float)):
        return "n:%.*f" % (decimals, value)
    if isinstance(value, (datetime.date, datetime.datetime)):
        return "d:" + value.isoformat()[:10]
    if isinstance(value, bytes):
        return "s:" + value.hex() if value.strip() else "None"
    text = str(value)
    return "s:" + text.encode("cp1252").hex() if text.strip() else "None"


def write(path):
    import dbf
    table = dbf.Table(path, FIELDS, dbf_type="db3", codepage="cp1252")
    table.open(mode=dbf.READ_WRITE)
    for line in sys.stdin:
        tokens = line.split()
        if not tokens:
            continue
        table.append(tuple(parse(token) for token in tokens[1:]))
        if tokens[0] == "1":
            dbf.delete(table[-1])
    table.close()


def deletion_marks(path):
    with open(path, "rb") as f:
        raw = f.read()
    count, header_length, record_length = struct.unpack("<IHH", raw[4:12])
    return [raw[header_length + n * record_length] == 0x2A for n in range(count)]


def read_dbfread(path):
    import dbfread
    table = dbfread.DBF(path, load=True)
    active, deleted = iter(table.records), iter(table.deleted)
    for mark in deletion_marks(path):
        record = next(deleted) if mark else next(active)
        values = list(record.values())
        print(" ".join(["1" if mark else "0"] + [show(v, d, i) for i, (v, d) in enumerate(zip(values, DECIMALS))]))


def read_dbf(path):
    import dbf
    table = dbf.Table(path)
    table.open(mode=dbf.READ_ONLY)
    for record in table:
        values = []
        for value in record:
            if isinstance(value, dbf.Date):
                value = value._date if value else None
            values.append(value)
        mark = "1" if dbf.is_deleted(record) else "0"
        print(" ".join([mark] + [show(v, d, i) for i, (v, d) in enumerate(zip(values, DECIMALS))]))
    table.close()


if __name__ == "__main__":
    command, path = sys.argv[1], sys.argv[2]
    if command == "write":
        write(path)
    elif command == "dbfread":
        read_dbfread(path)
    elif command == "dbf":
        read_dbf(path)
    else:
        sys.exit("unknown command " + command)
