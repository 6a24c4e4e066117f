#!/usr/bin/env python3
"""Benchmark of the volume scan against GNU find.

Generates a tree of at least 100,000 directories and 200,000 files with a few installed
target fonts (and some folders the scan must not enter), then times, in the same run, our
scan (the scan_bench driver) and GNU find with the same pruning: the same depth, the excluded
words, no symbolic links followed, the same name test. Runs alternate between the two; warm
runs (caches full) and cold runs (the page, dentry and inode caches dropped before each run
through /proc/sys/vm/drop_caches, which needs root; without it no cold figure is given: a
tree just made is in the caches whole).
Prints min and median of each and the ratios; the goal is a ratio of at most 1.0.

    bench/scan_bench.py BUILD_DIR/bench/scan_bench [--fanout 18] [--runs 5] [--cold-runs 3]
                        [--font FONT.otf] [--keep DIR]

--font: the four targets are copies of this font (a real one is 16 MB, which a scan that
reads whole candidates pays for), the diff headers carrying its full name and version.

Build the driver optimised (-DCMAKE_BUILD_TYPE=RelWithDebInfo). The tree (some 320,000
inodes) is made below /tmp and removed afterwards.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

PREFIX = "VT-KoruminaTQzw5-"
WEIGHTS = ["Reg", "Med", "DeB", "Bol"]
REVISION = 0x00010000
EXCLUDED = ["Backups.backupdb", ".app", "Contents", "framework"]
COMPONENT_LIMIT = 7


def full_name(weight):
    return PREFIX + weight


def mini_font(name, revision):
    """The smallest OpenType file the identification accepts: head and a Macintosh full name."""
    name = name.encode()
    head_offset = 12 + 2 * 16
    name_offset = head_offset + 56
    out = b"OTTO" + struct.pack(">HHHH", 2, 32, 1, 0)
    out += b"head" + struct.pack(">III", 0, head_offset, 54)
    out += b"name" + struct.pack(">III", 0, name_offset, 18 + len(name))
    out += struct.pack(">II", 0x00010000, revision)
    out = out.ljust(name_offset, b"\0")
    out += struct.pack(">HHH", 0, 1, 18) + struct.pack(">HHHHHH", 1, 0, 0, 4, len(name), 0) + name
    return out


def font_identity(path):
    """(Macintosh full name, head fontRevision) of an sfnt file."""
    data = open(path, "rb").read()
    tables = {}
    for i in range(struct.unpack_from(">H", data, 4)[0]):
        tag, _, offset, length = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        tables[tag] = (offset, length)
    revision = struct.unpack_from(">I", data, tables[b"head"][0] + 4)[0]
    base = tables[b"name"][0]
    _, count, strings = struct.unpack_from(">HHH", data, base)
    for k in range(count):
        pid, eid, lid, nid, length, offset = struct.unpack_from(">6H", data, base + 6 + 12 * k)
        if (pid, eid, lid, nid) == (1, 0, 0, 4):
            return data[base + strings + offset: base + strings + offset + length].decode(), revision
    sys.exit("%s has no Macintosh full name" % path)


def diff_header(name, revision):
    return b"VTTP" + name.encode().ljust(32, b"\0") + struct.pack(">IIB", revision, 0, 0) + b"\0" * 8


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_tree(root, fanout, levels, font=None):
    """fanout**1 + ... + fanout**levels directories; two files in each deepest one. The
    targets are mini fonts, or copies of `font`."""
    dirs = files = 0
    frontier = [root]
    for level in range(levels):
        nxt = []
        for parent in frontier:
            for i in range(fanout):
                d = os.path.join(parent, "d%02d" % i)
                os.mkdir(d)
                nxt.append(d)
        dirs += len(nxt)
        frontier = nxt
    for n, leaf in enumerate(frontier):
        open(os.path.join(leaf, "notes%d.txt" % n), "wb").close()
        open(os.path.join(leaf, "glyphs%d.otf" % n), "wb").close()
        files += 2
    # A few targets, spread out; copies inside folders that neither tool enters.
    step = max(1, len(frontier) // len(WEIGHTS))
    for i, weight in enumerate(WEIGHTS):
        target = os.path.join(frontier[i * step], PREFIX + weight + ".otf")
        if font:
            shutil.copyfile(font, target)
        else:
            write(target, mini_font(full_name(weight), REVISION))
        files += 1
    for word in ("Foo.app", "TableOfContents", "Bar.framework", "Backups.backupdb"):
        hidden = os.path.join(root, "d00", word)
        os.makedirs(hidden)
        write(os.path.join(hidden, PREFIX + "Reg.otf"), mini_font(full_name("Reg"), REVISION))
        dirs += 1
        files += 1
    os.symlink(os.path.join(root, "d01"), os.path.join(root, "d00", "link"))
    return dirs, files


def timed(cmd):
    start = time.perf_counter()
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout.decode(errors="replace")
    return time.perf_counter() - start, out


def drop_caches():
    """True when the page, dentry and inode caches could be dropped."""
    try:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def summary(name, find_times, scan_times):
    fmin, fmed = min(find_times), statistics.median(find_times)
    smin, smed = min(scan_times), statistics.median(scan_times)
    ratio = smed / fmed
    print("%s (%d runs each, alternating): find %.3f / %.3f s   scan %.3f / %.3f s   (min / median)" %
          (name, len(find_times), fmin, fmed, smin, smed))
    print("  ratio scan/find: median %.2f, min %.2f  (goal: at most 1.0) %s" %
          (ratio, smin / fmin, "ok" if ratio <= 1.0 else "OVER"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("driver", help="path of the scan_bench program")
    ap.add_argument("--fanout", type=int, default=18)
    ap.add_argument("--runs", type=int, default=5, help="warm runs of each")
    ap.add_argument("--cold-runs", type=int, default=3, help="cold runs of each")
    ap.add_argument("--font", help="make the four targets copies of this font")
    ap.add_argument("--keep", help="build the tree in this (new) folder and leave it there")
    args = ap.parse_args()

    base = args.keep or tempfile.mkdtemp(prefix="frscan-", dir="/tmp")
    if args.keep:
        os.makedirs(base)
    base = os.path.realpath(base)
    resources = None
    try:
        root = base
        components = root.count("/") + 1
        levels = COMPONENT_LIMIT - components  # folders the scan lists below the root
        if levels < 3:
            sys.exit("tree root %s is too deep for the component limit" % root)
        resources = tempfile.mkdtemp(prefix="frscan-res-", dir="/tmp")
        for weight in WEIGHTS:
            name, revision = font_identity(args.font) if args.font else (full_name(weight), REVISION)
            write(os.path.join(resources, PREFIX + weight + ".pa"), diff_header(name, revision))

        t0 = time.perf_counter()
        dirs, files = make_tree(root, args.fanout, levels, args.font)
        print("tree: %s, %d directories, %d files (made in %.1f s)" % (root, dirs, files, time.perf_counter() - t0))
        if dirs < 100000 or files < 200000:
            print("warning: smaller than 100,000 directories and 200,000 files; raise --fanout")

        # Entries at depth `levels + 1` below the root are examined, folders at depth
        # `levels` are the last listed: find's -maxdepth counts the same way.
        prune = ["("]
        for i, word in enumerate(EXCLUDED):
            prune += (["-o"] if i else []) + ["-path", "*%s*" % word]
        prune += [")", "-prune"]
        find_cmd = ["find", root, "-maxdepth", str(levels + 1)] + prune + \
                   ["-o", "-name", "*.otf*", "-name", "*%s*" % PREFIX, "-print"]
        scan_cmd = [args.driver, resources, root]

        timed(find_cmd)  # warm the caches for both
        timed(scan_cmd)
        find_times, scan_times = [], []
        for i in range(args.runs):
            for which in ((0, 1) if i % 2 == 0 else (1, 0)):
                if which == 0:
                    t, find_out = timed(find_cmd)
                    find_times.append(t)
                else:
                    t, scan_out = timed(scan_cmd)
                    scan_times.append(t)

        found = sorted(line for line in find_out.splitlines() if line)
        targets = sorted(line[len("target "):] for line in scan_out.splitlines() if line.startswith("target "))
        summary_line = [line for line in scan_out.splitlines() if line.startswith("sources ")]
        print("scan: " + (summary_line[0] if summary_line else "?"))
        if found != targets:
            print("MISMATCH: find printed %d candidates, the scan found %d targets" % (len(found), len(targets)))
        summary("warm", find_times, scan_times)

        if args.cold_runs > 0:
            if not drop_caches():
                print("cold: not measured, the caches cannot be dropped here (/proc/sys/vm/drop_caches needs root)")
            else:
                cold_find, cold_scan = [], []
                for i in range(args.cold_runs):
                    for which in ((0, 1) if i % 2 == 0 else (1, 0)):
                        drop_caches()
                        t, _ = timed(find_cmd if which == 0 else scan_cmd)
                        (cold_find if which == 0 else cold_scan).append(t)
                summary("cold", cold_find, cold_scan)
    finally:
        if resources:
            shutil.rmtree(resources, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
