#!/usr/bin/python3
"""Independent peer for the table engine's tests.

  peer.py write DIR NAME   writes NAME.dbf (and NAME.dbt) with python3-dbf
  peer.py read PATH        prints what python3-dbfread sees in PATH:
                             H<TAB>year<TAB>month<TAB>day<TAB>count  (header bytes 1-7)
                             F<TAB>name<TAB>type<TAB>length<TAB>decimals
                             R<TAB>value...                          (active records, in order)
                             D<TAB>value...                          (deleted records, in order)
                           each value a JSON string of its text form.
"""
import datetime
import json
import os
import sys

PEOPLE = [
    # name, age, price, born, ok, note, deleted
    ("Ann", 31, 12.5, datetime.date(1990, 1, 2), True, "hello\r\nworld", False),
    ("Bob", 5, -3.25, None, False, "", True),
    ("Cleo", 117, 0.0, datetime.date(2000, 2, 29), None, "a memo that is longer than one line of sixty-six characters, so it wraps", False),
    ("Dan", 0, 99999.99, datetime.date(1969, 7, 20), True, "", False),
]


def write(directory, name):
    import dbf
    path = os.path.join(directory, name + ".dbf")
    table = dbf.Table(path, "NAME C(10); AGE N(3,0); PRICE N(8,2); BORN D; OK L; NOTE M", dbf_type="db3")
    table.open(mode=dbf.READ_WRITE)
    for row in PEOPLE:
        table.append(row[:6])
        if row[6]:
            dbf.delete(table[-1])
    table.close()


def text(value):
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.isoformat()
    return str(value)


def read(path):
    import dbfread
    table = dbfread.DBF(path, load=True, encoding="latin-1", char_decode_errors="replace")
    header = table.header
    print("H\t%d\t%d\t%d\t%d" % (header.year, header.month, header.day, header.numrecords))
    for field in table.fields:
        print("F\t%s\t%s\t%d\t%d" % (field.name, field.type, field.length, field.decimal_count))
    for kind, records in (("R", table.records), ("D", table.deleted)):
        for record in records:
            print("\t".join([kind] + [json.dumps(text(value)) for value in record.values()]))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        sys.exit("unknown command")
