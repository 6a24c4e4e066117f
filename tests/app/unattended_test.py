#!/usr/bin/python3
"""font-reviser --unattended as an administrator meets it, on demo sandboxes below /tmp.

Usage: unattended_test.py FONT_REVISER FONT_DIFF SOURCE_DIR

Each outcome with its exit status and a report that fits app/run-report.schema.json
(python3-jsonschema), the same report in last-run.json, a dry run that writes nothing, the
lock (a second run while the first holds it), SIGTERM during the revision, the licensee's
serial absent from everything the program writes, the progress on a terminal, and a root run
over folders that belong to nobody.
"""
import hashlib
import json
import os
import pty
import pwd
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

import jsonschema

FONT_REVISER, FONT_DIFF, SOURCE_DIR = sys.argv[1:4]
del sys.argv[1:4]
with open(os.path.join(SOURCE_DIR, "app", "run-report.schema.json")) as schema_file:
    SCHEMA = json.load(schema_file)
JUDGE = os.path.join(SOURCE_DIR, "tests", "opentype", "judge_revised.py")
SERIAL = b"KRM-0042-7731-QZW5"
SERIAL_UTF16 = SERIAL.decode().encode("utf-16-be")
WEIGHTS = ["Reg", "Med", "DeB", "Bol"]

_family = None


def family():
    """One demo family and its diffs for the whole module (old, new, Resources)."""
    global _family
    if _family is None:
        _family = tempfile.mkdtemp(prefix="fr-family.", dir="/tmp")
        subprocess.run([os.path.join(SOURCE_DIR, "resources", "make-demo-resources"), FONT_DIFF,
                        "/usr/bin/python3", _family], check=True, stdout=subprocess.DEVNULL)
    return _family


def read(path):
    with open(path, "rb") as f:
        return f.read()


def digest(path):
    return hashlib.sha256(read(path)).hexdigest()


class Sandbox:
    """A volume laid out as scripts/demo does, directly below /tmp (the search's depth limits
    count from "/"), with its own state folder for last-run.json."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="fr-unattended.", dir="/tmp")
        os.chmod(self.root, 0o755)
        for part in ("family", "Resources"):
            shutil.copytree(os.path.join(family(), part), os.path.join(self.root, part))
        subprocess.run([os.path.join(SOURCE_DIR, "resources", "make-demo-sandbox"), self.root], check=True)
        self.volume = os.path.join(self.root, "volume")
        self.resources = os.path.join(self.root, "Resources")
        self.state = os.path.join(self.root, "state")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def fonts(self):
        return [os.path.join(self.volume, "Library/Fonts/VT-KoruminaTQzw5-%s.otf" % w) for w in WEIGHTS]

    def cache_files(self):
        folder = os.path.join(self.volume, "Users/VELTRANO/Fonts/download/add")
        return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("6140"))

    def tree_digest(self):
        files = []
        for top, _, names in os.walk(self.volume):
            files += [os.path.join(top, n) for n in names]
        return {f: digest(f) for f in sorted(files)}

    def env(self, **extra):
        env = dict(os.environ, XDG_STATE_HOME=self.state, DISPLAY="", WAYLAND_DISPLAY="", QT_QPA_PLATFORM="")
        env.update(extra)
        return env

    def args(self, *more):
        return [FONT_REVISER, "--unattended", "--volume", self.volume, "--resources", self.resources] + list(more)

    def run(self, *more, env=None):
        return subprocess.run(self.args(*more), capture_output=True, env=env or self.env(), timeout=120)

    def last_run(self):
        return json.loads(read(os.path.join(self.state, "font-reviser", "last-run.json")))


def read_until(stream, marker):
    """What a running program has written to `stream` up to `marker`."""
    seen = b""
    while marker not in seen:
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            raise AssertionError("no %r in: %s" % (marker, seen.decode()))
        seen += chunk
    return seen


def revised_is_new(font, weight):
    """The font is the new version with the serial carried over (fontTools checkChecksums=2,
    byte for byte against NEW) and passes ots-sanitize."""
    new = os.path.join(family(), "family", "new", "VT-KoruminaTQzw5-%s.otf" % weight)
    judge = subprocess.run(["/usr/bin/python3", JUDGE, font, new, SERIAL.decode()], capture_output=True)
    ots = subprocess.run(["ots-sanitize", font], capture_output=True)
    return judge.returncode == 0 and ots.returncode == 0


class UnattendedTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.close)

    def report_of(self, result):
        self.assertNotIn(SERIAL, result.stdout + result.stderr)
        self.assertNotIn(SERIAL_UTF16, result.stdout + result.stderr)
        report = json.loads(result.stdout)
        jsonschema.validate(report, SCHEMA)
        self.assertEqual(report["exit_status"], result.returncode)
        self.assertEqual(report, self.sandbox.last_run(), "last-run.json holds the same report")
        return report

    def test_a_run_revises_everything_and_a_second_finds_nothing(self):
        cache = self.sandbox.cache_files()
        first = self.sandbox.run("--report", "-")
        self.assertEqual(first.returncode, 0, first.stderr.decode())
        report = self.report_of(first)
        self.assertEqual(report["outcome"], "revised")
        self.assertEqual(report["mode"], "unattended")
        self.assertEqual([s["weight"] for s in report["sources"]], WEIGHTS)
        self.assertEqual(sorted(t["path"] for t in report["targets"]), sorted(self.sandbox.fonts()))
        for target in report["targets"]:
            self.assertEqual(target["result"], {"name": "UPDATE_SUCCESS", "value": 0})
            self.assertEqual((target["version_before_text"], target["version_after_text"]), ("1.000", "1.100"))
            self.assertEqual((target["manifest_used"], target["refusal"]), (True, None))
        self.assertEqual(sorted(report["cache_files_deleted"]), cache)
        self.assertEqual(self.sandbox.cache_files(), [])
        self.assertEqual(report["restart"], {"mode": "never", "requested": False, "status": None})
        for font, weight in zip(self.sandbox.fonts(), WEIGHTS):
            self.assertTrue(revised_is_new(font, weight), font)
        stderr = first.stderr.decode()
        self.assertIn("font 1 of 4: ", stderr)
        self.assertIn("searching " + self.sandbox.volume, stderr)
        self.assertIn("改訂が正常に終了しました。", stderr)

        second = self.sandbox.run("--report", "-")
        self.assertEqual(second.returncode, 0)
        report = self.report_of(second)
        self.assertEqual(report["outcome"], "nothing-to-revise")
        self.assertEqual(report["targets"], [])

    def test_a_copy_that_is_not_the_foundrys_old_version_is_refused_with_its_table(self):
        font = self.sandbox.fonts()[0]
        data = bytearray(read(font))
        num = struct.unpack_from(">H", data, 4)[0]
        records = [struct.unpack_from(">4sIII", data, 12 + 16 * i) for i in range(num)]
        offset, length = next((o, n) for tag, _, o, n in records if tag == b"CFF ")
        data[offset + length // 2] ^= 1
        with open(font, "wb") as f:
            f.write(data)
        result = self.sandbox.run("--report", "-")
        self.assertEqual(result.returncode, 1, result.stderr.decode())
        report = self.report_of(result)
        target = next(t for t in report["targets"] if t["path"] == font)
        self.assertEqual(target["result"], {"name": "UPDATE_ERR_READ_FONT", "value": 2})
        self.assertTrue(target["manifest_used"])
        self.assertEqual((target["refusal"]["rule"], target["refusal"]["table"]), ("manifest-old-version", "CFF "))
        self.assertEqual(read(font), bytes(data))

    def test_a_dry_run_lists_what_would_be_revised_and_writes_nothing(self):
        before = self.sandbox.tree_digest()
        report_file = os.path.join(self.sandbox.root, "check.json")
        result = self.sandbox.run("--check", "--report", report_file)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(result.stdout, b"")
        report = json.loads(read(report_file))
        jsonschema.validate(report, SCHEMA)
        self.assertTrue(report["check"])
        self.assertEqual(report["outcome"], "revised")
        self.assertEqual(len(report["targets"]), 4)
        self.assertTrue(all(t["result"] is None for t in report["targets"]))
        self.assertEqual(report["cache_files_deleted"], [])
        self.assertEqual(self.sandbox.tree_digest(), before)
        self.assertIn(b"4 fonts would be revised:", result.stderr)
        # Nor the account of the last real run.
        self.assertFalse(os.path.exists(os.path.join(self.sandbox.state, "font-reviser", "last-run.json")))

    def test_each_outcome_has_its_exit_status(self):
        # failed (1): a diff that the inventory accepts (its header) but that cannot be read.
        diff = os.path.join(self.sandbox.resources, "VT-KoruminaTQzw5-Med.pa")
        data = read(diff)
        with open(diff, "wb") as f:
            f.write(data[:len(data) // 2])
        failed = self.sandbox.run("--report", "-")
        self.assertEqual(failed.returncode, 1, failed.stderr.decode())
        report = self.report_of(failed)
        self.assertEqual(report["outcome"], "failed")
        self.assertIn("の改訂ファイルの読み込みに失敗しました。", report["message"])
        self.assertIn({"name": "UPDATE_ERR_READ_DIFF", "value": 7}, [t["result"] for t in report["targets"]])
        self.assertEqual(report["cache_files_deleted"], [], "a failed run deletes no cache file")
        self.assertEqual(len(self.sandbox.cache_files()), 4)
        self.assertIn(report["message"].encode(), failed.stderr)

        # failed (1): no diff files at all.
        empty = os.path.join(self.sandbox.root, "empty")
        os.mkdir(empty)
        result = subprocess.run([FONT_REVISER, "--unattended", "--volume", self.sandbox.volume, "--resources", empty,
                                 "--report", "-"], capture_output=True, env=self.sandbox.env())
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.report_of(result)["message"], "改訂元のフォントが存在しません。\n改訂を中止します。")

        # refused (2) is a start-up check: Font Book, which the controller's tests stand in for
        # (a process named so here would refuse every other run on this machine meanwhile).

        # usage (64) comes before any run.
        self.assertEqual(subprocess.run(self.sandbox.args("--restart", "later"), capture_output=True).returncode, 64)

    def test_sigterm_during_the_revision_stops_at_the_next_step(self):
        fonts = self.sandbox.fonts()
        old = {f: digest(f) for f in fonts}
        cache = self.sandbox.cache_files()
        process = subprocess.Popen(self.sandbox.args("--report", "-"), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.sandbox.env())
        # The first progress report of the first font: the revision is under way.
        seen = read_until(process.stderr, b"font 1 of 4: ")
        process.send_signal(signal.SIGTERM)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 3, (seen + stderr).decode())
        self.assertNotIn(SERIAL, stdout + seen + stderr)
        report = json.loads(stdout)
        jsonschema.validate(report, SCHEMA)
        self.assertEqual(report["outcome"], "stopped")
        self.assertIn(b"SIGTERM", seen + stderr)
        self.assertIn({"name": "UPDATE_ABORTED", "value": 6}, [t["result"] for t in report["targets"]])
        # Every font is the old one or the verified revised one; no cache file is deleted.
        for font, weight in zip(fonts, WEIGHTS):
            self.assertTrue(digest(font) == old[font] or revised_is_new(font, weight), font)
        self.assertEqual(self.sandbox.cache_files(), cache)
        self.assertEqual(report["cache_files_deleted"], [])

    def test_a_second_run_while_the_first_holds_the_lock(self):
        first = subprocess.Popen(self.sandbox.args(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 env=self.sandbox.env())
        # Frozen once it searches: it holds the lock from before the search to its end.
        read_until(first.stderr, b"searching ")
        first.send_signal(signal.SIGSTOP)
        try:
            second = self.sandbox.run("--report", "-")
            other = Sandbox()
            self.addCleanup(other.close)
            beside = other.run("--quiet")
        finally:
            first.send_signal(signal.SIGCONT)
        first.communicate(timeout=60)
        self.assertEqual(first.returncode, 0)
        self.assertEqual(second.returncode, 75, second.stderr.decode())
        report = json.loads(second.stdout)
        jsonschema.validate(report, SCHEMA)
        self.assertTrue(report["lock_held"])
        self.assertEqual(report["targets"], [])
        self.assertIn(("process %d" % first.pid).encode(), second.stderr)
        self.assertIn(("プロセス %d" % first.pid), report["message"])
        self.assertEqual(beside.returncode, 0, "a run over other folders is not held up: " + beside.stderr.decode())

    def test_an_error_text_of_the_system_is_utf8_under_a_legacy_locale(self):
        # The program's texts are UTF-8, so the system's text of an error must be too: in
        # ja_JP.eucJP it arrived in EUC-JP, which the report showed as other characters and
        # stray bytes, as did the message window. A folder at the lock file's name makes the
        # lock fail with the system's "Is a directory".
        locales = tempfile.mkdtemp(prefix="fr-locales.", dir="/tmp")
        self.addCleanup(shutil.rmtree, locales, True)
        os.chmod(locales, 0o755)
        made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "EUC-JP", os.path.join(locales, "ja_JP.eucJP")],
                              capture_output=True)
        env = self.sandbox.env(LOCPATH=locales, LC_ALL="ja_JP.eucJP", LANG="ja_JP.eucJP")
        expected = subprocess.run(
            ["/usr/bin/python3", "-c",
             "import errno, locale, os, sys; locale.setlocale(locale.LC_ALL, '');"
             "sys.stdout.buffer.write(os.strerror(errno.EISDIR).encode())"],
            capture_output=True, env=env).stdout.decode()
        if made.returncode != 0 or not expected or expected.isascii():
            self.skipTest("no ja_JP.eucJP locale with the C library's Japanese texts (locales, libc-l10n)")
        # Run by nobody when run as root: the lock folder is the session's runtime folder.
        nobody = pwd.getpwnam("nobody")
        as_other = os.getuid() == 0
        runtime = os.path.join(self.sandbox.root, "runtime")
        os.mkdir(runtime, 0o700)
        if as_other:
            for top, dirs, names in os.walk(self.sandbox.root):
                for name in dirs + names + [""]:
                    os.lchown(os.path.join(top, name) if name else top, nobody.pw_uid, nobody.pw_gid)
        volume = os.stat(self.sandbox.volume)
        lock = os.path.join(runtime, "font-reviser-volume-%x-%x.lock" % (volume.st_dev, volume.st_ino))
        os.mkdir(lock)
        if as_other:
            os.chown(lock, nobody.pw_uid, nobody.pw_gid)

        def drop():
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        env.update(XDG_RUNTIME_DIR=runtime, HOME=self.sandbox.root)
        result = subprocess.run(self.sandbox.args("--report", "-"), capture_output=True, env=env, timeout=120,
                                preexec_fn=drop if as_other else None)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        message = json.loads(result.stdout)["message"]
        self.assertIn(lock + ": " + expected, message)

    def test_quiet_keeps_the_messages_and_a_terminal_gets_one_redrawn_line(self):
        quiet = self.sandbox.run("--quiet", "--check")
        self.assertEqual(quiet.returncode, 0)
        self.assertEqual(quiet.stderr, b"")
        again = Sandbox()
        self.addCleanup(again.close)
        master, slave = pty.openpty()
        process = subprocess.Popen(again.args("--restart", "request"), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=slave, env=again.env())
        os.close(slave)
        out = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            try:
                chunk = os.read(master, 65536) if ready else b""
            except OSError:
                chunk = b""
            if not chunk:
                break
            out += chunk
        os.close(master)
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertIn(b"\r\x1b[Kfont 4 of 4: ", out)
        # A sandbox's restart request is printed, never sent.
        self.assertIn(b"Restart requested (not sent: sandbox run)", out)
        self.assertNotIn(SERIAL, out)

    def test_a_report_that_cannot_be_written_is_told(self):
        # Standard output as --report FILE: a report that does not land is said on stderr.
        # The system's text of the error is in the user's language: English here, whatever
        # the language of the one who runs the tests.
        with open("/dev/full", "wb") as full:
            result = subprocess.run(self.sandbox.args("--quiet", "--report", "-"), stdout=full,
                                    stderr=subprocess.PIPE, env=self.sandbox.env(LC_ALL="C", LANGUAGE=""), timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn(b"font-reviser: cannot write --report -: No space left on device\n", result.stderr)
        self.assertEqual(self.sandbox.last_run()["outcome"], "revised")

    def test_a_file_size_limit_is_answered_not_a_signal(self):
        # RLIMIT_FSIZE below the fonts: the first font's write is refused and everything stays
        # as it was. Above the revised fonts but below the report: the fonts are revised and
        # the report that cannot land is told. Neither leaves a half-written file.
        for limit, status, outcome in ((1024, 1, "failed"), (2048, 0, "revised")):
            with self.subTest(limit=limit):
                sandbox = Sandbox()
                self.addCleanup(sandbox.close)
                before = sandbox.tree_digest()
                result = subprocess.run(
                    sandbox.args("--report", "-"), capture_output=True, env=sandbox.env(), timeout=120,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                self.assertEqual(result.returncode, status, result.stderr.decode())
                self.assertEqual(json.loads(result.stdout)["outcome"], outcome)
                self.assertIn(b"font-reviser: cannot write the run's report: ", result.stderr)
                state = os.path.join(sandbox.state, "font-reviser")
                self.assertEqual(os.listdir(state) if os.path.isdir(state) else [], [])
                if outcome == "failed":
                    self.assertEqual(sandbox.tree_digest(), before)
                else:
                    for font, weight in zip(sandbox.fonts(), WEIGHTS):
                        self.assertTrue(revised_is_new(font, weight), font)

    def test_a_small_stack_limit_still_revises_and_reports(self):
        # Threads take their stack size from RLIMIT_STACK unless told otherwise; the font
        # cache's refresh at the end runs on a worker and needs more than 64 KB.
        limit = 64 << 10
        result = subprocess.run(self.sandbox.args("--report", "-"), capture_output=True, env=self.sandbox.env(),
                                timeout=120,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (limit, limit)))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(self.report_of(result)["outcome"], "revised")

    def test_control_characters_of_a_folder_name_never_reach_the_terminal(self):
        # Any user can name a folder of theirs so; root's run shows it on the administrator's
        # terminal: as the search's folder, in the font list, the progress, the engine's
        # refusal and the failure message. A line break in it starts no line of the list, the
        # progress or the refusal (the failure message keeps its own line breaks).
        folder = os.path.join(self.sandbox.volume.encode(), b"Library/Fonts/e\x1b]0;x\x07\x1b[2J\r\xc2\x9b" b"31m\nforged")
        os.makedirs(folder)
        font = os.path.join(folder, b"VT-KoruminaTQzw5-Reg.otf")
        shutil.move(self.sandbox.fonts()[0], font)
        data = bytearray(read(font))
        data[-8] ^= 1  # no longer the foundry's old version: refused, with its reason
        with open(font, "wb") as f:
            f.write(data)
        result = self.sandbox.run("--report", "-")
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        shown = b"e\\x1B]0;x\\x07\\x1B[2J\\x0D\\xC2\\x9B31m\\x0Aforged/VT-KoruminaTQzw5-Reg.otf"
        path = re.escape(self.sandbox.volume.encode() + b"/Library/Fonts/" + shown)
        for line in (rb"\n  ", rb"\nfont [1-4] of 4: ", rb"\nfont-reviser: "):
            self.assertRegex(result.stderr, line + path)
        for control in (b"\x1b", b"\x07", b"\r", b"\xc2\x9b"):
            self.assertNotIn(control, result.stderr)
        report = self.report_of(result)
        self.assertIn(font.decode(), [t["path"] for t in report["targets"]], "the report keeps the name as it is")

    def test_names_of_no_utf8_read_back_from_the_report_byte_for_byte(self):
        # Folders and files named in a legacy encoding beside ones whose UTF-8 looks alike
        # (what Latin-1 would make of the bytes): a reader tells each one by its name.
        root = os.path.dirname(self.sandbox.volume).encode()
        volumes = [os.path.join(root, n) for n in (b"v\xe9", "v\u00e9".encode(), b"v\xc3\xa9\xff",
                                                   "v\u00c3\u00a9\u00ff".encode(), b"v\xc0\xaf", b"v\xef\xbf\xbd\xff")]
        for volume in volumes:
            os.makedirs(volume)
        add = os.path.join(self.sandbox.volume.encode(), b"Users/VELTRANO/Fonts/download/add")
        cache = [os.path.join(add, n) for n in (b"61401\xe9.otf", "61401\u00e9.otf".encode())]
        for name in cache:
            shutil.copy(self.sandbox.fonts()[0], name)
        args = self.sandbox.args("--report", "-")
        for volume in volumes:
            args += [b"--volume", volume]
        result = subprocess.run(args, capture_output=True, env=self.sandbox.env(), timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        report = self.report_of(result)
        self.assertEqual([os.fsencode(v) for v in report["volumes"][1:]], volumes)
        self.assertTrue(set(cache) <= {os.fsencode(c) for c in report["cache_files_deleted"]},
                        report["cache_files_deleted"])

    def test_a_font_in_a_folder_named_in_no_utf8_is_revised(self):
        # Its UTF-8 look-alike beside it: two fonts, each revised and named apart.
        fonts = []
        for folder, weight in ((b"caf\xe9", "Reg"), ("caf\u00e9".encode(), "Med")):
            os.makedirs(os.path.join(self.sandbox.volume.encode(), folder))
            fonts.append((os.path.join(self.sandbox.volume.encode(), folder, b"VT-KoruminaTQzw5-%s.otf" % weight.encode()),
                          weight))
            shutil.move(self.sandbox.fonts()[WEIGHTS.index(weight)], fonts[-1][0])
        result = self.sandbox.run("--report", "-")
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        report = self.report_of(result)
        paths = [os.fsencode(t["path"]) for t in report["targets"]]
        for font, weight in fonts:
            self.assertIn(font, paths)
            self.assertTrue(revised_is_new(font, weight), font)
        self.assertIn(b"\n  " + self.sandbox.volume.encode() + b"/caf\\xE9/VT-KoruminaTQzw5-Reg.otf", result.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "needs root")
    def test_a_root_run_over_folders_that_belong_to_nobody(self):
        nobody = pwd.getpwnam("nobody")
        for top, dirs, names in os.walk(self.sandbox.volume):
            for name in dirs + names + [""]:
                os.lchown(os.path.join(top, name) if name else top, nobody.pw_uid, nobody.pw_gid)
        result = self.sandbox.run("--report", "-")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        report = self.report_of(result)
        self.assertEqual(report["outcome"], "revised")
        for font, weight in zip(self.sandbox.fonts(), WEIGHTS):
            self.assertTrue(revised_is_new(font, weight), font)
            self.assertEqual(os.stat(font).st_uid, nobody.pw_uid, "the font keeps its owner: " + font)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        if _family:
            shutil.rmtree(_family, ignore_errors=True)
