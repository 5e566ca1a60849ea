"""The program on a real terminal (tmux): the status line, the listing and the styled final
error line."""

import os
import shlex
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from download_item import item_xml, md5  # noqa: E402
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

    def test_terminals_we_may_not_animate_still_get_names_through_the_gate(self):
        # TERM=dumb, or a size that reads as 0, makes a terminal one we may not animate: the
        # plain forms are printed, but still to a terminal, so no raw control reaches it.
        names = [("d\u202efdp.exe", 1), ("tab\there\r.txt", 2)]
        scenario = {"routes": {"/download/gate/gate_files.xml": {"body": files_xml(names)}}}
        argv = [BIN, "--list", "https://archive.org/details/gate"]
        no_size = ["sh", "-c", f"stty rows 0 cols 0; exec {shlex.join(argv)}"]
        cases = [("TERM=dumb", argv, "dumb", ["       1B d?fdp.exe", "       2B tab?here?.txt"]),
                 ("no size", no_size, "xterm-256color",
                  ["       1B d\ufffdfdp.exe", "       2B tab\ufffdhere\ufffd.txt"])]
        with FakeArchive(scenario) as fake:
            for what, command, term_name, want in cases:
                with self.subTest(what), TmuxTerminal(command, fake.env(TERM=term_name)) as term:
                    screen = term.wait_for_exit()
                    self.assertEqual(term.exit_code, 0, screen)
                    lines = [line.rstrip() for line in screen.splitlines() if line.strip()]
                    self.assertEqual(lines[-2:], want, screen)
                    self.assertNotIn("\u202e", screen)
            # A pipe gets the names exactly as the metadata spells them.
            out = subprocess.run(argv, env=fake.env(), capture_output=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout.decode().split("\n")[1:-1],
                             ["       1B d\u202efdp.exe", "       2B tab\there\r.txt"])

    def test_renamed_names_and_the_error_line_pass_the_gate_on_a_dumb_terminal(self):
        # One item whose name sanitising changes, downloaded; one whose two names sanitise to
        # the same local path, refused with an error line that quotes them.
        renamed = item_xml([{"name": "r\u202e:1.txt", "size": 1, "md5": md5(b"x")}])
        routes = {"/download/ren/ren_files.xml": {"body": renamed},
                  "/download/ren/r%E2%80%AE:1.txt": {"body": "x"},
                  "/download/clash/clash_files.xml": {
                      "body": files_xml([("r\u202e:1.txt", 1), ("r\u202e_1.txt", 1)])}}
        with FakeArchive({"routes": routes}) as fake:
            def argv(item):
                return [BIN, f"https://archive.org/details/{item}", "-o",
                        str(fake.workdir / item)]

            with TmuxTerminal(argv("ren"), fake.env(TERM="dumb")) as term:
                screen = term.wait_for_exit()
                self.assertEqual(term.exit_code, 0, screen)
                self.assertIn("\n! Sanitized: r?:1.txt -> r?_1.txt\n", screen)
                self.assertIn("\n+ r?_1.txt  (", screen)
                self.assertNotIn("\u202e", screen)
            with TmuxTerminal(argv("clash"), fake.env(TERM="dumb")) as term:
                screen = term.wait_for_exit()
                self.assertEqual(term.exit_code, 1, screen)
                self.assertTrue(screen.startswith("Error: Path collision for 'r?_1.txt': "
                                                  "'r?:1.txt' conflicts with 'r?_1.txt'"), screen)
            # A pipe gets the names exactly as the metadata spells them.
            (fake.workdir / "ren" / "r\u202e_1.txt").unlink()
            out = subprocess.run(argv("ren"), env=fake.env(), capture_output=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn("\n! Sanitized: r\u202e:1.txt -> r\u202e_1.txt\n",
                          out.stdout.decode())
            out = subprocess.run(argv("clash"), env=fake.env(), capture_output=True, timeout=60)
            self.assertEqual(out.returncode, 1, out.stderr)
            self.assertTrue(out.stderr.decode().startswith(
                "Error: Path collision for 'r\u202e_1.txt': 'r\u202e:1.txt' conflicts"), out.stderr)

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
