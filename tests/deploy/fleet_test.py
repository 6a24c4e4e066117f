#!/usr/bin/python3
"""The Ansible role font_reviser on a fleet of sandbox hosts of this machine.

Usage: fleet_test.py FONT_REVISER FONT_DIFF SOURCE_DIR

ansible-playbook (Debian's ansible-core) runs the example playbook against an inventory of
five hosts with ansible_connection=local, each with its own sandbox volume, state folder and
resources (deploy/ansible/make-sandbox-fleet). Check mode writes nothing and reports what
would change; the first run revises every font of the three good hosts (each revised font
passes fontTools with checkChecksums=2 and ots-sanitize) and reports them changed, while the
fourth host, whose fonts may not be replaced, fails with the program's message, and the fifth,
whose second volume holds a copy that is not the foundry's, reports its first volume's fonts
revised (changed) and fails; the second run changes nothing. In check mode a host that has not
had the package yet would change, and nothing is copied to it or installed. The role passes
ansible-lint. A host folder another user takes with a link is not laid out through. The package
kept on a host is not copied again once apt's cache is emptied.
"""
import hashlib
import json
import os
import pwd
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import yaml

FONT_REVISER, FONT_DIFF, SOURCE_DIR = sys.argv[1:4]
del sys.argv[1:4]
ANSIBLE = os.path.join(SOURCE_DIR, "deploy", "ansible")
HERE = os.path.dirname(os.path.abspath(__file__))
JUDGE = os.path.join(SOURCE_DIR, "tests", "opentype", "judge_revised.py")
SERIAL = "KRM-0042-7731-QZW5"
WEIGHTS = ["Reg", "Med", "DeB", "Bol"]
GOOD = ["sandbox-host1", "sandbox-host2", "sandbox-host3"]
LOCKED = "sandbox-host4"
PARTIAL = "sandbox-host5"
ROOT = os.geteuid() == 0


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class FleetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fleet = tempfile.mkdtemp(prefix="fr-fleet.", dir="/tmp")
        os.chmod(cls.fleet, 0o755)
        # A copy of the program that every user may run, whatever the build folder allows.
        program = os.path.join(cls.fleet, "font-reviser")
        shutil.copy(FONT_REVISER, program)
        subprocess.run([os.path.join(ANSIBLE, "make-sandbox-fleet"), cls.fleet, program, FONT_DIFF, "5"],
                       check=True, stdout=subprocess.DEVNULL)
        cls.inventory = os.path.join(cls.fleet, "inventory.yml")
        with open(cls.inventory) as f:
            inventory = yaml.safe_load(f)
        cls.hosts = inventory["font_reviser_hosts"]["hosts"]
        # The fourth host's fonts may not be replaced: their folder is not the running user's
        # to write (as root, the host runs the program as nobody).
        locked = cls.fleet + "-host4"
        fonts = os.path.join(locked, "volume", "Library", "Fonts")
        os.chmod(fonts, 0o555)
        if ROOT:
            nobody = pwd.getpwnam("nobody")
            os.chown(os.path.join(locked, "state"), nobody.pw_uid, nobody.pw_gid)
            wrapper = os.path.join(cls.fleet, "font-reviser-as-nobody")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups -- %s \"$@\"\n" % program)
            os.chmod(wrapper, 0o755)
            cls.hosts[LOCKED]["font_reviser_program"] = wrapper
        # The fifth host's second volume, searched after its first, holds a copy whose CFF is
        # not the foundry's old version: the run revises the first volume's fonts, then fails.
        fonts = os.path.join(cls.fleet + "-host5", "volume2", "Library", "Fonts")
        os.makedirs(fonts)
        with open(os.path.join(cls.fleet + "-host5", "volume", "Library", "Fonts", "VT-KoruminaTQzw5-Reg.otf"), "rb") as f:
            data = bytearray(f.read())
        records = [struct.unpack_from(">4sIII", data, 12 + 16 * i) for i in range(struct.unpack_from(">H", data, 4)[0])]
        offset, length = next((o, n) for tag, _, o, n in records if tag == b"CFF ")
        data[offset + length // 2] ^= 1
        with open(os.path.join(fonts, "VT-KoruminaTQzw5-Reg.otf"), "wb") as f:
            f.write(data)
        cls.hosts[PARTIAL]["font_reviser_volumes"].append(cls.fleet + "-host5/volume2")
        with open(cls.inventory, "w") as f:
            yaml.safe_dump(inventory, f)

    @classmethod
    def tearDownClass(cls):
        os.chmod(os.path.join(cls.fleet + "-host4", "volume", "Library", "Fonts"), 0o755)
        for i in range(1, 6):
            shutil.rmtree("%s-host%d" % (cls.fleet, i), ignore_errors=True)
        shutil.rmtree(cls.fleet, ignore_errors=True)

    def volume(self, host):
        return self.hosts[host]["font_reviser_volumes"][0]

    def fonts(self, host):
        return [os.path.join(self.volume(host), "Library/Fonts/VT-KoruminaTQzw5-%s.otf" % w) for w in WEIGHTS]

    def tree(self, host):
        files = {}
        for top, _, names in os.walk(self.volume(host)):
            for n in names:
                files[os.path.join(top, n)] = digest(os.path.join(top, n))
        return files

    def play(self, *options, inventory=None, hosts=None):
        """The playbook's run: its recap by host, the role's failure messages and reports."""
        inventory = inventory or self.inventory
        hosts = hosts or self.hosts
        facts_dir = tempfile.mkdtemp(prefix="facts.", dir=self.fleet)
        env = dict(os.environ, ANSIBLE_STDOUT_CALLBACK="default", ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.fleet, "ansible-local"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(self.fleet, "ansible-remote"))
        run = subprocess.run(["ansible-playbook", "-i", inventory, os.path.join(HERE, "fleet-playbook.yml"),
                              "-e", "font_reviser_playbook=" + os.path.join(ANSIBLE, "playbook.yml"),
                              "-e", "font_reviser_facts_dir=" + facts_dir] + list(options),
                             capture_output=True, text=True, env=env, timeout=600)
        stats = {}
        for host, counts in re.findall(r"^(\S+)\s+:\s+(ok=.*)$", run.stdout, re.M):
            stats[host] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", counts)}
        failures = {host: json.loads(result).get("msg", "")
                    for host, result in re.findall(r"^fatal: \[(\S+)\]: FAILED! => (\{.*\})$", run.stdout, re.M)}
        facts = {}
        for name in os.listdir(facts_dir):
            with open(os.path.join(facts_dir, name)) as f:
                facts[name[:-len(".json")]] = json.load(f)
        self.assertEqual(set(stats), set(hosts), run.stdout + run.stderr)
        self.last_output = run.stdout
        return stats, failures, facts

    def packaged_host(self, host, package, version, host_vars):
        """A package of no files built in the fleet, and an inventory of one host given it."""
        folder = os.path.join(self.fleet, host + "-package")
        os.makedirs(os.path.join(folder, "DEBIAN"))
        with open(os.path.join(folder, "DEBIAN", "control"), "w") as f:
            f.write("Package: %s\nVersion: %s\nArchitecture: all\n"
                    "Maintainer: fleet test <fleet@example.com>\nDescription: no files\n" % (package, version))
        deb = os.path.join(self.fleet, "%s_%s_all.deb" % (package, version))
        subprocess.run(["dpkg-deb", "--root-owner-group", "-b", folder, deb], check=True, stdout=subprocess.DEVNULL)
        inventory = os.path.join(self.fleet, host + ".yml")
        with open(inventory, "w") as f:
            yaml.safe_dump({"font_reviser_hosts": {"vars": {"ansible_connection": "local",
                                                            "ansible_python_interpreter": "/usr/bin/python3"},
                                                   "hosts": {host: dict(host_vars, font_reviser_deb=deb)}}}, f)
        return deb, inventory

    @unittest.skipUnless(ROOT, "the package is copied and installed as root")
    def test_the_package_kept_on_the_host_is_not_copied_again(self):
        # apt-get clean empties apt's cache of packages: the package kept on the host must not
        # be copied again then, and the host reported changed on every run. A package of no
        # files stands in for the program's, installed for the test and purged after it.
        name = "fr-fleet-test-" + re.sub("[^a-z0-9]", "", os.path.basename(self.fleet).split(".")[-1].lower())
        empty = tempfile.mkdtemp(prefix="empty.", dir="/tmp")
        deb, inventory = self.packaged_host("packaged-host", name, "0.1", {"font_reviser_volumes": [empty]})
        apt_cache = os.path.join("/var/cache/apt/archives", os.path.basename(deb))
        kept = os.path.join("/var/cache/font-reviser", os.path.basename(deb))
        kept_folder_was_there = os.path.isdir(os.path.dirname(kept))
        try:
            stats, _, _ = self.play(inventory=inventory, hosts=["packaged-host"])
            self.assertGreater(stats["packaged-host"]["changed"], 0)
            if os.path.exists(apt_cache):
                os.remove(apt_cache)
            stats, _, _ = self.play(inventory=inventory, hosts=["packaged-host"])
            self.assertEqual(stats["packaged-host"]["changed"], 0, self.last_output)
        finally:
            subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=300", "purge", "-y", name],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for path in (apt_cache, kept):
                if os.path.exists(path):
                    os.remove(path)
            if not kept_folder_was_there and os.path.isdir(os.path.dirname(kept)):
                os.rmdir(os.path.dirname(kept))
            os.rmdir(empty)

    @unittest.skipUnless(ROOT, "another user plants the link")
    def test_a_host_folder_taken_by_another_user_is_not_laid_out(self):
        # The hosts' folders lie beside the fleet in /tmp, at names anyone can foresee: a link
        # another user puts at one just after the old folder is removed (a stand-in mkdir plants
        # it then) must not have the sandbox laid out, and its volume removed, where it leads.
        work = tempfile.mkdtemp(prefix="fr-fleet-taken.", dir="/tmp")
        fleet, host = work + "-fleet", work + "-fleet-host1"
        try:
            victim = os.path.join(work, "victim")
            os.makedirs(os.path.join(victim, "volume"))
            open(os.path.join(victim, "volume", "keep"), "w").close()
            shim = os.path.join(work, "bin")
            os.makedirs(shim)
            with open(os.path.join(shim, "mkdir"), "w") as f:
                f.write('#!/bin/sh\nfor a; do case "$a" in "%s"|"%s"/*) [ -e "%s/planted" ] && continue\n'
                        '  touch "%s/planted"; setpriv --reuid=nobody --regid=nogroup --clear-groups -- ln -s "%s" "%s";;\n'
                        'esac; done\nexec /bin/mkdir "$@"\n' % (host, host, work, work, victim, host))
            os.chmod(os.path.join(shim, "mkdir"), 0o755)
            run = subprocess.run([os.path.join(ANSIBLE, "make-sandbox-fleet"), fleet, FONT_REVISER, FONT_DIFF, "1"],
                                 env=dict(os.environ, PATH=shim + ":" + os.environ["PATH"]), capture_output=True, text=True)
            self.assertTrue(os.path.islink(host), run.stderr)
            self.assertNotEqual(run.returncode, 0)
            self.assertEqual(sorted(os.listdir(victim)), ["volume"])
            self.assertEqual(os.listdir(os.path.join(victim, "volume")), ["keep"])
        finally:
            for path in (host, fleet, work):
                if os.path.islink(path):
                    os.unlink(path)
                else:
                    shutil.rmtree(path, ignore_errors=True)

    @unittest.skipUnless(ROOT, "the package is copied and installed as root")
    def test_check_mode_before_the_package_is_on_the_host(self):
        # A host that has not had the package yet: check mode copies nothing, so there is no
        # file to install from; the host would change, and nothing is written.
        version = "0.0~" + re.sub("[^a-z0-9]", "", os.path.basename(self.fleet).lower())
        deb, inventory = self.packaged_host("fresh-host", "font-reviser", version, self.hosts[GOOD[0]])
        cached = os.path.join("/var/cache/font-reviser", os.path.basename(deb))
        self.assertFalse(os.path.exists(cached))
        before = self.tree(GOOD[0])
        stats, failures, _ = self.play("--check", inventory=inventory, hosts=["fresh-host"])
        self.assertEqual((stats["fresh-host"]["changed"], stats["fresh-host"]["failed"]), (1, 0), failures)
        self.assertFalse(os.path.exists(cached))
        self.assertEqual(self.tree(GOOD[0]), before)

    def test_the_role_on_a_fleet(self):
        lint = shutil.which("ansible-lint")
        if lint:
            check = subprocess.run([lint, "--offline", "playbook.yml", "roles/font_reviser"], cwd=ANSIBLE,
                                   capture_output=True, text=True)
        else:
            check = subprocess.run(["ansible-playbook", "--syntax-check", "-i", self.inventory, "playbook.yml"],
                                   cwd=ANSIBLE, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

        before = {host: self.tree(host) for host in self.hosts}

        # Check mode: what would change, nothing written.
        stats, failures, facts = self.play("--check")
        for host in GOOD:
            self.assertEqual((stats[host]["changed"], stats[host]["failed"]), (1, 0), host)
            self.assertTrue(facts[host]["check"])
            self.assertEqual(len(facts[host]["targets"]), 4)
        self.assertEqual({host: self.tree(host) for host in self.hosts}, before, "check mode writes nothing")

        # The first run revises the good hosts; the locked one fails with the program's message.
        stats, failures, facts = self.play()
        for host in GOOD:
            self.assertEqual((stats[host]["changed"], stats[host]["failed"]), (1, 0), host)
            self.assertEqual(facts[host]["outcome"], "revised")
            for font, weight in zip(self.fonts(host), WEIGHTS):
                new = os.path.join(self.fleet, "family", "new", "VT-KoruminaTQzw5-%s.otf" % weight)
                judge = subprocess.run(["/usr/bin/python3", JUDGE, font, new, SERIAL], capture_output=True, text=True)
                self.assertEqual(judge.returncode, 0, judge.stderr)
                ots = subprocess.run(["ots-sanitize", font], capture_output=True, text=True)
                self.assertEqual(ots.returncode, 0, ots.stdout + ots.stderr)
        self.assertEqual(stats[LOCKED]["failed"], 1)
        self.assertEqual(stats[LOCKED]["changed"], 0)
        self.assertIn("font-reviser failed (exit status 1)", failures[LOCKED])
        # The program's message: the access rights of the font's folder.
        self.assertIn("アクセス権が異なる環境のためフォント(" + self.fonts(LOCKED)[0].rsplit("-", 1)[0], failures[LOCKED])
        self.assertNotIn(SERIAL, json.dumps(facts) + json.dumps(failures))
        for font in self.fonts(LOCKED):
            self.assertEqual(digest(font), before[LOCKED][font], "the locked host's fonts stay as they were")
        # Fonts revised before a later one failed are changes all the same.
        self.assertEqual((stats[PARTIAL]["changed"], stats[PARTIAL]["failed"]), (1, 1))
        self.assertIn("font-reviser failed (exit status 1)", failures[PARTIAL])
        self.assertTrue(all(digest(font) != before[PARTIAL][font] for font in self.fonts(PARTIAL)))

        # Again: nothing to revise, nothing changed.
        stats, failures, facts = self.play()
        for host in GOOD:
            self.assertEqual((stats[host]["changed"], stats[host]["failed"]), (0, 0), host)
            self.assertEqual(facts[host]["outcome"], "nothing-to-revise")
        self.assertEqual((stats[PARTIAL]["changed"], stats[PARTIAL]["failed"]), (0, 1), "only the refused copy is left")


if __name__ == "__main__":
    unittest.main(verbosity=2)
