"""The list view and the check report on a real terminal (tmux), at a pinned width and
environment: whole screens compared at colour level 2, a few escape forms at the others."""

import hashlib
import os
import re
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fakearchive import FakeArchive  # noqa: E402
from tmuxterm import TmuxTerminal  # noqa: E402
from test_check_mode import files_xml  # noqa: E402

BIN = os.environ.get("LARKFETCH_BIN", "larkfetch")
DATA = Path(__file__).resolve().parents[1] / "data" / "e2e"
REAL_ID = "field-tapes-1971"


def md5(data):
    return hashlib.md5(data).hexdigest()


def screen_lines(screen):
    return [line.rstrip() for line in screen.rstrip().splitlines()]


def write(root, name, data):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class ListView(unittest.TestCase):
    def test_real_shaped_item(self):
        body = (DATA / f"{REAL_ID}_files.xml").read_text(encoding="utf-8")
        scenario = {"routes": {f"/download/{REAL_ID}/{REAL_ID}_files.xml": {"body": body}}}
        with FakeArchive(scenario) as fake:
            argv = [BIN, "--list", f"https://archive.org/details/{REAL_ID}"]
            with TmuxTerminal(argv, fake.env(TERM="xterm-256color"), width=80, height=40) as term:
                lines = screen_lines(term.wait_for_exit())
                self.assertEqual(term.exit_code, 0, lines)
        self.assertEqual(lines[0], "╭─ larkfetch · field-tapes-1971 " + "─" * 24 +
                         " 12 files · 5120.10GB ─╮")
        self.assertTrue(lines[1].endswith("  jp2 100% · flac 0% │"), lines[1])
        self.assertEqual(lines[2], "│ known 5120.10GB   1 unknown size   1 private" + " " * 21 +
                         "filter: all │")
        self.assertIn("▼ liner notes/  (1 file · 1.50KB)", lines)
        self.assertIn("▼ 日本語/  (1 file · 42B)", lines)
        self.assertTrue(any(re.fullmatch(r" +unknown  · +○ field-tapes-1971_files\.xml", line)
                            for line in lines), lines)
        self.assertTrue(any(line.endswith("  priv") for line in lines), lines)

    def test_large_item_overview_row_cap_and_footer(self):
        records = [(f"disc{d}/track{t}.flac", (d + 1) * 1000 + t, None)
                   for d in range(12) for t in range(5)]
        scenario = {"routes": {"/download/big/big_files.xml": {"body": files_xml(records)}}}
        cases = [("C.UTF-8", "▼", "+2 more folders"), ("C", ">", "+2 more folders")]
        with FakeArchive(scenario) as fake:
            for locale, folder, more in cases:
                with self.subTest(locale=locale):
                    env = fake.env(TERM="xterm-256color", LANG=locale, LC_ALL=locale)
                    argv = [BIN, "--list", "https://archive.org/details/big"]
                    with TmuxTerminal(argv, env, width=80, height=60) as term:
                        lines = screen_lines(term.wait_for_exit())
                    self.assertEqual(lines[5], "Folders")
                    # The largest folder first; ten of them, then the rest counted.
                    self.assertTrue(lines[6].endswith(f"  {folder} disc11/  (5 files)"), lines[6])
                    self.assertEqual(lines[16], " " * 22 + more)
                    rows = [line for line in lines if line.endswith(".flac")]
                    self.assertEqual(len(rows), 20)
                    self.assertEqual(lines[-1], "Showing 20 of 60 files, narrow with -f '<glob>' "
                                                "or pipe to less for all")

    def test_colour_levels(self):
        records = [("a.zip", 100, None), ("b.png", 50, None)]
        scenario = {"routes": {"/download/c/c_files.xml": {"body": files_xml(records)}}}
        cases = [  # (environment, an escape form that must be on screen, one that must not)
            ({"COLORTERM": "truecolor", "NO_COLOR": None}, "\x1b[38;2;", None),
            # tmux shows the basic colours in its own indexed form.
            ({"NO_COLOR": None}, "\x1b[38;5;3m", "\x1b[38;2;"),
            ({}, None, "\x1b["),
        ]
        with FakeArchive(scenario) as fake:
            for extra, present, absent in cases:
                with self.subTest(env=extra):
                    env = fake.env(TERM="xterm-256color", **extra)
                    argv = [BIN, "--list", "https://archive.org/details/c"]
                    with TmuxTerminal(argv, env, width=60) as term:
                        term.wait_for_exit()
                        coloured = term.screen(escapes=True)
                    if present:
                        self.assertIn(present, coloured)
                    if absent:
                        self.assertNotIn(absent, coloured)


GOOD = b"hello"


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class CheckReport(unittest.TestCase):
    def run_check(self, fake, identifier, env_extra=None, width=80, height=40):
        env = fake.env(TERM="xterm-256color", **(env_extra or {}))
        argv = [BIN, "--check", "-o", str(fake.workdir / "copy"),
                f"https://archive.org/details/{identifier}"]
        with TmuxTerminal(argv, env, width=width, height=height) as term:
            screen = term.wait_for_exit()
            return term.exit_code, screen_lines(screen), term.screen(escapes=True)

    def test_folder_listing_of_a_small_item(self):
        records = [("a.txt", 5, md5(GOOD)), ("docs/b.pdf", 5, md5(GOOD)),
                   ("docs/gone.bin", 2048, md5(GOOD)), ("c.txt", 5, md5(GOOD))]
        scenario = {"routes": {"/download/small/small_files.xml": {"body": files_xml(records)}}}
        with FakeArchive(scenario) as fake:
            root = os.path.join(fake.workdir, "copy")
            for name in ("a.txt", "docs/b.pdf", "c.txt", "c.txt.part"):
                write(root, name, GOOD)
            code, lines, _ = self.run_check(fake, "small")
        self.assertEqual(code, 1, lines)
        self.assertEqual(lines[0], "╭─ larkfetch · check · small " + "─" * 37 + " ✗ 2 issues ─╮")
        self.assertRegex(lines[1], r"^│ █+▓+▒+  2/4  50% │$")
        self.assertRegex(lines[2], r"^│ ✓ 2 ok  ! 1 warn  ✗ 1 fail +hashed 15B · \S+ · .+ │$")
        self.assertRegex(lines[3], r"^│ filter: all +dir .*copy │$")
        self.assertEqual(lines[5:], [
            "",
            # The scale is the missing file's metadata size: 5 bytes of it is below one eighth.
            "        5B  ·         ✓ a.txt",
            "        5B  ·         ! c.txt  leftover .part",
            "",
            "▼ docs/  (1/2 ok)",
            "        5B  ·         ✓ b.pdf",
            "    2.00KB  ·         ✗ gone.bin  missing",
        ])

    def test_issue_sections_of_a_large_item_in_ascii(self):
        records = [(f"f{i:02}.txt", 5, md5(GOOD)) for i in range(30)]
        scenario = {"routes": {"/download/large/large_files.xml": {"body": files_xml(records)}}}
        with FakeArchive(scenario) as fake:
            root = os.path.join(fake.workdir, "copy")
            for i in range(30):
                write(root, f"f{i:02}.txt", b"HELLO" if i == 7 else GOOD)
            os.remove(os.path.join(root, "f03.txt"))
            code, lines, _ = self.run_check(fake, "large", {"LANG": "C", "LC_ALL": "C"})
        self.assertEqual(code, 1, lines)
        self.assertTrue(lines[0].endswith(" x 2 issues -+"), lines[0])
        self.assertEqual(lines[5:], [
            "",
            "| x Missing or unreadable (1)",
            "|   x f03.txt",
            "|     missing",
            "",
            "| ! MD5 mismatches (1)",
            "|   ! f07.txt",
            f"|     got      {md5(b'HELLO')}",
            f"|     expected {md5(GOOD)}",
        ])

    def test_ctrl_c_during_a_long_check_shows_the_interrupted_report(self):
        size = 16 << 30  # sparse
        records = [("a.txt", 5, md5(GOOD)), ("big.img", size, "0" * 32), ("c.txt", 5, md5(GOOD))]
        scenario = {"routes": {"/download/slow/slow_files.xml": {"body": files_xml(records)}}}
        with FakeArchive(scenario) as fake:
            root = os.path.join(fake.workdir, "copy")
            write(root, "a.txt", GOOD)
            with open(os.path.join(root, "big.img"), "wb") as f:
                f.truncate(size)
            env = fake.env(TERM="xterm-256color")
            argv = [BIN, "--check", "-o", root, "https://archive.org/details/slow"]
            with TmuxTerminal(argv, env, width=80) as term:
                # The delayed status line shows the job's progress on the large file.
                term.wait_for_text("Checking 1/3 files · 5B · ")
                term.send_keys("C-c")
                lines = screen_lines(term.wait_for_exit())
                self.assertEqual(term.exit_code, 130, lines)
        text = "\n".join(lines)
        self.assertNotIn("Received Ctrl+C", text)
        self.assertNotIn("Error:", text)
        self.assertTrue(lines[0].endswith(" ■ interrupted ─╮"), lines[0])
        self.assertRegex(lines[1], r"^│ █+─+  1/3  33% │$")
        self.assertEqual(lines[5], "Run the command again to verify remaining files.")
        self.assertEqual(lines[6:], ["", "        5B  ████████  ✓ a.txt"])


if __name__ == "__main__":
    unittest.main()
