#!/usr/bin/python3
"""The real program, run by root over a user's folders, against that user: an attacker
process running as nobody that owns the folders the scan visits, and that swaps one of them
for a symbolic link to a folder of root's the moment the program has read what it found
there (inotify, as a real attacker would). Neither the font of the same name in root's folder
nor root's file named like a cache file may be touched, whatever the run then reports.

Usage: attacker_test.py FONT_REVISER FONT_DIFF SOURCE_DIR
"""
import ctypes
import os
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

FONT_REVISER, FONT_DIFF, SOURCE_DIR = sys.argv[1:4]
del sys.argv[1:4]
FONT = "VT-KoruminaTQzw5-Reg.otf"
IN_OPEN = 0x20
IN_ISDIR = 0x40000000
EVENT = struct.Struct("iIII")


def digest_tree(top):
    """Every name below `top` with its owner, mode, inode and bytes (links not followed)."""
    seen = {}
    for folder, dirs, names in os.walk(top):
        for name in dirs + names:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            data = open(path, "rb").read() if os.path.isfile(path) and not os.path.islink(path) else b""
            seen[os.path.relpath(path, top)] = (st.st_uid, st.st_mode, st.st_ino, data)
    return seen


class Attacker:
    """A child that becomes nobody, watches `folder` and, at the `nth` open of `name` in it
    (the folder itself when `name` is None), renames the folder away and puts a link to
    `target` in its place."""

    def __init__(self, folder, name, nth, target):
        ready_r, ready_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            code = 1
            try:
                os.close(ready_r)
                nobody = pwd.getpwnam("nobody")
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
                libc = ctypes.CDLL("libc.so.6", use_errno=True)
                fd = libc.inotify_init1(0)
                if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), IN_OPEN) < 0:
                    os._exit(2)
                os.write(ready_w, b"r")
                count = 0
                while count < nth:
                    buf = os.read(fd, 65536)
                    at = 0
                    while at < len(buf):
                        _, mask, _, length = EVENT.unpack_from(buf, at)
                        event_name = buf[at + EVENT.size:at + EVENT.size + length].rstrip(b"\0").decode()
                        at += EVENT.size + length
                        mine = (mask & IN_ISDIR and not event_name) if name is None else event_name == name
                        if mask & IN_OPEN and mine:
                            count += 1
                os.rename(folder, folder + ".away")
                os.symlink(target, folder)
                code = 0
            finally:
                os._exit(code)
        os.close(ready_w)
        if os.read(ready_r, 1) != b"r":
            raise AssertionError("the attacker could not watch " + folder)
        os.close(ready_r)

    def swapped(self, seconds=30):
        """Whether the attacker made its swap: it is given `seconds` to finish what it saw
        (a loaded machine may run it late), then stopped if it is still waiting."""
        for _ in range(seconds * 10):
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                return os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
            time.sleep(0.1)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return False


@unittest.skipUnless(os.geteuid() == 0, "the program must run as root and the attacker as nobody")
class AttackerTest(unittest.TestCase):
    family = None

    @classmethod
    def setUpClass(cls):
        cls.family = tempfile.mkdtemp(prefix="fr-attack-family.", dir="/tmp")
        subprocess.run([os.path.join(SOURCE_DIR, "resources", "make-demo-resources"), FONT_DIFF,
                        "/usr/bin/python3", cls.family], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.family, ignore_errors=True)

    def setUp(self):
        # The sandbox sits directly below /tmp: the search's depth limits count from "/".
        self.root = tempfile.mkdtemp(prefix="fr-attack.", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.chmod(self.root, 0o755)
        for part in ("family", "Resources"):
            shutil.copytree(os.path.join(self.family, part), os.path.join(self.root, part))
        subprocess.run([os.path.join(SOURCE_DIR, "resources", "make-demo-sandbox"), self.root], check=True)
        self.volume = os.path.join(self.root, "volume")
        nobody = pwd.getpwnam("nobody")
        for folder, dirs, names in os.walk(self.volume):
            for name in dirs + names + [""]:
                os.lchown(os.path.join(folder, name) if name else folder, nobody.pw_uid, nobody.pw_gid)
        # Root's own folder, outside the volume, with a font and a file named as the attacker's.
        self.victim = os.path.join(self.root, "victim")
        os.makedirs(os.path.join(self.victim, "Fonts"))
        os.makedirs(os.path.join(self.victim, "add"))
        shutil.copy(os.path.join(self.root, "family", "old", FONT), os.path.join(self.victim, "Fonts", FONT))
        with open(os.path.join(self.victim, "add", "61401.otf"), "wb") as f:
            f.write(b"root's own file")
        self.before = digest_tree(self.victim)

    def run_program(self):
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.root, "state"), DISPLAY="", WAYLAND_DISPLAY="")
        return subprocess.run([FONT_REVISER, "--unattended", "--volume", self.volume,
                               "--resources", os.path.join(self.root, "Resources")],
                              capture_output=True, env=env, timeout=120)

    def test_font_folder_swapped_after_the_read(self):
        fonts = os.path.join(self.volume, "Library", "Fonts")
        # The first open is the search's identification, the second the update's read.
        attacker = Attacker(fonts, FONT, 2, os.path.join(self.victim, "Fonts"))
        result = self.run_program()
        self.assertIn(result.returncode, (0, 1), result.stderr.decode())
        self.assertTrue(attacker.swapped(), "the attacker never saw the update read the font")
        self.assertEqual(digest_tree(self.victim), self.before, "root's folder was changed")
        # The font that was read is revised where it is now, or left as it was.
        moved = os.path.join(fonts + ".away", FONT)
        if open(moved, "rb").read() != open(os.path.join(self.root, "family", "old", FONT), "rb").read():
            judge = subprocess.run(["/usr/bin/python3", "-c",
                                    "import sys; from fontTools.ttLib import TTFont; "
                                    "print(round(TTFont(sys.argv[1], checkChecksums=2)['head'].fontRevision, 3))",
                                    moved], capture_output=True, text=True)
            self.assertEqual(judge.stdout.strip(), "1.1", judge.stderr)

    def test_cache_folder_swapped_after_the_search(self):
        cache = os.path.join(self.volume, "Users", "VELTRANO", "Fonts", "download", "add")
        # The search lists the folder (its only open) and goes on; the deletion comes later.
        attacker = Attacker(cache, None, 1, os.path.join(self.victim, "add"))
        result = self.run_program()
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertTrue(attacker.swapped(), "the attacker never saw the search list the folder")
        self.assertEqual(digest_tree(self.victim), self.before, "root's folder was changed")
        # Nothing was deleted through the link; of the attacker's own cache files those the
        # run met before the swap are gone, the others still there (a loaded machine may run
        # the attacker late).
        left = [n for n in os.listdir(cache + ".away") if n.startswith("6140")]
        self.assertTrue(set(left) <= {"61401.otf", "61402.otf", "61403.otf", "61404.otf"}, left)

if __name__ == "__main__":
    unittest.main(verbosity=2)
