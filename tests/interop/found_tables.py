#!/usr/bin/python3
"""Tables as they are found in use, made here byte by byte, and what Debian's
python3-dbfread reads in them at its default settings.

  found_tables.py make DIR     writes the tables below into DIR and prints
                               one line per table: NAME SERVED (1 when
                               tablink is to serve it, 0 when it is to
                               refuse it)
  found_tables.py read PATH    prints what python3-dbfread reads in PATH:

    field NAME TYPE WIDTH DECIMALS        one line per field
    record DELETED VALUE|RAW ...          one line per record, in file order

  where VALUE is None, True, False, i:INTEGER, f:FLOAT (repr, so that every
  bit of the double shows), d:yyyy-mm-dd or s: and the text's bytes in hex,
  and RAW is the field's bytes in the record, in hex, as the file holds them.

The tables:
  lf_end        the field descriptors end with 0x0A instead of 0x0D
  lf_cut        the same, empty, the file ending right behind the 0x0A
  floats        F fields (floating point, the same text as N)
  stars         N and F fields of asterisks (numbers too wide for their
                field) beside numbers
  star_bytes    numbers whose double's lowest byte is 0x2A, the byte of "*"
  fields128     128 fields, the most tablink serves
  fields129     129 fields
  v02 ... vf5   the lf_end table under the version bytes of other kinds of
                table (Visual FoxPro tables also carry their 263-byte
                backlink area behind the descriptors)
"""
import struct
import sys

CP1252_DRIVER = 0x03  # header byte 29: the code page of the texts


def table(fields, records, version=0x03, terminator=b"\r", extra=b"", end_marker=True):
    """fields: (name, type, width, decimals); records: (deleted, [field texts])."""
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + len(terminator) + len(extra)
    header = struct.pack("<BBBBIHH", version, 124, 12, 24, len(records), header_length, record_length)
    header += bytes(17) + bytes([CP1252_DRIVER]) + bytes(2)
    for name, kind, width, decimals in fields:
        header += name.encode("ascii").ljust(11, b"\0") + kind.encode("ascii")
        header += bytes(4) + bytes([width, decimals]) + bytes(14)
    body = b""
    for deleted, values in records:
        body += b"*" if deleted else b" "
        for (name, kind, width, decimals), text in zip(fields, values):
            raw = text.encode("cp1252")
            assert len(raw) == width, (name, text)
            body += raw
    return header + terminator + extra + body + (b"\x1a" if end_marker else b"")


def right(text, width):
    return text.rjust(width)


def star_byte_numbers():
    """Numbers whose double's lowest byte is 0x2A, the example 56.22337 first:
    each as (text, width, decimals). (Numbers of 1 to 3 decimals have no such
    double; of 4 and more, about one in 256.)"""
    found = [("56.22337", 10, 5)]
    for decimals, sign, wanted in ((4, "", 3), (5, "-", 2), (6, "", 2)):
        n = 1234567
        while wanted > 0:
            text = "%s%d.%0*d" % (sign, n // 10 ** decimals, decimals, n % 10 ** decimals)
            if struct.pack("<d", float(text))[0] == 0x2A:
                found.append((text, 12, decimals))
                wanted -= 1
            n += 1
    return found


MIXED = [("NAME", "C", 10, 0), ("QTY", "N", 5, 0), ("RATE", "F", 10, 3),
         ("BORN", "D", 8, 0), ("OK", "L", 1, 0)]
MIXED_ROWS = [
    (False, ["Ann       ", right("12", 5), right("1.500", 10), "19890412", "T"]),
    (True, ["Bob       ", right("-3", 5), right("-0.250", 10), "20001231", "F"]),
    (False, ["Cy        ", "     ", "          ", "        ", "?"]),
]


def tables():
    made = {}
    made["lf_end"] = (table(MIXED, MIXED_ROWS, terminator=b"\n"), True)
    made["lf_cut"] = (table(MIXED, [], terminator=b"\n", end_marker=False), True)
    floats = [("F1", "F", 12, 3), ("F2", "F", 12, 0), ("F3", "F", 20, 10)]
    made["floats"] = (table(floats, [
        (False, [right("3.142", 12), right("-17", 12), right("0.0000000001", 20)]),
        (False, [right("1.25E+02", 12), right("1e-3", 12), right("123456789.1234567891", 20)]),
        (False, [" " * 12, right("0", 12), "-" + "9" * 8 + "." + "9" * 10]),
    ]), True)
    stars = [("N3", "N", 3, 0), ("N82", "N", 8, 2), ("F6", "F", 6, 1), ("C", "C", 2, 0)]
    made["stars"] = (table(stars, [
        (False, ["***", "********", "******", "ok"]),
        (False, [" 42", "   -1.50", "   2.5", "no"]),
        (True, ["***", "   99.99", "******", "de"]),
    ]), True)
    numbers = star_byte_numbers()
    fields = [("V%d" % i, "N", width, decimals) for i, (_, width, decimals) in enumerate(numbers)]
    fields.append(("STARS", "N", 10, 2))
    values = [right(text, width) for text, width, _ in numbers] + ["*" * 10]
    swapped = ["*" * 10] + values[1:-1] + [right("1.50", 10)]
    made["star_bytes"] = (table(fields, [(False, values), (False, swapped)]), True)
    many = lambda count: [("F%d" % i, "C", 1, 0) for i in range(count)]
    made["fields128"] = (table(many(128), [(False, [chr(65 + i % 26) for i in range(128)])]), True)
    made["fields129"] = (table(many(129), [(False, [chr(65 + i % 26) for i in range(129)])]), False)
    for version in (0x02, 0x30, 0x31, 0x32, 0x8B, 0x8C, 0xF5):
        extra = bytes(263) if version in (0x30, 0x31, 0x32) else b""
        made["v%02x" % version] = (table(MIXED, MIXED_ROWS, version=version, extra=extra), False)
    return made


def value_text(value):
    if value is None or isinstance(value, bool):
        return str(value)
    if isinstance(value, int):
        return "i:%d" % value
    if isinstance(value, float):
        return "f:" + repr(value)
    if hasattr(value, "isoformat"):
        return "d:" + value.isoformat()[:10]
    if isinstance(value, bytes):
        return "s:" + value.hex()
    return "s:" + value.encode("cp1252").hex()


def read(path):
    import dbfread
    table = dbfread.DBF(path, load=True)
    with open(path, "rb") as f:
        raw = f.read()
    count, header_length, record_length = struct.unpack("<IHH", raw[4:12])
    for field in table.fields:
        print("field", field.name, field.type, field.length, field.decimal_count)
    active, deleted = iter(table.records), iter(table.deleted)
    for n in range(count):
        start = header_length + n * record_length
        mark = raw[start]
        record = next(deleted) if mark == 0x2A else next(active)
        cells = []
        at = start + 1
        for field in table.fields:
            cells.append(value_text(record[field.name]) + "|" + raw[at:at + field.length].hex())
            at += field.length
        print("record", 1 if mark == 0x2A else 0, " ".join(cells))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        for name, (data, served) in tables().items():
            with open("%s/%s.dbf" % (sys.argv[2], name), "wb") as f:
                f.write(data)
            print(name, 1 if served else 0)
    elif sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        sys.exit("unknown command " + sys.argv[1])
