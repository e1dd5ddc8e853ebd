#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into fuzz/corpus/: settings files and pictures like the
ones the readers' tests use, each showing one rule. Run once; the files are kept in the
repository, so a change here means running it again and committing the result."""

import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
SETTINGS = HERE / "corpus" / "settings"
BMP = HERE / "corpus" / "bmp"
SFO = HERE / "corpus" / "sfo"

ALL_KEYS = (
    "name=Alpha\n"
    "color-border=FF8000\n"
    "color-box=ff8000\n"
    "color-text=1G2H3I\n"
    "img-border=true\n"
    "ctrl-show=GI\n"
    "gui-x=100\n"
    "gui-y=50\n"
    "ctrl-switch=true\n"
)

SETTINGS_FILES = {
    "all-keys.infos": ALL_KEYS,
    "crlf-and-blank-lines.infos": "\r\n\r\n" + ALL_KEYS.replace("\n", "\r\n") + "\r\n",
    "cr-only.infos": ALL_KEYS.replace("\n", "\r"),
    "lf-cr.infos": ALL_KEYS.replace("\n", "\n\r"),
    "cut-keys-and-values.infos": "name=" + "N" * 20 + "\n"
    "color-box=" + "0" * 40 + "\n" + "k" * 25 + "=ignored\n" + "name" + "x" * 30 + "=y\n",
    "positions.infos": "gui-x=0\ngui-y=216\ngui-x=-5\ngui-y=  12abc\ngui-x=99999999999999\n"
    "gui-y=\ngui-x=+353\ngui-y=-2147483648\n",
    "colours.infos": "color-border=12345\ncolor-box=1234567\ncolor-text=abcdef \n"
    "color-border=zzzzzz\n",
    "flags.infos": "img-border=TRUE\nctrl-switch=true \nimg-border=1\nctrl-switch=true",
    "buttons.infos": "ctrl-show=gi\nctrl-show=FH\nctrl-show=ABCDEFGHIJKL\nctrl-show=\n",
    "key-case-and-spaces.infos": "Name=x\nname =y\n name=z\nname=a=b\n",
    "across-the-block.infos": "#" * 95 + "\nname=Across the boundary\n",
    "nul-hides-the-block.infos": "name=Before\n\0hidden=1\n" + "." * 80 + "\nname=After\n",
    "nul-starts-a-block.infos": "name=First" + "." * 89 + "\0" + "name=Never\n",
    "last-line-without-equals.infos": "img-border=true\nimg-border",
    "empty.infos": "",
}


def bmp(width=40, height=40, header_size=40, planes=1, bits=24, compression=0,
        signature=b"BM", gap=0, data_offset=None, cut=None):
    """A BMP file laid out as the picture reader's tests build them; every pixel distinct."""
    rows = abs(height)
    row_bytes = (width * bits // 8 + 3) & ~3
    rows_at = 14 + header_size + gap
    out = bytearray(signature)
    out += struct.pack("<IIIIiiHHI", rows_at + row_bytes * rows, 0,
                       rows_at if data_offset is None else data_offset,
                       header_size, width, height, planes, bits, compression)
    if header_size >= 32:
        out += struct.pack("<III", row_bytes * rows, 2835, 2835)
        out += bytes(header_size - 32)
    out += b"\xab" * gap
    for r in range(rows):
        y = r if height < 0 else rows - 1 - r
        row = bytearray()
        for x in range(width):
            red, green, blue = (x * 7 + y * 13) & 0xFF, x & 0xFF, y & 0xFF
            row += bytes([blue, green, red]) + b"\xff" * (bits // 8 - 3)
        out += row + b"\xee" * (row_bytes - len(row))
    return bytes(out if cut is None else out[:cut])


BMP_FILES = {
    "profile-40x40.bmp": bmp(),
    "top-row-first.bmp": bmp(height=-40),
    "41x40.bmp": bmp(width=41),
    "40x39.bmp": bmp(height=39),
    "32-bits.bmp": bmp(bits=32),
    "compressed.bmp": bmp(compression=3),
    "two-planes.bmp": bmp(planes=2),
    "header-108.bmp": bmp(header_size=108),
    "header-124.bmp": bmp(header_size=124),
    "gap-before-rows.bmp": bmp(gap=16, data_offset=70),
    "5x3-with-fill.bmp": bmp(width=5, height=3),
    "wrong-signature.bmp": bmp(signature=b"MB"),
    "cut-in-the-rows.bmp": bmp(cut=54 + 120 * 20 + 7),
    "cut-in-the-header.bmp": bmp(cut=25),
}


def sfo(entries, key_table=None, count=None):
    """A PARAM.SFO as the system lays it out; `key_table` and `count` may be spoiled."""
    keys = b""
    data = b""
    index = b""
    for key, value in entries:
        if isinstance(value, int):
            raw, fmt = struct.pack("<I", value), 0x0404
        else:
            raw, fmt = value.encode("utf-8") + b"\0", 0x0204
        room = (len(raw) + 3) // 4 * 4
        index += struct.pack("<HHIII", len(keys), fmt, len(raw), room, len(data))
        keys += key.encode() + b"\0"
        data += raw.ljust(room, b"\0")
    keys = keys.ljust((len(keys) + 3) // 4 * 4, b"\0")
    start = 20 + len(index)
    header = b"\0PSF" + struct.pack("<IIII", 0x101, key_table if key_table is not None else start,
                                     start + len(keys), count if count is not None else len(entries))
    return header + index + keys + data


SAVE = [("CATEGORY", "MS"), ("PARENTAL_LEVEL", 1), ("SAVEDATA_DETAIL", "Level 12\nForest"),
        ("SAVEDATA_DIRECTORY", "ULUS10041DATA00"), ("SAVEDATA_TITLE", "Chapter 3"),
        ("TITLE", "\u30d1\u30bf\u30dd\u30f3")]

SFO_FILES = {
    "save.sfo": sfo(SAVE),
    "one-number.sfo": sfo([("PARENTAL_LEVEL", 5)]),
    "empty.sfo": sfo([]),
    "count-too-large.sfo": sfo(SAVE, count=1000),
    "key-table-inside-entries.sfo": sfo(SAVE, key_table=24),
    "cut.sfo": sfo(SAVE)[:90],
}


def write(folder, files):
    folder.mkdir(parents=True, exist_ok=True)
    for name, content in files.items():
        data = content.encode("latin-1") if isinstance(content, str) else content
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    write(SETTINGS, SETTINGS_FILES)
    write(BMP, BMP_FILES)
    write(SFO, SFO_FILES)
