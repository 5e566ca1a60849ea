"""The program on a real terminal (tmux): the status line, the listing and the styled final
error line."""

import os
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fakearchive import FakeArchive, clean_env  # noqa: E402
from larkfetch_run import files_xml  # noqa: E402
from tmuxterm import TmuxTerminal  # noqa: E402

BIN = os.environ.get("LARKFETCH_BIN", "larkfetch")

FILES_XML = """<?xml version="1.0" encoding="UTF-8"?>
<files>
  <file name="abc.pdf" source="original"><size>1536</size><md5>0123456789abcdef0123456789abcdef</md5></file>
  <file name="sub/notes.txt" source="original"><size>10</size></file>
</files>"""


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class OnATerminal(unittest.TestCase):
    def test_list_shows_the_list_view_and_no_spinner(self):
        scenario = {"routes": {"/download/abc/abc_files.xml": {"body": FILES_XML,
                                                               "delay_before_head": 0.5}}}
        with FakeArchive(scenario) as fake:
            env = fake.env(TERM="xterm-256color")
            argv = [BIN, "--list", "https://archive.org/details/abc"]
            with TmuxTerminal(argv, env, width=60) as term:
                screen = term.wait_for_exit()
                self.assertEqual(term.exit_code, 0, screen)
                # The status line is cleared, not ended with a result line.
                self.assertEqual([line.rstrip() for line in screen.rstrip().splitlines()], [
                    "╭─ larkfetch · abc ───────────────────── 2 files · 1.51KB ─╮",
                    "│ █████████████████████████████████████▓  pdf 99% · txt 1% │",
                    "│ known 1.51KB                                 filter: all │",
                    "╰──────────────────────────────────────────────────────────╯",
                    "",
                    "    1.50KB  ████████  ≡ abc.pdf",
                    "",
                    "▼ sub/  (1 file · 10B)",
                    "       10B  ·         ≡ notes.txt",
                ])
                self.assertNotIn("\x1b[", term.screen(escapes=True))  # NO_COLOR: level 2

    def test_names_cannot_reorder_or_drive_the_terminal(self):
        # A right-to-left override would show "d<RLO>fdp.exe" as "dexe.pdf"; an isolate and a
        # C1 control are replaced too. The gate looks only at what it must: the rest stays.
        names = [("d\u202efdp.exe", 1), ("e\u2067x\u009by \u05d0.txt", 2)]
        scenario = {"routes": {"/download/bidi/bidi_files.xml": {"body": files_xml(names)}}}
        cases = [("C.UTF-8", ["████      ● d\ufffdfdp.exe", "████████  ≡ e\ufffdx\ufffdy \u05d0.txt"]),
                 ("C", ["####      F d?fdp.exe", "########  T e?x?y \u05d0.txt"])]
        with FakeArchive(scenario) as fake:
            for locale, rows in cases:
                with self.subTest(locale=locale):
                    env = fake.env(LANG=locale, LC_ALL=locale, TERM="xterm-256color")
                    argv = [BIN, "--list", "https://archive.org/details/bidi"]
                    with TmuxTerminal(argv, env) as term:
                        screen = term.wait_for_exit()
                        self.assertEqual(term.exit_code, 0, screen)
                        lines = [line.rstrip() for line in screen.splitlines() if line.strip()]
                        self.assertEqual([line[12:] for line in lines[-2:]], rows)

    def test_final_error_line_is_styled_on_a_terminal(self):
        env = clean_env(Path("/nonexistent"), TERM="xterm-256color", NO_COLOR=None,
                        LC_ALL="C", LANG="C")
        with TmuxTerminal([BIN, "ftp://x"], env) as term:
            screen = term.wait_for_exit()
            self.assertEqual(term.exit_code, 1)
            lines = [line.rstrip() for line in screen.splitlines() if line.strip()]
            self.assertEqual(lines[0], "| x Invalid archive.org URL: ftp://x. Expected format: "
                             "https://archive.org/details/<identifier>[/] or "
                             "https://archive.org/download/<identifier>/<path>"[:100])

    def test_ctrl_c_while_metadata_stalls_ends_with_130(self):
        scenario = {"routes": {"/download/abc/abc_files.xml": {"stall_before_head": True}}}
        with FakeArchive(scenario) as fake:
            env = fake.env(TERM="xterm-256color", NO_COLOR=None)
            with TmuxTerminal([BIN, "--list", "https://archive.org/details/abc"], env) as term:
                term.wait_for_text("Fetching metadata: abc_files.xml")
                term.send_keys("C-c")
                screen = term.wait_for_exit()
                self.assertEqual(term.exit_code, 130, screen)
                self.assertIn("✗ Received Ctrl+C, finishing current operation...", screen)
                self.assertNotIn("Error:", screen)
                # Nothing is drawn after the notice: the status line was cleared, not redrawn.
                lines = [line.rstrip() for line in screen.splitlines() if line.strip()]
                self.assertEqual(lines[-1], "✗ Received Ctrl+C, finishing current operation...")


if __name__ == "__main__":
    unittest.main()
