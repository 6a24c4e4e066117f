#!/usr/bin/python3
"""The wizard as a screen reader meets it: font-reviser on a sandbox volume, read and driven
through AT-SPI (pyatspi) alone. In the start, font list and end windows every label is read
out by its text (not by a fixed word), the font list's cells by the paths of the fonts, and
the default button is pressed through its accessible action. Run by atspi_wizard_test.sh on
a virtual X server with a session bus and the accessibility bus.

usage: atspi_wizard_test.py FONT_REVISER FAMILY_DIR RESOURCES_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

WEIGHTS = ("Reg", "Med", "DeB", "Bol")
FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL:", message)


def children(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def descendants(node):
    for child in children(node):
        yield child
        yield from descendants(child)


def window(app_pid, name, timeout=60):
    """The showing top-level window of the program with that accessible name."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() != app_pid:
                    continue
                for top in children(app):
                    if top.name == name and showing(top):
                        return top
            except Exception:  # an application that went away meanwhile
                continue
        time.sleep(0.1)
    return None


def texts(top, role):
    return [n.name for n in descendants(top) if n.getRoleName() == role and showing(n)]


def press(top, caption):
    for node in descendants(top):
        if node.getRoleName() == "push button" and node.name == caption:
            action = node.queryAction()
            for i in range(action.nActions):
                if action.getName(i) in ("Press", "press", "click"):
                    action.doAction(i)
                    return True
    return False


def main():
    program, family, resources = sys.argv[1:4]
    sandbox = tempfile.mkdtemp(prefix="fr-atspi.", dir="/tmp")  # the scan's depth counts from "/"
    try:
        fonts = os.path.join(sandbox, "volume", "Library", "Fonts")
        os.makedirs(fonts)
        for w in WEIGHTS:
            shutil.copy(os.path.join(family, "old", "VT-KoruminaTQzw5-%s.otf" % w), fonts)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        proc = subprocess.Popen([program, "--volume", os.path.join(sandbox, "volume"), "--resources", resources],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            walk(proc.pid, fonts)
            out, _ = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
        check(proc.returncode == 0, "the program ended with %s: %s" % (proc.returncode, out))
        check("Restart requested (not sent: sandbox run)" in out, "no restart request printed: %s" % out)
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("all AT-SPI checks pass")
    return 0


def walk(pid, fonts):
    start = window(pid, "開始画面")
    check(start is not None, "the start window is not read out")
    if start is None:
        return
    labels = texts(start, "label")
    check(any("続けるには、”次へ”ボタンを押してください。" in t for t in labels),
          "the start window's message is not read by its text: %r" % labels)
    check("案内" not in labels, "a label is read by a fixed word: %r" % labels)
    check(press(start, "次へ"), "no 次へ button to press")

    font_list = window(pid, "フォント一覧画面")
    check(font_list is not None, "the font list window is not read out")
    if font_list is None:
        return
    cells = sorted(t for t in texts(font_list, "table cell") if t)
    want = sorted(os.path.join(fonts, "VT-KoruminaTQzw5-%s.otf" % w) for w in WEIGHTS)
    check(cells == want, "the font list reads %r, not the four paths" % cells)
    check(any("”改訂”ボタンを押してください" in t for t in texts(font_list, "label")),
          "the font list's label is not read by its text")
    check(press(font_list, "改訂"), "no 改訂 button to press")

    end = window(pid, "終了画面")
    check(end is not None, "the end window is not read out")
    if end is None:
        return
    labels = texts(end, "label")
    check(any(t.startswith("改訂が正常に終了しました。") for t in labels),
          "the end window's message is not read by its text: %r" % labels)
    check("改訂の結果" not in labels, "a label is read by a fixed word: %r" % labels)
    check(press(end, "再起動"), "no 再起動 button to press")


if __name__ == "__main__":
    sys.exit(main())
