"""The live dashboard and the end-of-run summary on a real terminal (tmux), fed by the event
player: scripted progress events with their timing, no network."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tmuxterm import TmuxTerminal  # noqa: E402

PLAYER = str(Path(os.environ.get("LARKFETCH_BIN", "larkfetch")).resolve().parent / "event_player")

ENV = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TERM": "xterm-256color", "NO_COLOR": "1",
       "HOME": "/nonexistent"}

QUEUE = "".join(f"queue 1000000 f{i}.bin\n" for i in range(6))

# Two transfers, a retry wait, a verify phase, one success and one failure. Each state a test
# reads is held (await-file) until the test lets the script go on.
RUN = f"""config myitem 6 6000000
{QUEUE}sleep 200
start 0 1000000 f0.bin ia800.us.archive.org
transfer 0 1000000 0
start 1 1000000 f1.bin
transfer 1 1000000 0
progress 0 300000 300000
progress 1 100000 100000
sleep 200
status 1 retry 59000
progress 0 900000 600000
sleep 1200
await-file rows-seen 60000
progress 0 1000000 100000
status 0 verify
hash 0 500000 1000000
sleep 1200
await-file verify-seen 60000
ok 0 f0.bin 1000000
fail 1 f1.bin HTTP error 404 Not Found
sleep 200
"""


def rows(screen):
    return [line.rstrip() for line in screen.splitlines()]


def top_row(screen, marker="╭"):
    return next(i for i, line in enumerate(rows(screen)) if line.startswith(marker))


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class Dashboard(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="dashboard-"))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def release(self, gate):
        """Lets the script's `await-file GATE` go on: the screen it held has been read."""
        (self.dir / gate).touch()

    def terminal(self, script, width=100, height=30, env=None, after=None):
        path = self.dir / "script.txt"
        path.write_text(script)
        return TmuxTerminal([PLAYER, str(path)], env or ENV, width=width, height=height,
                            after=after)

    def assert_summary_replaced_dashboard(self, screen, dashboard_top, code, term):
        self.assertEqual(term.exit_code, code, screen)
        lines = rows(screen)
        self.assertTrue(lines[dashboard_top].startswith("╭─ larkfetch · myitem"), screen)
        self.assertNotIn("TOTAL", screen)
        self.assertEqual(sum(line.startswith("╭") for line in lines), 1, screen)
        self.assertTrue(term.cursor_visible())

    def test_states_of_a_run_and_the_summary_in_its_place(self):
        def both_rows_drawn(screen):
            return "cooldown " in screen and re.search(r"^│ ▼  f0\.bin .*  US │$", screen, re.M)

        with self.terminal(RUN) as term:
            screen = term.wait_for_screen(both_rows_drawn)
            top = top_row(screen)
            lines = rows(screen)
            self.assertTrue(lines[top + 1].startswith("│ larkfetch · myitem  "), screen)
            self.assertIn("0/6 files", lines[top + 1])
            self.assertTrue(lines[top + 2].startswith("│ TOTAL "), screen)
            self.assertRegex(lines[top + 3], r"^│ ▼  f0\.bin .*  US │$")
            self.assertRegex(lines[top + 4],
                             r"^│ ▲  f1\.bin +cooldown [0-5][0-9]s  ceiling 4/4  recovery ○○○○ │$")
            self.assertEqual(lines[top + 5].split()[:2], ["│", "○"])
            self.assertEqual(lines[top + 6], "│ ○  +3 more in queue" + " " * 78 + "│")
            self.assertTrue(lines[top + 7].startswith("╰"))
            self.assertFalse(term.cursor_visible())
            self.release("rows-seen")

            screen = term.wait_for_text("verifying MD5")
            self.assertRegex(rows(screen)[top + 3], r"^│ [◐◓◑◒]  f0\.bin .*  verifying MD5 │$")
            self.release("verify-seen")

            screen = term.wait_for_exit()
            self.assert_summary_replaced_dashboard(screen, top, 0, term)
            lines = rows(screen)
            self.assertIn("✗ 1 failed ─╮", lines[top])
            self.assertIn("✓ 1 ok  ✗ 1 fail", lines[top + 2])
            self.assertEqual(lines[top + 4:top + 8],
                             ["╰" + "─" * 98 + "╯", "", "┃ ✗ Transfer failures (1)",
                              "┃   ✗ f1.bin"])
            self.assertEqual(lines[top + 8], "┃     HTTP error 404 Not Found")

    def test_compact_forms(self):
        for width, height in [(47, 30), (100, 6)]:
            gate = f"compact-{width}x{height}"
            script = (f"config myitem 6 6000000\n{QUEUE}start 0 - f0.bin\nsleep 1500\n"
                      f"await-file {gate} 60000\n")
            with self.subTest(width=width, height=height):
                with self.terminal(script, width, height) as term:
                    screen = term.wait_for_text("larkfetch · myitem  0/6")
                    lines = rows(screen)
                    top = top_row(screen, "larkfetch")
                    self.assertEqual(lines[top], "larkfetch · myitem  0/6  ---")
                    self.assertEqual(lines[top + 1], "  0% 0 ok --:--")
                    self.assertNotIn("╭", screen)
                    self.release(gate)
                    screen = term.wait_for_exit()
                    self.assertEqual(term.exit_code, 0)
                    self.assertTrue(rows(screen)[top].startswith("╭─ larkfetch"), screen)
                    self.assertTrue(term.cursor_visible())

    def test_a_resize_mid_run_leaves_no_debris(self):
        script = (f"config myitem 6 6000000\n{QUEUE}start 0 1000000 f0.bin\n"
                  "transfer 0 1000000 0\nprogress 0 500000 500000\nsleep 1500\n"
                  "await-file resized 60000\nprogress 0 600000 100000\nsleep 1000\n")

        def redrawn(screen):
            # The whole card at the new width, not an old row the terminal rewrapped.
            lines = rows(screen)
            tops = [i for i, line in enumerate(lines) if line.startswith("╭")]
            return (len(tops) == 1 and len(lines) > tops[0] + 7
                    and len(lines[tops[0]]) == 70 and lines[tops[0]].endswith("╮")
                    and len(lines[tops[0] + 7]) == 70 and lines[tops[0] + 7].startswith("╰"))

        with self.terminal(script) as term:
            term.wait_for_text("TOTAL")
            term.resize(70, 30)
            screen = term.wait_for_screen(redrawn, what="the card redrawn 70 columns wide")
            lines = rows(screen)
            top = top_row(screen)
            card = lines[top:top + 8]
            self.assertEqual(card[0], "╭" + "─" * 68 + "╮", screen)
            self.assertTrue(all(len(line) == 70 for line in card), screen)
            self.assertNotIn("▁", screen)  # no sparkline below 80 columns
            self.assertTrue(card[7].startswith("╰"), screen)
            self.assertEqual([line for line in lines if line and line not in card], [], screen)
            self.release("resized")
            screen = term.wait_for_exit()
            self.assert_summary_replaced_dashboard(screen, top, 0, term)

    def test_ctrl_c_ends_with_the_interrupted_summary(self):
        script = (f"config myitem 6 6000000\n{QUEUE}start 0 1000000 f0.bin\n"
                  "transfer 0 1000000 0\nprogress 0 400000 400000\nwait-interrupt 60000\n")
        with self.terminal(script) as term:
            screen = term.wait_for_text("TOTAL")
            top = top_row(screen)
            term.send_keys("C-c")
            screen = term.wait_for_exit()
            self.assert_summary_replaced_dashboard(screen, top, 130, term)
            self.assertIn("■ interrupted ─╮", rows(screen)[top])
            self.assertIn("Run the command again to resume remaining files.", screen)
            self.assertNotIn("Received Ctrl+C", screen)

    def test_sigterm_gives_the_cursor_back_below_the_frame(self):
        script = f"config myitem 6 6000000\n{QUEUE}start 0 - f0.bin\nsleep 60000\n"
        def frame_at(lines, top):
            return (lines[top] == "╭" + "─" * 98 + "╮"
                    and lines[top + 1].startswith("│ larkfetch · myitem")
                    and lines[top + 2].startswith("│ TOTAL") and lines[top + 7].startswith("╰"))

        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name), \
                    self.terminal(script, after="echo shell-after") as term:
                screen = term.wait_for_screen(lambda screen: "╰" in screen)
                top = top_row(screen)
                self.assertTrue(frame_at(rows(screen), top), screen)
                self.assertFalse(term.cursor_visible())
                os.kill(term.program_pid(), sig)
                term.wait_for_exit()
                self.assertEqual(term.exit_code, 128 + sig)
                self.assertTrue(term.cursor_visible())
                # The shell writes on from the line below the last frame: the frame's rows,
                # the top ones first of all, are still there as drawn.
                screen = term.wait_for_text("shell-after")
                lines = rows(screen)
                self.assertTrue(frame_at(lines, top), screen)
                self.assertGreater(lines.index("shell-after"), top + 7, screen)

    def test_senders_gone_without_the_end_still_print_the_summary(self):
        script = f"config myitem 2 0\nstart 0 - a.bin\nsleep 300\nok 0 a.bin 10\nclose\n"
        with self.terminal(script) as term:
            screen = term.wait_for_exit()
            self.assertEqual(term.exit_code, 0, screen)
            self.assertIn("│ ✓ 1 ok", screen)
            self.assertNotIn("TOTAL", screen)
            self.assertTrue(term.cursor_visible())

    def test_ascii_terminal_and_colours(self):
        script = ("config myitem 1 10\nstart 0 10 a.bin\nsleep 600\nawait-file ascii-seen 60000\n"
                  "ok 0 a.bin 10\n")
        env = dict(ENV, LANG="C", LC_ALL="C", COLORTERM="truecolor")
        del env["NO_COLOR"]
        with self.terminal(script, env=env) as term:
            screen = term.wait_for_text("TOTAL")
            self.assertIn("| larkfetch | myitem", screen)
            self.assertIn("\x1b[38;2;", term.screen(escapes=True))
            self.release("ascii-seen")
            screen = term.wait_for_exit()
            self.assertIn("+- larkfetch | myitem ", screen)
            self.assertIn("+ complete -+", screen)

    def test_a_pipe_gets_the_plain_reporter(self):
        path = self.dir / "script.txt"
        path.write_text("config myitem 2 20\nstart 0 10 a.bin\nok 0 a.bin 10\n"
                        "fail 1 b.bin HTTP error 503\n")
        out = subprocess.run([PLAYER, str(path)], env=ENV, capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0)
        self.assertEqual(out.stdout.decode().splitlines(), [
            "✓ a.bin  (10B in 1.00s, MD5 ok)",
            "✗ b.bin  (HTTP error 503)",
            "✗ Completed: 1 ok · 0 skipped · 1 failed",
            "",
            "Needs attention:",
            "  Transfer errors:",
            "    ✗ b.bin: HTTP error 503",
        ])


if __name__ == "__main__":
    unittest.main()
