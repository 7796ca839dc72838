#!/usr/bin/env python3
"""Writes the sample table customer.dbf and its memo file customer.dbt.

A dBASE III table with every field type tablink serves (C, N, D, L, M):
30 customers of a small garden shop, two of them marked deleted, some
with notes of several lines and some without. The files are written byte
by byte here, the same every run (the header's date of last update is
fixed), so they can be committed and compared.

usage: make-sample-table.py [DIRECTORY]   (default: beside this script)
"""
import os
import struct
import sys

# name, type, width, decimals
FIELDS = [
    ("ID", "N", 4, 0),
    ("NAME", "C", 20, 0),
    ("CITY", "C", 14, 0),
    ("JOINED", "D", 8, 0),
    ("BALANCE", "N", 9, 2),
    ("MEMBER", "L", 1, 0),
    ("NOTES", "M", 10, 0),
]

CRLF = "\r\n"

# id, name, city, joined (yyyymmdd or ""), balance (None = blank), member
# ("T", "F" or "?"), notes, deleted
CUSTOMERS = [
    (1, "Ada Fenwick", "Harrowgate", "19890412", 120.50, "T",
     "Prefers bare-root roses." + CRLF + "Call before delivery.", False),
    (2, "Bruno Castell", "Linwood", "19900103", 0.00, "F", "", False),
    (3, "Chloé Marchand", "Eastbrook", "19901120", 35.75, "T",
     "Asked for the spring catalogue.", False),
    (4, "Dev Ramanathan", "Harrowgate", "19910228", -12.40, "T",
     "Owes for two bags of compost." + CRLF + "Reminder sent in March." + CRLF
     + "Paid half in April.", False),
    (5, "Elin Sørby", "Marsh End", "19910715", 410.00, "F", "", True),
    (6, "Farid Haddad", "Linwood", "19920109", 88.20, "T", "", False),
    (7, "Greta Vollmer", "Oldcastle", "19920530", 5.00, "?",
     "Membership form not returned.", False),
    (8, "Hugo Brandt", "Eastbrook", "19921212", 1520.99, "T",
     "Landscaping contract, three gardens on Mill Lane. " * 3, False),
    (9, "Iris Okafor", "Marsh End", "19930301", 64.00, "T", "", False),
    (10, "Jonas Lindqvist", "Harrowgate", "", None, "F", "", False),
    (11, "Kira Novak", "Oldcastle", "19930818", 12.00, "T", "Likes ferns.", False),
    (12, "Liam O'Dowd", "Linwood", "19940204", 230.10, "F", "", False),
    (13, "Maud Pelletier", "Eastbrook", "19940611", 77.77, "T",
     "Allergic to lilies." + CRLF + "Do not send lily bulbs.", False),
    (14, "Nils Ekberg", "Marsh End", "19941023", 0.00, "F", "", True),
    (15, "Olga Zhukova", "Harrowgate", "19950317", 305.40, "T", "", False),
    (16, "Pablo Ortega", "Oldcastle", "19950909", 18.95, "T",
     "Greenhouse glass on order.", False),
    (17, "Quinn Abernethy", "Linwood", "19960122", 1.00, "F", "", False),
    (18, "Rosa Bellini", "Eastbrook", "19960704", 642.30, "T",
     "Orchard: twelve apple trees," + CRLF + "four pear, two quince.", False),
    (19, "Sami Virtanen", "Marsh End", "19961130", 99.99, "T", "", False),
    (20, "Tess Holloway", "Harrowgate", "19970215", 45.60, "F", "", False),
    (21, "Ulla Brekke", "Oldcastle", "19970820", 210.00, "T", "Pays by cheque.", False),
    (22, "Victor Amadi", "Linwood", "19980106", 3.50, "?", "", False),
    (23, "Wen Li", "Eastbrook", "19980613", 888.00, "T",
     "Bonsai workshop, Saturdays.", False),
    (24, "Xavier Dumont", "Marsh End", "19981201", 27.25, "F", "", False),
    (25, "Yara Costa", "Harrowgate", "19990418", 150.00, "T", "", False),
    (26, "Zoë Whitcombe", "Oldcastle", "19991031", 66.60, "T",
     "New customer via the market stall.", False),
    (27, "Arne Solberg", "Linwood", "20000229", 500.00, "T",
     "Joined on a leap day.", False),
    (28, "Bea Kowalczyk", "Eastbrook", "20000715", 14.10, "F", "", False),
    (29, "Cyrus Farrokh", "Marsh End", "20010108", 72.00, "T", "", False),
    (30, "Dana Whitfield", "Harrowgate", "20010519", 9.90, "T",
     "Seed swap organiser.", False),
]

HEADER_DATE = (124, 1, 15)   # 2024-01-15, stored as year - 1900, month, day
MEMO_BLOCK = 512
LANGUAGE_DRIVER_ANSI = 0x03  # Windows ANSI (code page 1252)


def field_text(value, width, align_right=False):
    text = value.encode("cp1252")
    if len(text) > width:
        raise ValueError("%r does not fit %d characters" % (value, width))
    return text.rjust(width) if align_right else text.ljust(width)


def number_text(value, width, decimals):
    if value is None:
        return b" " * width
    return field_text("%.*f" % (decimals, value), width, align_right=True)


def build_memo(notes):
    """The memo file's bytes and each record's block number (0: none)."""
    blocks = [b""]  # block 0 is the header, filled in below
    numbers = []
    for text in notes:
        if not text:
            numbers.append(0)
            continue
        numbers.append(len(blocks))
        data = text.encode("cp1252") + b"\x1a\x1a"
        padded = data + b"\0" * (-len(data) % MEMO_BLOCK)
        blocks.extend(padded[i:i + MEMO_BLOCK] for i in range(0, len(padded), MEMO_BLOCK))
    header = struct.pack("<I", len(blocks)) + b"\0" * (MEMO_BLOCK - 4)
    return header + b"".join(blocks[1:]), numbers


def build_table(memo_numbers):
    record_length = 1 + sum(width for _, _, width, _ in FIELDS)
    header_length = 32 + 32 * len(FIELDS) + 1
    year, month, day = HEADER_DATE
    header = struct.pack("<BBBBIHH", 0x83, year, month, day, len(CUSTOMERS),
                         header_length, record_length)
    header += b"\0" * 17 + bytes([LANGUAGE_DRIVER_ANSI]) + b"\0" * 2
    descriptors = b""
    for name, kind, width, decimals in FIELDS:
        descriptors += (name.encode("ascii").ljust(11, b"\0") + kind.encode("ascii")
                        + b"\0" * 4 + bytes([width, decimals]) + b"\0" * 14)
    records = b""
    for (ident, name, city, joined, balance, member, notes, deleted), block in zip(
            CUSTOMERS, memo_numbers):
        record = b"*" if deleted else b" "
        record += number_text(ident, 4, 0)
        record += field_text(name, 20)
        record += field_text(city, 14)
        record += field_text(joined, 8)
        record += number_text(balance, 9, 2)
        record += member.encode("ascii")
        record += field_text(str(block), 10, align_right=True) if block else b" " * 10
        assert len(record) == record_length
        records += record
    return header + descriptors + b"\x0d" + records + b"\x1a"


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    memo, numbers = build_memo([c[6] for c in CUSTOMERS])
    table = build_table(numbers)
    with open(os.path.join(directory, "customer.dbf"), "wb") as out:
        out.write(table)
    with open(os.path.join(directory, "customer.dbt"), "wb") as out:
        out.write(memo)


if __name__ == "__main__":
    main()
