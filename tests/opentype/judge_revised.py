#!/usr/bin/python3
"""Judges a revised font against the new version it must equal.

Usage: judge_revised.py REVISED NEW SERIAL

REVISED must read back with fontTools with every table checksum checked (checkChecksums=2)
and every table decompiling; hold the same tables as NEW, in the same directory order and
at the same offsets; equal NEW byte for byte in every table except the name ID 13 strings
(which hold SERIAL, ASCII, as Macintosh bytes on platform 1 and UTF-16BE elsewhere, cut or
zero-padded to the length of NEW's record) and head's checkSumAdjustment; and sum to
0xB1B0AFBA over the whole file. Exit status 0 when it does, 1 with a reason otherwise.
"""
import struct
import sys

from fontTools.ttLib import TTFont


def fail(why):
    sys.stderr.write("judge: " + why + "\n")
    sys.exit(1)


def directory(data):
    n = struct.unpack(">H", data[4:6])[0]
    return [struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i]) for i in range(n)]


def whole_sum(data):
    padded = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(padded) // 4), padded)) & 0xFFFFFFFF


def main(argv):
    if len(argv) != 4:
        fail("usage: judge_revised.py REVISED NEW SERIAL")
    revised_path, new_path, serial = argv[1], argv[2], argv[3]
    revised_bytes = open(revised_path, "rb").read()
    new_bytes = open(new_path, "rb").read()

    try:
        revised = TTFont(revised_path, checkChecksums=2, lazy=False)
        for tag in revised.keys():
            revised[tag]  # decompile every table
    except Exception as e:  # noqa: BLE001 - any failure to read is the verdict
        fail("fontTools cannot read the revised font: %r" % (e,))
    new = TTFont(new_path)

    if whole_sum(revised_bytes) != 0xB1B0AFBA:
        fail("whole-file sum 0x%08X" % whole_sum(revised_bytes))
    if revised_bytes[:12] != new_bytes[:12]:
        fail("offset table differs")
    rdir, ndir = directory(revised_bytes), directory(new_bytes)
    if [(t, o, l) for t, _, o, l in rdir] != [(t, o, l) for t, _, o, l in ndir]:
        fail("table directory differs: %r vs %r" % (rdir, ndir))

    for tag, _, offset, length in ndir:
        tag = tag.decode("latin-1")
        got = bytearray(revised.reader[tag])
        want = bytearray(new.reader[tag])
        if tag == "head":
            got[8:12] = want[8:12] = b"\0\0\0\0"
        if tag == "name":
            count, storage = struct.unpack(">HH", want[2:6])
            for k in range(count):
                pid, eid, lid, nid, ln, off = struct.unpack(">6H", want[6 + 12 * k:18 + 12 * k])
                if nid != 13:
                    continue
                text = serial.encode("ascii") if pid == 1 else serial.encode("utf-16-be")
                expected = (text + b"\0" * ln)[:ln]
                at = storage + off
                if bytes(got[at:at + ln]) != expected:
                    fail("name ID 13 (%d,%d,%d) holds %r, not %r" % (pid, eid, lid, bytes(got[at:at + ln]), expected))
                got[at:at + ln] = want[at:at + ln]
        if got != want:
            fail("table %s differs from the new version" % tag)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
