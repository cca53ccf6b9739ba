#!/usr/bin/env python3
"""Writes the tests' fallback face: a TrueType font of our own that draws a
few characters none of the faces the tests see otherwise has (the bold
mathematical capitals and small letters, U+1D400 to U+1D433), each as a
plain box, with an ascent and a descent well beyond Inter's. Text that needs
it lays out lines taller than Inter's alone, as a fallback face of a
person's desktop may.

Usage: fallbackface.py OUTPUT.ttf
"""

import struct
import sys

FAMILY = "Talvo Test Fallback"
UNITS = 1000
ASCENT = 1150
DESCENT = 450
ADVANCE = 800
FIRST, LAST = 0x1D400, 0x1D433


def glyph_box():
    # One contour, four points on the curve: a box on the baseline.
    x0, y0, x1, y1 = 100, 0, 700, 700
    points = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    data = struct.pack(">hhhhh", 1, x0, y0, x1, y1)
    data += struct.pack(">H", len(points) - 1)  # the contour's last point
    data += struct.pack(">H", 0)  # no instructions
    data += bytes([0x01] * len(points))  # on the curve, two-byte coordinates
    last = 0
    for x, _ in points:
        data += struct.pack(">h", x - last)
        last = x
    last = 0
    for _, y in points:
        data += struct.pack(">h", y - last)
        last = y
    return data


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def checksum(data):
    data = pad4(data)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def name_table():
    names = {1: FAMILY, 2: "Regular", 3: FAMILY + " Regular", 4: FAMILY, 6: FAMILY.replace(" ", "")}
    records, strings = b"", b""
    for name_id, text in sorted(names.items()):
        encoded = text.encode("utf-16-be")
        records += struct.pack(">HHHHHH", 3, 1, 0x409, name_id, len(encoded), len(strings))
        strings += encoded
    return struct.pack(">HHH", 0, len(names), 6 + len(records)) + records + strings


def cmap_table():
    # Format 4 with its closing segment only, and format 12 with the
    # characters, each to the one box glyph.
    fmt4 = struct.pack(">HHHHHHHHHHHH", 4, 24, 0, 2, 2, 0, 0, 0xFFFF, 0, 0xFFFF, 1, 0)
    groups = b"".join(struct.pack(">III", c, c, 1) for c in range(FIRST, LAST + 1))
    count = LAST - FIRST + 1
    fmt12 = struct.pack(">HHIII", 12, 0, 16 + len(groups), 0, count) + groups
    header = struct.pack(">HH", 0, 2)
    records = struct.pack(">HHI", 3, 1, 4 + 16) + struct.pack(">HHI", 3, 10, 4 + 16 + len(fmt4))
    return header + records + fmt4 + fmt12


def os2_table():
    return struct.pack(
        ">HhHHHhhhhhhhhhhh10sIIII4sHHHhhhHHIIhhHHH",
        4, ADVANCE, 400, 5, 0,  # version, average width, weight, width, embedding
        650, 700, 0, 140, 650, 700, 0, 480, 50, 250, 0,  # sub- and superscripts, strikeout, class
        bytes(10),  # PANOSE
        0, 1 << (57 - 32), 0, 0,  # Unicode ranges: non-plane 0
        b"TALV",
        0x40 | 0x80,  # regular, use the typographic metrics
        0xFFFF, 0xFFFF,  # first and last character (beyond the BMP)
        ASCENT, -DESCENT, 0,  # typographic ascender, descender, line gap
        ASCENT, DESCENT,  # Windows ascent and descent
        1, 0,  # code page ranges: Latin 1
        500, 700, 0, 0x20, 1)


def font():
    glyf = pad4(glyph_box())
    glyph_offsets = [0, 0, len(glyf)]  # .notdef is empty
    tables = {
        b"OS/2": os2_table(),
        b"cmap": cmap_table(),
        b"glyf": glyf,
        b"head": struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, UNITS,
                             0, 0, 0, -DESCENT, ADVANCE, ASCENT, 0, 8, 2, 1, 0),
        b"hhea": struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, ASCENT, -DESCENT, 0, ADVANCE, 0, 100, 700,
                             1, 0, 0, 0, 0, 0, 0, 0, 2),
        b"hmtx": struct.pack(">HhHh", ADVANCE, 0, ADVANCE, 100),
        b"loca": struct.pack(">3I", *glyph_offsets),
        b"maxp": struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, 2, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0),
        b"name": name_table(),
        b"post": struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0),
    }
    tags = sorted(tables)
    count = len(tags)
    power = 1
    while power * 2 <= count:
        power *= 2
    header = struct.pack(">IHHHH", 0x00010000, count, power * 16, power.bit_length() - 1, count * 16 - power * 16)
    offset = len(header) + 16 * count
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += pad4(data)
    whole = header + directory + body
    # The head table's checksum adjustment makes the whole file sum to the
    # magic number.
    head_at = offset + sum(len(pad4(tables[t])) for t in tags[: tags.index(b"head")])
    adjustment = (0xB1B0AFBA - checksum(whole)) & 0xFFFFFFFF
    return whole[: head_at + 8] + struct.pack(">I", adjustment) + whole[head_at + 12:]


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(font())
