#!/usr/bin/python3
"""font-diff with memory running out at each of its allocations in turn (a preloaded
operator new that fails once, the N-th time): every run ends with an answer, never by a
signal, and what it leaves is right: nothing where it fails, and where it succeeds apply's OUT
the revised font, make's OUT.pa and OUT.pa.sums the diff a clean run makes, and nothing else
beside them.

usage: font_diff_no_memory.py FONT_DIFF PRELOAD WORKDIR OLD.otf NEW.otf
"""
import os
import shutil
import subprocess
import sys

FAILURES = []


def main():
    tool, preload, work, old, new = (os.path.abspath(a) for a in sys.argv[1:6])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    mark = os.path.join(work, "failed")
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")

    def run(args, n, folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        if os.path.exists(mark):
            os.remove(mark)
        e = dict(env, LD_PRELOAD=preload, FR_NO_MEMORY_AT=str(n), FR_NO_MEMORY_MARK=mark)
        return subprocess.run(args, capture_output=True, env=e, timeout=60)

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    reference = os.path.join(work, "reference")
    os.makedirs(reference)
    diff = os.path.join(reference, "x.pa")
    revised = os.path.join(reference, "revised.otf")
    for args in ([tool, "make", old, new, diff], [tool, "apply", old, diff, revised]):
        if subprocess.run(args, capture_output=True, env=env).returncode != 0:
            print("FAIL: the clean run of " + args[1])
            return 1
    expected = {"make": {"x.pa": read(diff), "x.pa.sums": read(diff + ".sums")},
                "apply": {"out.otf": read(revised)}}

    for command in ("apply", "make"):
        folder = os.path.join(work, command)
        out = os.path.join(folder, "x.pa" if command == "make" else "out.otf")
        args = [tool, "make", old, new, out] if command == "make" else [tool, "apply", old, diff, out]
        n = 0
        while True:
            n += 1
            result = run(args, n, folder)
            if not os.path.exists(mark):
                break  # past the last allocation
            what = "%s, allocation %d" % (command, n)
            if result.returncode < 0 or result.returncode > 125:
                FAILURES.append("%s: ended by signal or abort (status %d): %s" %
                                (what, result.returncode, result.stderr.decode(errors="replace")[-200:]))
                continue
            left = {name: read(os.path.join(folder, name)) for name in os.listdir(folder)}
            if result.returncode == 0:
                if left != expected[command]:
                    FAILURES.append(what + ": succeeded with other files: " + ", ".join(sorted(left)))
            elif left:
                FAILURES.append(what + ": failed (%d) and left %s" % (result.returncode, ", ".join(sorted(left))))
        print("%s: %d allocations, each failing once" % (command, n - 1))

    for f in FAILURES[:20]:
        print("FAIL: " + f)
    if len(FAILURES) > 20:
        print("... and %d more" % (len(FAILURES) - 20))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
