#!/usr/bin/python3
"""Judges font-diff from outside: make, inspect and apply on old/new font pairs, the result
read back by fontTools (checkChecksums=2) and ots-sanitize.

usage: font_diff_judge.py FONT_DIFF WORKDIR OLD NEW [OLD NEW ...] [--licensee FILE] [--cli]
                          [--manifest-cases OTHER_OLD OTHER_NEW]

For each pair: `make` twice with the same SOURCE_DATE_EPOCH (same bytes), `inspect --json`
against both fonts, then `apply` to a licensee's copy of OLD (given, or OLD with a serial of
its own) must reproduce NEW byte for byte apart from the serial strings and the checksums
that depend on them, carry the licensee's serial over, and leave the copy untouched; the
same for the first pair with a long description laid before the serials in both versions.
--manifest-cases adds, on the first pair, the table of judged manifest cases (changed,
truncated and re-ordered tables, other serials, another layout, the manifest of the OTHER pair,
a wrong hash), and --cli adds the command-line contract: --help, refusals that write nothing, errors that name
the file, results by name and value.
"""
import hashlib
import io
import json
import os
import shutil
import stat
import struct
import subprocess
import sys

from fontTools.ttLib import TTFont

EPOCH = 1700000000
LONGDATETIME_OFFSET = 2082844800
LICENSEE_SERIAL = "LIC-9876-5432-1098-7654-3210-ABCD"
FAILURES = []
# Manifests of other fonts, for the judged table of manifest cases (--manifest-cases OTHER).
OTHER_SUMS = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL:", message)


def run(args, env_extra=None):
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    if env_extra:
        env.update(env_extra)
    return subprocess.run(args, capture_output=True, text=True, env=env)


def directory(data):
    num = struct.unpack_from(">H", data, 4)[0]
    tables = {}
    order = []
    for i in range(num):
        tag, checksum, offset, length = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        tag = tag.decode("latin-1")
        tables[tag] = (checksum, offset, length, i)
        order.append(tag)
    return tables, order


def name_records(data):
    tables, _ = directory(data)
    _, base, _, _ = tables["name"]
    count, string_offset = struct.unpack_from(">HH", data, base + 2)
    records = []
    for k in range(count):
        p, e, l, n, length, offset = struct.unpack_from(">6H", data, base + 6 + 12 * k)
        records.append((p, e, l, n, base + string_offset + offset, length))
    return records


def first(records, key):
    for r in records:
        if r[:4] == key:
            return r
    return None


MAC_SERIAL = (1, 0, 0, 13)
WIN_SERIAL = (3, 1, 0x409, 13)


def masked_sums(data):
    """hashlib's SHA-256 of each table with the licensee's parts zeroed (the strings of name ID
    13, head.checkSumAdjustment): what a manifest line must say, recomputed without font-diff."""
    data = bytearray(data)
    tables, order = directory(bytes(data))
    if "name" in tables:
        for r in name_records(bytes(data)):
            if r[3] == 13:
                data[r[4]:r[4] + r[5]] = b"\0" * r[5]
    if "head" in tables:
        at = tables["head"][1] + 8
        data[at:at + 4] = b"\0" * 4
    return ["%-4s %d %s" % (tag, tables[tag][2],
                            hashlib.sha256(data[tables[tag][1]:tables[tag][1] + tables[tag][2]]).hexdigest())
            for tag in order]


def judge_manifest_lines(sums_path, old, new, label):
    lines = open(sums_path).read().split("\n")
    for side, font in (("old", old), ("new", new)):
        expected = masked_sums(font)
        at = lines.index("%s %d" % (side, len(expected))) if "%s %d" % (side, len(expected)) in lines else -1
        check(at >= 0 and lines[at + 1:at + 1 + len(expected)] == expected,
              "%s: the manifest's %s lines are not the tables' SHA-256 (hashlib): %r" % (label, side, expected[:2]))


def whole_sum(data):
    padded = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(padded) // 4), padded)) & 0xFFFFFFFF


def fix_checksums(data):
    data = bytearray(data)
    tables, order = directory(data)
    head = tables["head"][1]
    data[head + 8:head + 12] = b"\0\0\0\0"
    for tag in order:
        _, offset, length, i = tables[tag]
        struct.pack_into(">I", data, 12 + 16 * i + 4, whole_sum(bytes(data[offset:offset + length])))
    struct.pack_into(">I", data, head + 8, (0xB1B0AFBA - whole_sum(bytes(data))) & 0xFFFFFFFF)
    return bytes(data)


def licensee_copy(old):
    """OLD with every serial string replaced, same lengths: a licensee's installed copy."""
    data = bytearray(old)
    for p, e, l, n, at, length in name_records(old):
        if n != 13:
            continue
        text = LICENSEE_SERIAL.encode("utf-16-be" if p != 1 else "mac-roman")
        text = (text * (length // max(len(text), 1) + 1))[:length]
        data[at:at + length] = text
    return fix_checksums(bytes(data))


def compare_with_new(out, new, installed, label):
    check(len(out) == len(new), "%s: length %d, NEW has %d" % (label, len(out), len(new)))
    if len(out) != len(new):
        return
    tables, _ = directory(new)
    mask = bytearray(len(new))
    for tag in ("name", "head"):
        i = tables[tag][3]
        mask[12 + 16 * i + 4:12 + 16 * i + 8] = b"\1" * 4
    head = tables["head"][1]
    mask[head + 8:head + 12] = b"\1" * 4
    serial_records = [r for r in name_records(new) if r[3] == 13]
    for r in serial_records:
        mask[r[4]:r[4] + r[5]] = b"\1" * r[5]
    diffs = [i for i in range(len(new)) if out[i] != new[i] and not mask[i]] if out != new else []
    check(not diffs, "%s: differs from NEW at %d bytes outside serials and checksums, first at %s"
          % (label, len(diffs), diffs[:1]))
    # The licensee's serial is carried over: each record takes the start of the installed
    # serial of its platform, zero-padded.
    inst = name_records(installed)
    for r in serial_records:
        source = first(inst, MAC_SERIAL if r[0] == 1 else WIN_SERIAL)
        want = installed[source[4]:source[4] + source[5]][:r[5]]
        want += b"\0" * (r[5] - len(want))
        check(out[r[4]:r[4] + r[5]] == want, "%s: serial record %s not carried over" % (label, r[:4]))
    check(whole_sum(out) == 0xB1B0AFBA, "%s: checkSumAdjustment wrong" % label)


def judge_output(path, label):
    try:
        font = TTFont(path, checkChecksums=2, lazy=True)
        for tag in font.keys():
            if tag != "GlyphOrder":
                font[tag]
        font.close()
    except Exception as exc:  # fontTools raises on a checksum mismatch
        check(False, "%s: fontTools refuses it: %s" % (label, exc))
    ots = subprocess.run(["ots-sanitize", path, path + ".ots"], capture_output=True, text=True)
    check(ots.returncode == 0, "%s: ots-sanitize: %s %s" % (label, ots.stdout, ots.stderr))


def judge_pair(tool, work, old_path, new_path, licensee_path):
    label = os.path.basename(new_path)
    old = open(old_path, "rb").read()
    new = open(new_path, "rb").read()
    a, b = os.path.join(work, label + ".a.pa"), os.path.join(work, label + ".b.pa")
    for target in (a, b):
        r = run([tool, "make", old_path, new_path, target], {"SOURCE_DATE_EPOCH": str(EPOCH)})
        check(r.returncode == 0, "%s: make failed: %s" % (label, r.stderr))
        if r.returncode != 0:
            return
    check(open(a, "rb").read() == open(b, "rb").read(), "%s: make is not deterministic" % label)
    check(os.path.exists(a + ".sums") and open(a + ".sums", "rb").read() == open(b + ".sums", "rb").read(),
          "%s: make wrote no manifest, or not the same twice" % label)
    if os.path.exists(a + ".sums"):
        judge_manifest_lines(a + ".sums", old, new, label)

    r = run([tool, "inspect", "--json", a])
    check(r.returncode == 0, "%s: inspect failed: %s" % (label, r.stderr))
    report = json.loads(r.stdout)
    header = report["header"]
    old_font = TTFont(old_path, lazy=True)
    mac_name = old_font["name"].getName(4, 1, 0, 0).toUnicode()
    check(header["font_name"] == mac_name, "%s: font_name %r" % (label, header["font_name"]))
    check(header["font_version"] == struct.unpack_from(">I", old, directory(old)[0]["head"][1] + 4)[0],
          "%s: font_version" % label)
    check(header["font_length"] == len(new), "%s: font_length" % label)
    check(header["created"] == EPOCH + LONGDATETIME_OFFSET, "%s: created" % label)
    new_tables, new_order = directory(new)
    old_tables, _ = directory(old)
    check(header["table_count"] == len(new_order), "%s: table_count" % label)
    by_offset = sorted(new_order, key=lambda t: new_tables[t][1])
    for entry in report["tables"]:
        tag = entry["tag"]
        _, offset, length, index = new_tables[tag]
        same = old[old_tables[tag][1]:old_tables[tag][1] + old_tables[tag][2]] == new[offset:offset + length]
        check((entry["position"], entry["data_order"], entry["length"], entry["offset"])
              == (index, by_offset.index(tag), length, offset), "%s: tag table entry %r" % (label, tag))
        if tag == "name":
            # Carried whole in insert records, whatever the licensee's serial.
            check(entry["change_offset"] != 0 and entry["copies"] == 0 and entry["bytes_inserted"] == length,
                  "%s: name not carried whole: %r" % (label, entry))
        else:
            check((entry["change_offset"] == 0) == same, "%s: change_offset of %r" % (label, tag))
    check(run([tool, "inspect", a]).returncode == 0, "%s: text inspect failed" % label)

    installed = os.path.join(work, label + ".installed.otf")
    if licensee_path:
        shutil.copyfile(licensee_path, installed)
    else:
        open(installed, "wb").write(licensee_copy(old))
    before = open(installed, "rb").read()
    out = os.path.join(work, label + ".revised.otf")
    r = run([tool, "apply", installed, a, out])
    check(r.returncode == 0 and r.stdout.strip() == "UPDATE_SUCCESS",
          "%s: apply: %d %s %s" % (label, r.returncode, r.stdout, r.stderr))
    check(open(installed, "rb").read() == before, "%s: apply changed INSTALLED" % label)
    if r.returncode == 0:
        compare_with_new(open(out, "rb").read(), new, before, label)
        judge_output(out, label)
        judge_verify(tool, a + ".sums", [(installed, "old"), (new_path, "new"), (out, "new")], label)
        if OTHER_SUMS:
            judge_manifest_cases(tool, work, old_path, new_path, before, a, OTHER_SUMS.pop(0), label)


def with_serial(old_path, serial):
    """OLD as a licensee with `serial` has it (any length); the other tables byte for byte."""
    font = TTFont(old_path, lazy=True, recalcTimestamp=False, recalcBBoxes=False)
    font["name"].setName(serial, 13, 1, 0, 0)
    font["name"].setName(serial, 13, 3, 1, 0x409)
    out = io.BytesIO()
    font.save(out, reorderTables=False)
    return fix_checksums(out.getvalue())


def table_data(data, tag):
    _, offset, length, _ = directory(data)[0][tag]
    return offset, length


def changed_byte(data, tag):
    """One byte of the table changed, checksums fixed: a valid font that is no longer the
    foundry's. Not a licensee's part, nor what identifies the copy."""
    data = bytearray(data)
    offset, length = table_data(bytes(data), tag)
    at = offset + length // 2
    if tag == "head":
        at = offset + 20  # created
    elif tag == "name":
        at = next(r[4] for r in name_records(bytes(data)) if r[3] not in (4, 13) and r[5] > 0)
    data[at] ^= 1
    return fix_checksums(bytes(data))


def truncated(data, tag):
    data = bytearray(data)
    i = directory(bytes(data))[0][tag][3]
    struct.pack_into(">I", data, 12 + 16 * i + 12, struct.unpack_from(">I", data, 12 + 16 * i + 12)[0] - 4)
    return fix_checksums(bytes(data))


def words_swapped(data, tag):
    """Two different aligned words of the table swapped: the table checksum stays."""
    data = bytearray(data)
    offset, length = table_data(bytes(data), tag)
    for a in range(offset, offset + length - 7, 4):
        if data[a:a + 4] != data[a + 4:a + 8]:
            data[a:a + 4], data[a + 4:a + 8] = data[a + 4:a + 8], data[a:a + 4]
            break
    return fix_checksums(bytes(data))


def laid_out_backwards(data):
    """The same tables, their data in the reverse order: the same font."""
    tables, order = directory(data)
    num = len(order)
    out = bytearray(data[:12 + 16 * num])
    for tag in sorted(order, key=lambda t: -tables[t][1]):
        _, offset, length, i = tables[tag]
        struct.pack_into(">II", out, 12 + 16 * i + 8, len(out), length)
        out += data[offset:offset + length] + b"\0" * (-length % 4)
    return fix_checksums(bytes(out))


def judge_manifest_cases(tool, work, old_path, new_path, licensee, diff, other_sums, label):
    """The table of judged cases: each changed copy is refused, the font byte for byte as it
    was and the reason naming the table; genuine copies (other serials, another layout) are
    revised exactly as without a manifest."""
    old = open(old_path, "rb").read()
    new = open(new_path, "rb").read()
    report = json.loads(run([tool, "inspect", "--json", diff]).stdout)
    reaching = [e["tag"] for e in report["tables"] if e["change_offset"] == 0 or e["copies"] > 0]
    check(report["manifest"]["state"] == "agrees", "%s: inspect: manifest %r" % (label, report["manifest"]))
    serial_length = first(name_records(old), MAC_SERIAL)[5]
    # (what, the installed copy, the table it must be refused for or None, what verify says of it)
    cases = []
    for tag in directory(old)[1]:
        cases.append(("one byte of '%s' changed" % tag, changed_byte(licensee, tag), tag if tag in reaching else None,
                      "neither"))
    biggest = max(reaching, key=lambda t: table_data(old, t)[1])
    cases.append(("'%s' truncated" % biggest, truncated(licensee, biggest), biggest, "neither"))
    cases.append(("'%s' re-ordered, its checksum kept" % biggest, words_swapped(licensee, biggest), biggest, "neither"))
    cases.append(("tables laid out in another order", laid_out_backwards(licensee), None, "old"))
    for n in (5, serial_length - 2, serial_length + 2):
        cases.append(("a serial of %d characters" % n, with_serial(old_path, ("LIC%017d" % 4711)[:n]), None, "old"))
    for what, font, refused_tag, verdict in cases:
        installed = os.path.join(work, label + ".case.otf")
        out = os.path.join(work, label + ".case.revised.otf")
        for f in (installed, out):
            if os.path.exists(f):
                os.remove(f)
        open(installed, "wb").write(font)
        v = run([tool, "verify", installed, diff + ".sums"])
        check(v.stdout.startswith("%s: %s" % (installed, verdict)), "%s: %s: verify %r" % (label, what, v.stdout))
        r = run([tool, "apply", installed, diff, out])
        after = open(installed, "rb").read()
        check(after == font, "%s: %s: apply changed the installed copy" % (label, what))
        if refused_tag is None:
            check(r.returncode == 0, "%s: %s: not revised: %s %s" % (label, what, r.stdout, r.stderr))
            if r.returncode == 0:
                compare_with_new(open(out, "rb").read(), new, font, "%s: %s" % (label, what))
                v = run([tool, "verify", out, diff + ".sums"])
                check(v.returncode == 0, "%s: %s: the revised copy is not new: %r" % (label, what, v.stdout))
        else:
            check(r.returncode == 2 and r.stdout.strip() == "UPDATE_ERR_READ_FONT" and not os.path.exists(out)
                  and "manifest-old-version: '%s'" % refused_tag in r.stderr,
                  "%s: %s: %d %s %s" % (label, what, r.returncode, r.stdout.strip(), r.stderr.strip()))
    # The manifest of another weight or font, and one with a wrong hash for a revised table.
    sums = open(diff + ".sums").read()
    installed = os.path.join(work, label + ".case.otf")
    out = os.path.join(work, label + ".case.revised.otf")
    open(installed, "wb").write(licensee)
    changed = next(e["tag"] for e in report["tables"] if e["change_offset"] != 0 and e["tag"] != "name")
    lines = sums.split("\n")
    at = lines.index(next(l for l in lines if l.startswith("new "))) + 1
    at = next(i for i in range(at, len(lines)) if lines[i].startswith(changed + " "))
    lines[at] = lines[at][:-1] + ("0" if lines[at][-1] != "0" else "1")
    for what, text, result, rule in (("the manifest of another font", open(other_sums).read(), 2, "manifest-old-version"),
                                     ("a wrong hash for '%s'" % changed, "\n".join(lines), 8,
                                      "manifest-new-version: '%s'" % changed)):
        open(diff + ".sums", "w").write(text)
        if os.path.exists(out):
            os.remove(out)
        r = run([tool, "apply", installed, diff, out])
        check(r.returncode == result and not os.path.exists(out) and rule in r.stderr
              and open(installed, "rb").read() == licensee,
              "%s: %s: %d %s %s" % (label, what, r.returncode, r.stdout.strip(), r.stderr.strip()))
    open(diff + ".sums", "w").write(sums)
    print("%s: %d manifest cases judged" % (label, len(cases) + 2))


def judge_verify(tool, sums, fonts, label):
    """`verify` answers old or new (exit 0 only for new), in text and in JSON."""
    for path, want in fonts:
        r = run([tool, "verify", path, sums])
        check(r.returncode == (0 if want == "new" else 1) and r.stdout == "%s: %s\n" % (path, want),
              "%s: verify %s: %d %r %s" % (label, os.path.basename(path), r.returncode, r.stdout, r.stderr))
        r = run([tool, "verify", "--json", path, sums])
        verdict = json.loads(r.stdout)["verdict"] if r.stdout else None
        check(verdict == want, "%s: verify --json %s: %r" % (label, os.path.basename(path), verdict))


def judge_serial_reuse(tool, work, old_path, new_path):
    """NEW quotes OLD's serial in another record: the diff may not take those bytes from the
    installed copy's serial, which differs from licensee to licensee."""
    old_font = TTFont(old_path)
    serial = old_font["name"].getName(13, 1, 0, 0).toUnicode()
    new_font = TTFont(new_path)
    new_font["name"].setName("Licensed to " + serial + " only", 0, 1, 0, 0)
    new_font["name"].setName("Licensed to " + serial + " only", 0, 3, 1, 0x409)
    quoted = os.path.join(work, "quotes-serial.otf")
    new_font.save(quoted)
    judge_pair(tool, work, old_path, quoted, None)


def judge_pooled_serial(tool, work, old_path, new_path):
    """NEW's Macintosh serial placeholder equals its full name: fontTools stores the two as one
    string, into which the engine would write every licensee's serial."""
    new_font = TTFont(new_path)
    names = new_font["name"]
    names.setName(names.getName(4, 1, 0, 0).toUnicode(), 13, 1, 0, 0)
    pooled = os.path.join(work, "pooled-serial.otf")
    new_font.save(pooled)
    out = os.path.join(work, "pooled-serial.pa")
    r = run([tool, "make", old_path, pooled, out])
    check(r.returncode == 1 and "name ID 13" in r.stderr and not os.path.exists(out),
          "make with a serial pooled with the full name: %d %s" % (r.returncode, r.stderr))


def judge_long_name_table(tool, work, old_path, new_path):
    """Both versions with a long description stored before the serials (a foundry's name table
    often runs to tens of kilobytes): whole pages of the installed name table lie before the
    serials, which must still be carried over."""
    description = "A family drawn for long texts, set in every size from captions up. " * 300
    paths = []
    for path, label in ((old_path, "long-name-old.otf"), (new_path, "long-name-new.otf")):
        font = TTFont(path)
        font["name"].setName(description, 10, 1, 0, 0)
        font["name"].setName(description, 10, 3, 1, 0x409)
        paths.append(os.path.join(work, label))
        font.save(paths[-1])
    judge_pair(tool, work, paths[0], paths[1], None)


def judge_outputs_that_are_no_files(tool, work, old_path, new_path, diff):
    """OUT that exists and is no regular file (a FIFO, a folder, a link, a device when root) is
    refused by make and apply and left as it was."""
    installed = os.path.join(work, "out.installed.otf")
    shutil.copyfile(old_path, installed)
    fifo = os.path.join(work, "out.fifo")
    os.mkfifo(fifo)
    folder = os.path.join(work, "out.folder")
    os.mkdir(folder)
    target = os.path.join(work, "out.target")
    open(target, "wb").write(b"keep")
    link = os.path.join(work, "out.link")
    os.symlink(target, link)
    outs = [fifo, folder, link]
    if os.geteuid() == 0:
        device = os.path.join(work, "out.null")
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        outs.append(device)
    for out in outs:
        before = os.lstat(out)
        r = run([tool, "apply", installed, diff, out])
        check(r.returncode == 8 and out in r.stderr and "not a regular file" in r.stderr,
              "apply onto %s: %d %s" % (out, r.returncode, r.stderr))
        r = run([tool, "make", old_path, new_path, out])
        check(r.returncode == 1 and out in r.stderr and "not a regular file" in r.stderr,
              "make onto %s: %d %s" % (out, r.returncode, r.stderr))
        after = os.lstat(out)
        check((after.st_mode, after.st_ino, after.st_rdev) == (before.st_mode, before.st_ino, before.st_rdev),
              "%s was replaced" % out)
    prefixes = tuple(os.path.basename(out) + "." for out in outs)
    leftovers = [f for f in os.listdir(work) if f.startswith(prefixes)]
    check(not leftovers, "temporary files left behind: %s" % leftovers)
    check(open(target, "rb").read() == b"keep", "the link's target was written")


def judge_cli(tool, work, old_path, new_path):
    for args in (["--help"], ["make", "--help"], ["apply", "--help"], ["inspect", "--help"], ["verify", "--help"]):
        r = run([tool] + args)
        check(r.returncode == 0 and "usage:" in r.stdout, "--help of %s" % args)

    new = open(new_path, "rb").read()
    bad = os.path.join(work, "truetype.otf")
    open(bad, "wb").write(b"\0\1\0\0" + new[4:])
    out = os.path.join(work, "refused.pa")
    r = run([tool, "make", old_path, bad, out])
    check(r.returncode == 1 and bad in r.stderr and "OTTO" in r.stderr, "refusal message: %s" % r.stderr)
    check(not os.path.exists(out), "a refused make wrote its output")
    open(out, "wb").write(b"keep")
    run([tool, "make", old_path, bad, out])
    check(open(out, "rb").read() == b"keep", "a refused make replaced an existing output")
    leftovers = [f for f in os.listdir(work) if f.startswith("refused.pa.")]
    check(not leftovers, "temporary files left behind: %s" % leftovers)
    missing = os.path.join(work, "missing.otf")
    r = run([tool, "make", old_path, missing, out])
    check(r.returncode == 1 and missing in r.stderr, "missing file not named: %s" % r.stderr)

    diff = os.path.join(work, "cli.pa")
    check(run([tool, "make", old_path, new_path, diff]).returncode == 0, "make for the CLI checks")
    truncated = os.path.join(work, "truncated.pa")
    open(truncated, "wb").write(open(diff, "rb").read()[:-1])
    r = run([tool, "inspect", truncated])
    check(r.returncode == 1 and truncated in r.stderr, "inspect of a truncated diff: %s" % r.stderr)
    installed = os.path.join(work, "cli.installed.otf")
    shutil.copyfile(old_path, installed)
    revised = os.path.join(work, "cli.revised.otf")
    r = run([tool, "apply", installed, truncated, revised])
    check(r.returncode == 7 and r.stdout.strip() == "UPDATE_ERR_READ_DIFF" and not os.path.exists(revised),
          "apply of a truncated diff: %d %s" % (r.returncode, r.stdout))
    judge_outputs_that_are_no_files(tool, work, old_path, new_path, diff)
    # A (sparse) file larger than any font is refused from its size, not read into memory.
    huge = os.path.join(work, "huge.otf")
    with open(huge, "wb") as f:
        f.write(open(old_path, "rb").read())
        f.truncate(3 << 30)
    r = subprocess.run([tool, "apply", huge, diff, os.path.join(work, "huge.revised.otf")], capture_output=True,
                       text=True, timeout=60)
    check(r.returncode == 2 and huge in r.stderr and not os.path.exists(os.path.join(work, "huge.revised.otf")),
          "apply to a 3 GiB file: %d %s" % (r.returncode, r.stderr))
    os.unlink(huge)
    r = run([tool, "apply", installed, diff, installed])
    check(r.returncode == 64 and open(installed, "rb").read() == open(old_path, "rb").read(),
          "apply onto INSTALLED itself: %d" % r.returncode)
    unserialed = os.path.join(work, "cli.noserial.otf")
    data = bytearray(open(old_path, "rb").read())
    tables, _ = directory(bytes(data))
    base = tables["name"][1]
    count = struct.unpack_from(">H", data, base + 2)[0]
    for k in range(count):
        if struct.unpack_from(">H", data, base + 6 + 12 * k + 6)[0] == 13:
            struct.pack_into(">H", data, base + 6 + 12 * k + 6, 14)
    open(unserialed, "wb").write(fix_checksums(bytes(data)))
    r = run([tool, "apply", unserialed, diff, revised])
    check(r.returncode == 2 and r.stdout.strip() == "UPDATE_ERR_READ_FONT" and "serial" in r.stderr
          and not os.path.exists(revised), "apply to a copy without serials: %d %s" % (r.returncode, r.stderr))


def main():
    args = sys.argv[1:]
    cli = "--cli" in args
    args = [a for a in args if a != "--cli"]
    licensee = None
    if "--licensee" in args:
        i = args.index("--licensee")
        licensee = args[i + 1]
        del args[i:i + 2]
    other = None
    if "--manifest-cases" in args:
        i = args.index("--manifest-cases")
        other = args[i + 1:i + 3]
        del args[i:i + 3]
    tool, work, fonts = args[0], args[1], args[2:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if other:
        other_diff = os.path.join(work, "other.pa")
        r = run([tool, "make", other[0], other[1], other_diff])
        check(r.returncode == 0, "make of the other pair: %s" % r.stderr)
        OTHER_SUMS.append(other_diff + ".sums")
    for old_path, new_path in zip(fonts[::2], fonts[1::2]):
        judge_pair(tool, work, old_path, new_path, licensee)
    judge_long_name_table(tool, work, fonts[0], fonts[1])
    if cli:
        judge_serial_reuse(tool, work, fonts[0], fonts[1])
        judge_pooled_serial(tool, work, fonts[0], fonts[1])
        judge_cli(tool, work, fonts[0], fonts[1])
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
