#!/usr/bin/python3
"""Derives an old and a new version of a large CJK font from Debian's fonts-noto-cjk.

usage: make_cjk_pair.py SOURCE.ttc|SOURCE.otf OUTDIR [--changed N]

OUTDIR/old.otf: the first face of SOURCE (a collection) or SOURCE itself, cut down to the 17 tables that the diff engine
accepts, with a Macintosh full name and serial records (name ID 13).
OUTDIR/new.otf: its next version: a higher head.fontRevision and revised outlines (some
glyphs redrawn smaller about their centre, some with their first point moved: every 250th
and every 331st glyph, or with --changed N, N glyphs spread evenly, alternately redrawn and
moved).
OUTDIR/licensee.otf: old.otf as a licensee has it, with a serial of its own (same length).

The CFF table is revised in place at the byte level (the CharStrings INDEX rebuilt, the
offsets behind it moved), so that everything else stays byte-identical, as when a foundry's
tools rebuild a font, and so that a 15 MB CFF is done in seconds rather than minutes.
"""
import os
import struct
import sys

from fontTools.cffLib import CFFFontSet
from fontTools.misc.psCharStrings import T2WidthExtractor
from fontTools.misc.transform import Transform
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTCollection, TTFont
from fontTools.ttLib.tables.DefaultTable import DefaultTable
import argparse
import io

KNOWN_TAGS = {"BASE", "CFF ", "EBDT", "EBLC", "GPOS", "GSUB", "OS/2", "VORG", "cmap",
              "head", "hhea", "hmtx", "maxp", "name", "post", "vhea", "vmtx"}
FULL_NAME = "VT Test CJK Regular"
SERIAL = "VT-0000-0000-0000"
LICENSEE_SERIAL = "VT-4711-2718-3141"
REDRAWN_EVERY = 250  # every 250th glyph is redrawn smaller
NUDGED_EVERY = 331  # every 331st glyph has its first point moved

# CFF DICT operators holding offsets from the start of the CFF data.
OP_CHARSET, OP_ENCODING, OP_CHARSTRINGS, OP_PRIVATE = 15, 16, 17, 18
OP_FDARRAY, OP_FDSELECT = 1236, 1237  # escaped 12 36, 12 37


def read_index(data, pos):
    """(offsets of each item's data, end of the INDEX) for the INDEX at pos."""
    count = struct.unpack_from(">H", data, pos)[0]
    if count == 0:
        return [], pos + 2
    off_size = data[pos + 2]
    base = pos + 3 + (count + 1) * off_size - 1
    offsets = []
    for i in range(count + 1):
        raw = data[pos + 3 + i * off_size: pos + 3 + (i + 1) * off_size]
        offsets.append(base + int.from_bytes(raw, "big"))
    return offsets, offsets[-1]


def write_index(items):
    if not items:
        return b"\0\0"
    total = sum(len(i) for i in items) + 1
    off_size = 1 if total < 1 << 8 else 2 if total < 1 << 16 else 3 if total < 1 << 24 else 4
    offsets = [1]
    for item in items:
        offsets.append(offsets[-1] + len(item))
    out = bytearray(struct.pack(">HB", len(items), off_size))
    for o in offsets:
        out += o.to_bytes(off_size, "big")
    for item in items:
        out += item
    return bytes(out)


def dict_operands(data, start, end):
    """[(operator, [(value, operand start, operand length)])] of the DICT data[start:end]."""
    result, operands, pos = [], [], start
    while pos < end:
        b0 = data[pos]
        if b0 == 12:
            result.append((1200 + data[pos + 1], operands))
            operands, pos = [], pos + 2
        elif b0 <= 21:
            result.append((b0, operands))
            operands, pos = [], pos + 1
        elif b0 == 28:
            operands.append((struct.unpack_from(">h", data, pos + 1)[0], pos, 3))
            pos += 3
        elif b0 == 29:
            operands.append((struct.unpack_from(">i", data, pos + 1)[0], pos, 5))
            pos += 5
        elif b0 == 30:
            p = pos + 1
            while True:
                byte = data[p]
                p += 1
                if (byte & 0x0F) == 0x0F or (byte >> 4) == 0x0F:
                    break
            operands.append((None, pos, p - pos))
            pos = p
        elif 32 <= b0 <= 246:
            operands.append((b0 - 139, pos, 1))
            pos += 1
        elif 247 <= b0 <= 250:
            operands.append(((b0 - 247) * 256 + data[pos + 1] + 108, pos, 2))
            pos += 2
        elif 251 <= b0 <= 254:
            operands.append((-(b0 - 251) * 256 - data[pos + 1] - 108, pos, 2))
            pos += 2
        else:
            raise ValueError("bad DICT byte %d" % b0)
    return result


def shift_offsets(data, start, end, operators, after, delta):
    """Moves the offset operands of `operators` in the DICT data[start:end] that point at or
    beyond `after` by `delta`, keeping each operand's encoded length."""
    for op, operands in dict_operands(data, start, end):
        if op not in operators or not operands:
            continue
        value, pos, length = operands[-1]  # the offset is the last operand (Private: size offset)
        if value is None or value < after:
            continue
        if length != 5:
            raise ValueError("offset operand not in the 5-byte form")
        struct.pack_into(">i", data, pos + 1, value + delta)


def changed_glyphs(count, changed):
    """{glyph index: True to redraw, False to move the first point} for `count` glyphs."""
    if changed is None:
        return {i: i % REDRAWN_EVERY == 0 for i in range(1, count)
                if i % REDRAWN_EVERY == 0 or i % NUDGED_EVERY == 0}
    if not 0 < changed < count:
        raise SystemExit("--changed must lie between 1 and %d" % (count - 1))
    picks = sorted({1 + k * (count - 1) // changed for k in range(changed)})
    return {index: k % 2 == 0 for k, index in enumerate(picks)}


def revised_charstrings(cff_bytes, font, changed=None):
    """The glyphs' new charstring bytes, by glyph index."""
    cff = CFFFontSet()
    cff.decompile(io.BytesIO(cff_bytes), font, isCFF2=False)
    top = cff[cff.fontNames[0]]
    charstrings = top.CharStrings
    glyphs = font.getGlyphOrder()
    revised = {}
    for index, redraw in sorted(changed_glyphs(len(glyphs), changed).items()):
        glyph = glyphs[index]
        cs, _ = charstrings.getItemAndSelector(glyph)
        private = cs.private
        subrs = getattr(private, "Subrs", [])
        extractor = T2WidthExtractor(subrs, cs.globalSubrs, private.nominalWidthX, private.defaultWidthX)
        extractor.execute(cs)
        width = extractor.width
        if redraw:
            advance = font["hmtx"].metrics[glyph][0]
            encoded = None if width == private.defaultWidthX else width - private.nominalWidthX
            pen = T2CharStringPen(encoded, None)
            centre = Transform().translate(advance / 2, 440).scale(0.92).translate(-advance / 2, -440)
            cs.draw(TransformPen(pen, centre))
            new = pen.getCharString(private=private, globalSubrs=cs.globalSubrs)
            new.compile()
            revised[index] = new.bytecode
        else:
            cs.decompile()
            program = list(cs.program)
            for k, token in enumerate(program):
                if token in ("rmoveto", "hmoveto", "vmoveto"):
                    if k > 0 and isinstance(program[k - 1], (int, float)):
                        program[k - 1] = program[k - 1] + 7
                    break
            cs.program = program
            cs.bytecode = None
            cs.compile()
            revised[index] = cs.bytecode
    return revised


def revise_cff(cff_bytes, font, changed=None):
    data = bytearray(cff_bytes)
    header_size = data[2]
    _, pos = read_index(data, header_size)  # Name INDEX
    top_offsets, pos = read_index(data, pos)  # Top DICT INDEX
    top_start, top_end = top_offsets[0], top_offsets[1]
    ops = dict(dict_operands(data, top_start, top_end))
    cs_start = ops[OP_CHARSTRINGS][-1][0]
    cs_offsets, cs_end = read_index(data, cs_start)
    items = [bytes(data[cs_offsets[i]:cs_offsets[i + 1]]) for i in range(len(cs_offsets) - 1)]
    for index, bytecode in revised_charstrings(cff_bytes, font, changed).items():
        items[index] = bytecode
    new_index = write_index(items)
    delta = len(new_index) - (cs_end - cs_start)
    top_ops = {OP_CHARSET, OP_ENCODING, OP_PRIVATE, OP_FDARRAY, OP_FDSELECT}
    shift_offsets(data, top_start, top_end, top_ops, cs_end, delta)
    if OP_FDARRAY in ops:
        fd_offsets, _ = read_index(data, ops[OP_FDARRAY][-1][0])
        for i in range(len(fd_offsets) - 1):
            shift_offsets(data, fd_offsets[i], fd_offsets[i + 1], {OP_PRIVATE}, cs_end, delta)
    return bytes(data[:cs_start]) + new_index + bytes(data[cs_end:])


def load_face(source, serial, revision):
    if source.endswith(".ttc"):
        font = TTCollection(source, lazy=True).fonts[0]
    else:
        font = TTFont(source, lazy=True)
    for tag in list(font.reader.keys()):
        if tag not in KNOWN_TAGS:
            del font[tag]
    name = font["name"]
    name.setName(FULL_NAME, 4, 1, 0, 0)
    name.setName(FULL_NAME, 4, 3, 1, 0x409)
    name.setName(serial, 13, 1, 0, 0)
    name.setName(serial, 13, 3, 1, 0x409)
    font["head"].fontRevision = revision
    font.recalcTimestamp = False
    font.recalcBBoxes = False
    return font


def raw_table(tag, data):
    table = DefaultTable(tag)
    table.data = data
    return table


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("source")
    ap.add_argument("outdir")
    ap.add_argument("--changed", type=int, help="number of glyphs to revise")
    args = ap.parse_args()
    source, outdir = args.source, args.outdir
    os.makedirs(outdir, exist_ok=True)
    for name, serial in (("old.otf", SERIAL), ("licensee.otf", LICENSEE_SERIAL)):
        font = load_face(source, serial, 2.001)
        font.save(os.path.join(outdir, name), reorderTables=True)
    new = load_face(source, SERIAL, 2.002)
    new["CFF "] = raw_table("CFF ", revise_cff(new.reader["CFF "], new, args.changed))
    new.save(os.path.join(outdir, "new.otf"), reorderTables=True)


if __name__ == "__main__":
    main()
