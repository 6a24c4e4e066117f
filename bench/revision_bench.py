#!/usr/bin/python3
"""One font's revision beside xdelta3 and the floor of the machine, measured in one run.

    bench/revision_bench.py BUILD_DIR [--runs N] [--pairs NAME,...] [--perf] [--work DIR]

Pairs of an old and a new font version, derived from Debian's fonts-noto-cjk (the first time
only; they are kept in BUILD_DIR/bench/pairs, or --work):

    16MB-400, 16MB-4000, 16MB-16000   the 16 MB CJK font, 400 / 4 000 / 16 000 glyphs revised
                                      (tests/tools/make_cjk_pair.py --changed N)
    4MB-400                           its first 14 000 glyphs (fontTools subset), 400 revised
    64MB-400                          16MB-400 with the old CFF table's bytes three more times
                                      behind both versions' CFF (the engine does not read CFF)

For every pair: `font-diff make` beside `xdelta3 -9 -S none -e` (time, peak memory, sizes
raw and after `xz -9`, beside xdelta3's own compressed `xdelta3 -9`); then N interleaved
rounds, each running once, in a rotating order and as processes:

    apply   font-diff apply OLD x.pa OUT            (with the manifest x.pa.sums beside it)
    apply-bare  the same with x.pa alone: the manifest checks' cost is apply/apply-bare
    xdelta3 sh -c 'xdelta3 -d -f -s OLD x.vcd OUT && sync OUT'      (x.vcd: -9 -S none)
    floor   floor_bench OLD OUT: one read, one checksum pass, one write, one fsync

with their min and median wall times, the ratios of the medians (and of the minima), and the
peak resident memory of each against the font's size (wait4). The wizard's update thread
path (update_bench: scan, then updateOpenTypeDiff on the real file system, peak reset after
the scan) gives its own peak. Goals are printed beside each ratio; none is a test.

--perf records `font-diff apply` on 16MB-400 with `perf record -g` (Debian's linux-perf, not
in install-deps: the benchmark is no test) and prints the top of the
profile. The machine is shared: compare ratios from the same run, not times across runs.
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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAIR_SCRIPT = os.path.join(ROOT, "tests", "tools", "make_cjk_pair.py")
NOTO = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
PYTHON = os.environ.get("FR_PYTHON", "/usr/bin/python3")
SUBSET_GLYPHS = 14000
TARGET_NAME = "VT-KoruminaTQzw5-Reg"  # the name the scan and the inventory look for
PEAK_RSS = None  # BUILD/bench/peak_rss

# name: (changed glyphs, how the pair is made)
PAIRS = {
    "4MB-400": (400, "subset"),
    "16MB-400": (400, "noto"),
    "16MB-4000": (4000, "noto"),
    "16MB-16000": (16000, "noto"),
    "64MB-400": (400, "grown"),
}
MAIN_PAIR = "16MB-400"

GOALS = {
    "apply/xdelta3": 1.0,
    "apply/floor": 2.0,
    "apply/apply without manifest": 1.25,
    "apply peak/font": 2.0,
    "wizard peak/font": 2.0,
    "make peak/font": 3.0,
    ".pa/vcdiff": 1.05,
    "xz(.pa)/xdelta3 -9": 0.6,
}


def log(msg):
    print(msg, flush=True)


# ---- Processes, timed -----------------------------------------------------------------------

def run(cmd, stdout=subprocess.DEVNULL):
    """(wall seconds, peak resident kB of the command and its children, process), the
    command started through peak_rss so that it does not inherit this script's peak."""
    fd, rss_file = tempfile.mkstemp(prefix="frrss-")
    os.close(fd)
    try:
        start = time.perf_counter()
        proc = subprocess.Popen([PEAK_RSS, rss_file] + cmd, stdout=stdout, stderr=subprocess.PIPE)
        err = proc.stderr.read().decode(errors="replace")
        proc.wait()
        elapsed = time.perf_counter() - start
        proc.stderr.close()
        if proc.returncode != 0:
            raise SystemExit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), err))
        with open(rss_file) as f:
            kb = int(f.read())
    finally:
        os.remove(rss_file)
    return elapsed, kb, proc


def checked(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


# ---- Pairs ----------------------------------------------------------------------------------

def subset_source(path):
    code = (
        "import sys\n"
        "from fontTools import subset\n"
        "from fontTools.ttLib import TTCollection\n"
        "font = TTCollection(sys.argv[1], lazy=False).fonts[0]\n"
        "o = subset.Options()\n"
        "o.layout_features = ['*']; o.name_IDs = ['*']; o.name_languages = ['*']\n"
        "o.notdef_outline = True; o.recalc_bounds = False; o.recalc_timestamp = False\n"
        "o.drop_tables = []\n"
        "s = subset.Subsetter(o)\n"
        "s.populate(gids=list(range(int(sys.argv[3]))))\n"
        "s.subset(font)\n"
        "font.save(sys.argv[2])\n")
    subprocess.run([PYTHON, "-c", code, NOTO, path, str(SUBSET_GLYPHS)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def grow_pair(small, outdir):
    """64 MB versions of a pair: both CFF tables followed by three copies of the old one."""
    code = (
        "import sys\n"
        "from fontTools.ttLib import TTFont\n"
        "from fontTools.ttLib.tables.DefaultTable import DefaultTable\n"
        "old = TTFont(sys.argv[1], lazy=True)\n"
        "tail = old.reader['CFF '] * 3\n"
        "for src, dst in ((sys.argv[1], sys.argv[3]), (sys.argv[2], sys.argv[4])):\n"
        "    f = TTFont(src, lazy=True)\n"
        "    f.recalcTimestamp = False; f.recalcBBoxes = False\n"
        "    t = DefaultTable('CFF '); t.data = f.reader['CFF '] + tail\n"
        "    f['CFF '] = t\n"
        "    f.save(dst, reorderTables=True)\n")
    subprocess.run([PYTHON, "-c", code, os.path.join(small, "old.otf"), os.path.join(small, "new.otf"),
                    os.path.join(outdir, "old.otf"), os.path.join(outdir, "new.otf")], check=True)


def make_pair(work, name):
    outdir = os.path.join(work, name)
    if os.path.exists(os.path.join(outdir, "new.otf")):
        return outdir
    changed, how = PAIRS[name]
    log("making pair %s (once; kept in %s)" % (name, outdir))
    tmp = outdir + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    if how == "noto":
        checked([PYTHON, PAIR_SCRIPT, NOTO, tmp, "--changed", str(changed)])
    elif how == "subset":
        source = os.path.join(tmp, "source.otf")
        subset_source(source)
        checked([PYTHON, PAIR_SCRIPT, source, tmp, "--changed", str(changed)])
        os.remove(source)
    else:
        grow_pair(make_pair(work, MAIN_PAIR), tmp)
    os.rename(tmp, outdir)
    return outdir


def diff_records(path):
    """Copy and insert records of a .pa file."""
    data = open(path, "rb").read()
    count = data[44]
    records = 0
    for i in range(count):
        offset = struct.unpack_from(">I", data, 53 + 18 * i + 6)[0]
        if offset == 0:
            continue
        copies = struct.unpack_from(">I", data, offset)[0]
        q = offset + 4 + 12 * copies
        inserts = struct.unpack_from(">I", data, q)[0]
        records += copies + inserts
    return records


# ---- Measurements ---------------------------------------------------------------------------

def stats(values):
    return min(values), statistics.median(values)


def measure_make(build, pair, scratch):
    old, new = os.path.join(pair, "old.otf"), os.path.join(pair, "new.otf")
    pa, vcd, vcd9 = (os.path.join(scratch, n) for n in ("x.pa", "x.vcd", "x9.vcd"))
    tool = os.path.join(build, "tools", "font-diff")
    make_t, xd_t, make_rss, xd_rss = [], [], 0, 0
    for _ in range(3):
        for f in (pa, vcd):
            if os.path.exists(f):
                os.remove(f)
        t, rss, _ = run(["env", "SOURCE_DATE_EPOCH=1700000000", tool, "make", old, new, pa])
        make_t.append(t)
        make_rss = max(make_rss, rss)
        t, rss, _ = run(["xdelta3", "-9", "-S", "none", "-e", "-f", "-s", old, new, vcd])
        xd_t.append(t)
        xd_rss = max(xd_rss, rss)
    checked(["xdelta3", "-9", "-e", "-f", "-s", old, new, vcd9])
    sizes = {"pa": os.path.getsize(pa), "vcd": os.path.getsize(vcd), "vcd9": os.path.getsize(vcd9)}
    for key, f in (("pa.xz", pa), ("vcd.xz", vcd)):
        checked(["xz", "-9", "-k", "-f", f])
        sizes[key] = os.path.getsize(f + ".xz")
        os.remove(f + ".xz")
    font = max(os.path.getsize(old), os.path.getsize(new))
    return {"make": stats(make_t), "xdelta3 -e": stats(xd_t), "make_rss": make_rss * 1024 / font,
            "xd_e_rss": xd_rss * 1024 / font, "sizes": sizes, "records": diff_records(pa)}


def measure_apply(build, pair, scratch, runs):
    old, new = os.path.join(pair, "old.otf"), os.path.join(pair, "new.otf")
    pa, vcd = os.path.join(scratch, "x.pa"), os.path.join(scratch, "x.vcd")
    out = os.path.join(scratch, "out.otf")
    # The same diff without the manifest that make wrote beside it: the manifest's cost.
    bare = os.path.join(scratch, "bare")
    os.makedirs(bare, exist_ok=True)
    shutil.copy(pa, os.path.join(bare, "x.pa"))
    tools = {
        "apply": [os.path.join(build, "tools", "font-diff"), "apply", old, pa, out],
        "apply-bare": [os.path.join(build, "tools", "font-diff"), "apply", old, os.path.join(bare, "x.pa"), out],
        "xdelta3": ["sh", "-c", 'xdelta3 -d -f -s "$1" "$2" "$3" && sync "$3"', "sh", old, vcd, out],
        "floor": [os.path.join(build, "bench", "floor_bench"), old, out],
    }
    names = list(tools)
    times = {n: [] for n in names}
    rss = {n: [] for n in names}
    expected = open(new, "rb").read()
    for r in range(runs):
        for k in range(len(names)):
            name = names[(r + k) % len(names)]
            if os.path.exists(out):
                os.remove(out)
            t, kb, _ = run(tools[name])
            times[name].append(t)
            rss[name].append(kb)
            if name != "floor" and open(out, "rb").read() != expected:
                raise SystemExit("%s on %s did not produce new.otf" % (name, pair))
    font = os.path.getsize(old)
    # The median of the rounds' peaks: the kernel keeps the resident size in per-CPU counters
    # and its peak can read a few megabytes high in one round (the largest is printed too).
    peaks = {n: statistics.median(rss[n]) * 1024 / font for n in names}
    peaks.update({n + " max": max(rss[n]) * 1024 / font for n in names})
    return {n: stats(times[n]) for n in names}, peaks


def measure_wizard(build, pair, scratch):
    """Peak memory of the update thread's path over one target, against the font's size."""
    resources = os.path.join(scratch, "Resources")
    volume = os.path.join(scratch, "vol")
    for d in (resources, volume):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    shutil.copy(os.path.join(scratch, "x.pa"), os.path.join(resources, TARGET_NAME + ".pa"))
    shutil.copy(os.path.join(scratch, "x.pa.sums"), os.path.join(resources, TARGET_NAME + ".pa.sums"))
    target = os.path.join(volume, TARGET_NAME + ".otf")
    shutil.copy(os.path.join(pair, "old.otf"), target)
    _, _, proc = run([os.path.join(build, "bench", "update_bench"), resources, volume], stdout=subprocess.PIPE)
    fields = proc.stdout.read().decode().split()
    proc.stdout.close()
    values = dict(zip(fields[0::2], fields[1::2]))
    if open(target, "rb").read() != open(os.path.join(pair, "new.otf"), "rb").read():
        raise SystemExit("update_bench did not revise %s into new.otf" % pair)
    if values.get("peak_reset") != "1":
        log("note: the peak could not be reset after the scan; the wizard figure includes it")
    return int(values["peak_kb"]) * 1024 / os.path.getsize(target)


def profile(build, pair, scratch):
    data = os.path.join(scratch, "perf.data")
    out = os.path.join(scratch, "out.otf")
    checked(["perf", "record", "-q", "-F", "20000", "-g", "-o", data, "--",
             os.path.join(build, "tools", "font-diff"), "apply", os.path.join(pair, "old.otf"),
             os.path.join(scratch, "x.pa"), out])
    report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "-g", "none",
                             "--percent-limit", "1.5", "--sort", "symbol"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode(errors="replace")
    lines = [line for line in report.splitlines() if line.strip() and not line.startswith("#")]
    log("\nperf, font-diff apply on %s (self time, entries above 1.5%%):" % os.path.basename(pair))
    for line in lines[:15]:
        log("  " + " ".join(line.split()[:3]))


# ---- Report ---------------------------------------------------------------------------------

def verdict(name, value):
    goal = GOALS.get(name)
    if goal is None:
        return "%.3f" % value
    return "%.3f (goal <= %.2f%s)" % (value, goal, "" if value <= goal else ", NOT MET")


def ms(pair_stats):
    return "%.1f / %.1f ms" % (pair_stats[0] * 1000, pair_stats[1] * 1000)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", help="the build folder (with tools/font-diff and bench/)")
    ap.add_argument("--runs", type=int, default=9, help="interleaved rounds per pair (default 9)")
    ap.add_argument("--pairs", default=",".join(PAIRS), help="comma-separated pair names")
    ap.add_argument("--work", help="where the pairs are kept (default BUILD/bench/pairs)")
    ap.add_argument("--perf", action="store_true", help="profile font-diff apply with perf")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    global PEAK_RSS
    PEAK_RSS = os.path.join(build, "bench", "peak_rss")
    for tool in ("xdelta3", "xz"):
        if shutil.which(tool) is None:
            sys.exit("revision_bench: %s is not installed" % tool)
    if not os.path.exists(NOTO):
        sys.exit("revision_bench: %s is missing (fonts-noto-cjk)" % NOTO)
    work = os.path.abspath(args.work or os.path.join(build, "bench", "pairs"))
    os.makedirs(work, exist_ok=True)
    names = [n for n in args.pairs.split(",") if n]
    for n in names:
        if n not in PAIRS:
            sys.exit("revision_bench: unknown pair %s (%s)" % (n, ", ".join(PAIRS)))

    results = {}
    for name in names:
        pair = make_pair(work, name)
        # Outputs on the same file system as a font folder, below /tmp so the scan's depth
        # limit lets the wizard's path reach the copy.
        scratch = tempfile.mkdtemp(prefix="frrev-", dir="/tmp")
        try:
            made = measure_make(build, pair, scratch)
            times, peaks = measure_apply(build, pair, scratch, args.runs)
            wizard = measure_wizard(build, pair, scratch)
            if args.perf and name == MAIN_PAIR:
                profile(build, pair, scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        size = os.path.getsize(os.path.join(pair, "old.otf"))
        results[name] = (size, made, times, peaks, wizard)
        a, x, f = times["apply"], times["xdelta3"], times["floor"]
        log("\n== %s: %.1f MB, %d glyphs revised, %d records in the .pa (%d interleaved rounds)" %
            (name, size / 2**20, PAIRS[name][0], made["records"], args.runs))
        log("  time min / median:  apply %s   xdelta3 -d + sync %s   floor %s" % (ms(a), ms(x), ms(f)))
        log("  apply/xdelta3  median %s   min %.3f" % (verdict("apply/xdelta3", a[1] / x[1]), a[0] / x[0]))
        log("  apply/floor    median %s   min %.3f" % (verdict("apply/floor", a[1] / f[1]), a[0] / f[0]))
        b = times["apply-bare"]
        log("  apply/apply without manifest (both checks' cost)  median %s   min %.3f" %
            (verdict("apply/apply without manifest", a[1] / b[1]), a[0] / b[0]))
        log("  without manifest %s: /xdelta3 median %.3f   /floor median %.3f" % (ms(b), b[1] / x[1], b[1] / f[1]))
        log("  peak memory / font (median of the rounds): apply %s (largest %.2f, without manifest %.2f)   "
            "xdelta3 %.2f   floor %.2f   wizard's update path %s" %
            (verdict("apply peak/font", peaks["apply"]), peaks["apply max"], peaks["apply-bare"], peaks["xdelta3"],
             peaks["floor"], verdict("wizard peak/font", wizard)))
        s = made["sizes"]
        log("  sizes: .pa %d (xz -9: %d)   xdelta3 -9 -S none %d (xz -9: %d)   xdelta3 -9 %d" %
            (s["pa"], s["pa.xz"], s["vcd"], s["vcd.xz"], s["vcd9"]))
        log("  .pa/vcdiff %s   xz(.pa)/xdelta3 -9 %s" %
            (verdict(".pa/vcdiff", s["pa"] / s["vcd"]), verdict("xz(.pa)/xdelta3 -9", s["pa.xz"] / s["vcd9"])))
        log("  make %s, xdelta3 -9 -S none -e %s: ratio of medians %.2f; peak memory / font: make %s, xdelta3 %.2f" %
            (ms(made["make"]), ms(made["xdelta3 -e"]), made["make"][1] / made["xdelta3 -e"][1],
             verdict("make peak/font", made["make_rss"]), made["xd_e_rss"]))

    log("\nHow cost grows (apply, medians of this run):")
    log("  %-11s %8s %8s %9s %10s %9s %12s %11s %11s" % ("pair", "MB", "glyphs", "records", "apply ms", "ms/MB",
                                                          "apply/floor", "apply/xd3", "peak/font"))
    for name, (size, made, times, peaks, wizard) in results.items():
        a = times["apply"][1]
        log("  %-11s %8.1f %8d %9d %10.1f %9.2f %12.2f %11.2f %11.2f" %
            (name, size / 2**20, PAIRS[name][0], made["records"], a * 1000, a * 1000 / (size / 2**20),
             a / times["floor"][1], a / times["xdelta3"][1], peaks["apply"]))


if __name__ == "__main__":
    main()
