#!/usr/bin/python3
"""Derives a large installed font for the build benchmark from a font of Debian's
fonts-noto-cjk: the first font of a collection, keeping only the 17 tables the revision
accepts, with Macintosh and Windows full names and serial records (name ID 4 and 13) and
fontRevision 1.0.

Usage: make_large_font.py SOURCE.ttc OUT.otf
"""
import sys

from fontTools.ttLib import TTCollection

KNOWN = {"BASE", "CFF ", "EBDT", "EBLC", "GPOS", "GSUB", "OS/2", "VORG", "cmap", "head", "hhea",
         "hmtx", "maxp", "name", "post", "vhea", "vmtx"}
SERIAL = "KRM-0042-7731-QZW5"
FULL_NAME = "VT-KoruminaTQzw5-Reg"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_large_font.py SOURCE.ttc OUT.otf\n")
        return 2
    font = TTCollection(argv[1], lazy=True).fonts[0]
    for tag in list(font.keys()):
        if tag != "GlyphOrder" and tag not in KNOWN:
            del font[tag]
    name = font["name"]
    for platform in ((1, 0, 0), (3, 1, 0x409)):
        name.setName(FULL_NAME, 4, *platform)
        name.setName(SERIAL, 13, *platform)
    font["head"].fontRevision = 1.0
    font.save(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
