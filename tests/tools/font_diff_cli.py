#!/usr/bin/python3
"""font-diff's command line as a user meets it: a table of bad invocations, each with its exit
status and the line it must print, and the conventions (--version, --help, `--`, options
among the operands, --json errors as one JSON object).

usage: font_diff_cli.py FONT_DIFF WORKDIR OLD.otf NEW.otf
"""
import fcntl
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import time

TRY = "Try 'font-diff --help' for more information."
NOBODY = 65534
FAILURES = []


def run(args, as_nobody=False):
    def drop():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return subprocess.run(args, capture_output=True, text=True,
                          preexec_fn=drop if as_nobody and os.getuid() == 0 else None)


def main():
    tool, work, old, new = (os.path.abspath(a) for a in sys.argv[1:5])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o755)

    def fixture(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    new_bytes = open(new, "rb").read()
    text = fixture("notes.txt", b"Hello, this is not a font.\n")
    empty = fixture("empty.otf", b"")
    short = fixture("short.otf", b"OT")
    truetype = fixture("truetype.ttf", b"\0\1\0\0" + new_bytes[4:])
    collection = fixture("collection.ttc", b"ttcf" + new_bytes[4:])
    unreadable = fixture("unreadable.otf", new_bytes)
    os.chmod(unreadable, 0o000 if os.getuid() != 0 else 0o600)
    folder = os.path.join(work, "folder.otf")
    os.makedirs(folder)
    missing = os.path.join(work, "missing.otf")
    huge_sums = os.path.join(work, "huge.sums")  # sparse, beyond what a whole read takes
    with open(huge_sums, "wb") as f:
        f.truncate(3 << 30)
    out = os.path.join(work, "out.pa")
    # The installed font's fault alone is told as the installed font's: its second 'GSUB'.
    old_bytes = bytearray(open(old, "rb").read())
    vorg = next(12 + 16 * i for i in range(old_bytes[4] << 8 | old_bytes[5])
                if old_bytes[12 + 16 * i:16 + 16 * i] == b"VORG")
    old_bytes[vorg:vorg + 4] = b"GSUB"
    twice = fixture("twice.otf", bytes(old_bytes))
    fixture("-dash.pa", b"")
    diff = os.path.join(work, "good.pa")
    if run([tool, "make", old, new, diff]).returncode != 0:
        print("FAIL: make of the good pair")
        return 1

    sums_alias = os.path.join(work, ".", "good.pa.sums")  # another spelling of the diff's manifest
    sums_before = open(diff + ".sums", "rb").read()
    usage = lambda line: (64, "^font-diff%s\n%s\n$" % (line, re.escape(TRY)))
    refused = lambda line: (1, "^font-diff make: %s\n$" % line)
    sig = "not an OpenType font with CFF outlines: "
    # arguments, (status, stderr pattern)[, as nobody]
    table = [
        ([], usage(": missing command \\(make, apply, inspect or verify\\)")),
        (["frobnicate"], usage(": unknown command 'frobnicate' \\(make, apply, inspect or verify\\)")),
        (["--frobnicate"], usage(": unknown option '--frobnicate'")),
        (["--version=2"], usage(": option '--version' takes no value")),
        (["make", old], usage(" make: expects OLD.otf NEW.otf OUT.pa, got 1 argument")),
        (["make", old, new, out, "extra"], usage(" make: expects OLD.otf NEW.otf OUT.pa, got 4 arguments")),
        (["make", "--json", old, new, out], usage(" make: unknown option '--json'")),
        (["make", "-x", old, new, out], usage(" make: unknown option '-x'")),
        (["make", old, new, old], usage(" make: %s: is one of the fonts" % re.escape(old))),
        (["apply", old, diff], usage(" apply: expects INSTALLED.otf DIFF.pa OUT.otf, got 2 arguments")),
        (["apply", old, diff, diff + ".sums"], usage(" apply: %s: would overwrite an input; INSTALLED stays untouched"
                                                     % re.escape(diff + ".sums"))),
        (["apply", old, diff, sums_alias], usage(" apply: %s: would overwrite an input; INSTALLED stays untouched"
                                                 % re.escape(sums_alias))),
        (["inspect"], usage(" inspect: expects DIFF.pa, got 0 arguments")),
        (["verify", new], usage(" verify: expects FONT.otf MANIFEST, got 1 argument")),
        (["verify", new, huge_sums], (1, "^font-diff verify: %s: larger than 65536 bytes\n$" % re.escape(huge_sums))),
        (["verify", folder, diff + ".sums"], (1, "^font-diff verify: %s: is a folder, not a file\n$" % re.escape(folder))),
        (["verify", short, diff + ".sums"], (1, "^font-diff verify: %s: shorter than an sfnt offset table \\(12 bytes\\)\n$"
                                              % re.escape(short))),
        (["inspect", "--json=yes", diff], usage(" inspect: option '--json' takes no value")),
        (["inspect", "--help=all"], usage(" inspect: option '--help' takes no value")),
        (["make", text, new, out], refused(re.escape(text) + ": " + sig +
                                           "its first four bytes are 48 65 6C 6C \\('Hell'\\), not 'OTTO'")),
        (["make", old, empty, out], refused(re.escape(empty) + ": " + sig + "the file is empty, not an 'OTTO' font")),
        (["make", short, new, out], refused(re.escape(short) + ": " + sig +
                                            "the file holds only 2 bytes \\(4F 54\\), not an 'OTTO' font")),
        (["make", old, truetype, out], refused(re.escape(truetype) + ": " + sig +
                                               "its first four bytes are 00 01 00 00 \\(a TrueType font\\), not 'OTTO'")),
        (["make", collection, new, out], refused(re.escape(collection) + ": " + sig +
                                                 "its first four bytes are 74 74 63 66 \\(a font collection\\), not 'OTTO'")),
        (["make", folder, new, out], refused(re.escape(folder) + ": is a folder, not a file")),
        (["make", old, missing, out], refused(re.escape(missing) + ": no such file")),
        (["make", unreadable, new, out], refused(re.escape(unreadable) + ": not readable: Permission denied"), True),
        (["inspect", missing], (1, "^font-diff inspect: %s: no such file\n$" % re.escape(missing))),
        (["inspect", empty], (1, "^font-diff inspect: %s: the file is empty, not a diff\n$" % re.escape(empty))),
        (["apply", text, diff, out], (2, "^font-diff apply: %s: %s" % (re.escape(text), sig) + "its first four bytes are 48 65 6C 6C")),
        (["apply", folder, diff, out], (2, "^font-diff apply: %s: is a folder, not a file\n$" % re.escape(folder))),
        (["apply", twice, diff, out], (2, "^font-diff apply: %s: tag-once: 'GSUB': the installed font has this table twice\n$"
                                       % re.escape(twice))),
    ]
    for entry in table:
        args, (status, pattern) = entry[0], entry[1]
        r = run([tool] + args, as_nobody=len(entry) > 2)
        if r.returncode != status or not re.search(pattern, r.stderr):
            FAILURES.append(args)
            print("FAIL: font-diff %s -> %d (want %d), stderr %r, want /%s/"
                  % (" ".join(args), r.returncode, status, r.stderr, pattern))
    if os.path.exists(out):
        FAILURES.append("out")
        print("FAIL: a refused command wrote", out)
    if open(diff + ".sums", "rb").read() != sums_before:
        FAILURES.append("sums")
        print("FAIL: a refused apply wrote over the diff's manifest")

    # A make that fails once the manifest has landed puts back the manifest that stood before:
    # in a sticky folder, the engineer owns OUT.pa.sums but not OUT.pa, so the diff cannot land.
    if os.getuid() == 0:
        sticky = os.path.join(work, "sticky")
        os.makedirs(sticky)
        os.chmod(sticky, 0o1777)
        earlier = os.path.join(sticky, "x.pa")
        shutil.copy(diff, earlier)
        shutil.copy(diff + ".sums", earlier + ".sums")
        os.chown(earlier + ".sums", NOBODY, NOBODY)
        before = {p: open(p, "rb").read() for p in (earlier, earlier + ".sums")}
        r = run([tool, "make", old, new, earlier], as_nobody=True)
        after = {p: open(p, "rb").read() if os.path.exists(p) else None for p in before}
        if r.returncode != 1 or after != before or sorted(os.listdir(sticky)) != ["x.pa", "x.pa.sums"]:
            FAILURES.append("sticky")
            print("FAIL: a failed make changed the diff and manifest beside OUT -> %d, stderr %r, folder %r"
                  % (r.returncode, r.stderr, sorted(os.listdir(sticky))))

    # Two makes into one OUT take turns with their pairs, so that neither's diff ends beside the
    # other's manifest: a make that finds the folder locked by another's commit waits for it.
    turns = os.path.join(work, "turns")
    os.makedirs(turns)
    held = os.open(turns, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(held, fcntl.LOCK_EX)  # as another make in the middle of its commit
    waiter = subprocess.Popen([tool, "make", old, new, os.path.join(turns, "x.pa")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    waited = waits_for_lock(waiter, os.fstat(held).st_ino)
    os.close(held)
    if not waited or waiter.wait() != 0 or run([tool, "inspect", os.path.join(turns, "x.pa")]).returncode != 0:
        FAILURES.append("turns")
        print("FAIL: a make committed its pair while another make's commit held the folder (waited %r, exit %r)"
              % (waited, waiter.returncode))

    # A file-size limit below OUT is the write's failure, told, never the end by SIGXFSZ; and
    # nothing is left beside OUT.
    limited = os.path.join(work, "limited")
    os.makedirs(limited)
    for args, status in ((["apply", old, diff, os.path.join(limited, "out.otf")], 8),
                         (["make", old, new, os.path.join(limited, "x.pa")], 1)):
        r = subprocess.run([tool] + args, capture_output=True, text=True,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512)))
        if r.returncode != status or "File too large" not in r.stderr or os.listdir(limited):
            FAILURES.append(args)
            print("FAIL: font-diff %s with files limited to 512 bytes -> %d (want %d), stderr %r, left %r"
                  % (" ".join(args), r.returncode, status, r.stderr, os.listdir(limited)))

    # An OUT whose name is as long as a name may be (its manifest's too) is written: the
    # temporary name beside it is cut to fit, and nothing else is left.
    long_names = os.path.join(work, "long-names")
    os.makedirs(long_names)
    for args, written in ((["apply", old, diff, "o" * 251 + ".otf"], ["o" * 251 + ".otf"]),
                          (["make", old, new, "d" * 247 + ".pa"], ["d" * 247 + ".pa", "d" * 247 + ".pa.sums"])):
        r = subprocess.run([tool] + args, capture_output=True, text=True, cwd=long_names)
        if r.returncode != 0 or sorted(os.listdir(long_names)) != written:
            FAILURES.append(args[0] + " long name")
            print("FAIL: font-diff %s with a name of %d bytes -> %d, stderr %r, folder %r"
                  % (args[0], len(args[-1]), r.returncode, r.stderr, os.listdir(long_names)))
        for name in os.listdir(long_names):
            os.remove(os.path.join(long_names, name))

    def expect(args, status, stdout_pattern):
        r = run([tool] + args)
        if r.returncode != status or not re.search(stdout_pattern, r.stdout):
            FAILURES.append(args)
            print("FAIL: font-diff %s -> %d (want %d), stdout %r" % (" ".join(args), r.returncode, status, r.stdout))
        return r

    for args in (["--version"], ["make", "--version"], ["inspect", diff, "--version"]):
        expect(args, 0, r"^font-diff \d+(\.\d+)*\n$")
    for args in (["--help"], ["help"], ["-h"]):
        expect(args, 0, "^usage: font-diff make")
    expect(["inspect", "--help"], 0, "^usage: font-diff inspect")
    # Options stand anywhere; `--` ends them, so a file named "-dash.pa" can be inspected.
    expect(["inspect", diff, "--json"], 0, '"font_name"')
    os.chdir(work)
    r = run([tool, "inspect", "--json", "--", "-dash.pa"])
    check_json(r, 1, {"error": "the file is empty, not a diff", "file": "-dash.pa"})
    # inspect --json always prints one JSON object, on refusals and usage errors too.
    check_json(run([tool, "inspect", "--json", missing]), 1, {"error": "no such file", "file": missing})
    check_json(run([tool, "inspect", "--json", text]), 1, {"file": text})
    check_json(run([tool, "verify", "--json", new, missing]), 1, {"error": "no such file", "file": missing})
    # The font whose table directory cannot be read is the file named, as a missing one is.
    check_json(run([tool, "verify", "--json", short, diff + ".sums"]), 1,
               {"error": "shorter than an sfnt offset table (12 bytes)", "file": short})
    # A name in a legacy encoding reads back byte for byte, unlike its UTF-8 look-alike.
    for name in ("missing\udce9.pa", "missing\u00e9.pa", "missing\u00c3\u00a9\udcff.pa"):
        r = subprocess.run([tool, "inspect", "--json", name], capture_output=True, text=True, errors="surrogateescape")
        check_json(r, 1, {"error": "no such file", "file": name})
    check_json(run([tool, "inspect", "--json"]), 64, {"error": "expects DIFF.pa, got 0 arguments", "file": None})
    check_json(run([tool, "inspect", "--json", "--bogus", diff]), 64, {"error": "unknown option '--bogus'"})

    # An answer that cannot be written is no answer: told, and not exit 0.
    with open("/dev/full", "wb") as full:
        for args in (["inspect", "--json", diff], ["verify", new, diff + ".sums"]):
            r = subprocess.run([tool] + args, stdout=full, stderr=subprocess.PIPE, text=True)
            if r.returncode != 1 or r.stderr != "font-diff: cannot write standard output: No space left on device\n":
                FAILURES.append(args)
                print("FAIL: font-diff %s > /dev/full -> %d, stderr %r" % (" ".join(args), r.returncode, r.stderr))

    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("all command-line cases pass")
    return 0


def waits_for_lock(child, inode):
    """True once `child` is listed as waiting for a lock on the file `inode`; false when it ends first."""
    while child.poll() is None:
        with open("/proc/locks") as f:
            for line in f:
                fields = line.split()
                if len(fields) > 6 and fields[1] == "->" and fields[5] == str(child.pid) \
                        and fields[6].rsplit(":", 1)[-1] == str(inode):
                    return True
        time.sleep(0.001)
    return False


def check_json(r, status, expected):
    try:
        got = json.loads(r.stdout)
    except ValueError:
        got = None
    ok = r.returncode == status and isinstance(got, dict) and "error" in got and \
        all(got.get(k) == v for k, v in expected.items())
    if not ok:
        FAILURES.append(expected)
        print("FAIL: inspect --json -> %d (want %d), stdout %r, want %r" % (r.returncode, status, r.stdout, expected))


if __name__ == "__main__":
    sys.exit(main())
