"""A real download on a real terminal (tmux) against the fake service: the live dashboard while
the bodies arrive slowly, the summary card in its place at the end, Ctrl-C and SIGTERM in the
middle of a transfer, and a throttled file's retry row."""

import os
import re
import shlex
import shutil
import signal
import unittest

from download_item import BIN, body, file_requests, scenario, wait_for_size
from larkfetch_run import FakeArchive, details
from tmuxterm import TmuxTerminal  # found through the support path that larkfetch_run sets

WIDTH, HEIGHT = 100, 30
ITEM = "demo"
BOX_TOP, BOX_BOTTOM = "╭", "╰"


def rows(screen):
    return [line.rstrip() for line in screen.splitlines()]


def box(screen):
    """The first and last row of the one box on the screen; fails when there is not exactly one."""
    lines = rows(screen)
    tops = [i for i, line in enumerate(lines) if line.startswith(BOX_TOP)]
    bottoms = [i for i, line in enumerate(lines) if line.startswith(BOX_BOTTOM)]
    if len(tops) != 1 or len(bottoms) != 1 or bottoms[0] < tops[0]:
        raise AssertionError(f"not exactly one box on the screen:\n{screen}")
    return tops[0], bottoms[0]


def dashboard_with(row):
    """A screen predicate: one whole box with a file row matching `row` inside (a capture can
    land while a frame is still being written)."""
    def ready(screen):
        try:
            top, bottom = box(screen)
        except AssertionError:
            return False
        return any(re.match(row, line) for line in rows(screen)[top + 3:bottom])
    return ready


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class DownloadOnTerminal(unittest.TestCase):
    BIG = body(200_000, 1)
    SMALL = body(3000, 2)

    def terminal(self, fake, lines_before=0, width=WIDTH, **env):
        """The download command in a fresh terminal, after `lines_before` lines of shell output
        (enough of them make the dashboard scroll the screen to find its rows)."""
        argv = [BIN, details(ITEM), "-o", str(fake.workdir / "out")]
        command = f"seq {lines_before}; exec {shlex.join(argv)}"
        return TmuxTerminal(["sh", "-c", command], fake.env(TERM="xterm-256color", **env), width,
                            HEIGHT)

    def assert_files(self, fake, files):
        out = fake.workdir / "out"
        for name, data in files.items():
            self.assertEqual((out / name).read_bytes(), data, name)
        self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(files))

    def assert_summary_in_place(self, screen, dashboard_top, status):
        """The summary card starts on the dashboard's first row and nothing of the dashboard
        is left: one box, no TOTAL row, no file row."""
        top, _ = box(screen)
        lines = rows(screen)
        self.assertEqual(top, dashboard_top, screen)
        self.assertTrue(lines[top].startswith(f"╭─ larkfetch · {ITEM} "), screen)
        self.assertTrue(lines[top].endswith(f" {status} ─╮"), screen)
        self.assertNotIn("TOTAL", screen)
        self.assertNotIn("▼", screen)

    def test_dashboard_during_a_slow_download_then_the_summary_in_its_place(self):
        files = {"big.bin": self.BIG, "small.bin": self.SMALL}
        # Held halfway until the test has read the dashboard.
        sc = scenario(ITEM, files, {"big.bin": {"rate": 100_000, "pause_after": 100_000,
                                                "pause_until": "seen"}})
        # From the first row, and near the bottom of the screen where the rows are scrolled in.
        for lines_before in (0, HEIGHT - 2):
            with self.subTest(lines_before=lines_before), FakeArchive(sc) as fake, \
                    self.terminal(fake, lines_before) as term:
                screen = term.wait_for_screen(dashboard_with(r"^│ ▼  big\.bin .*│$"))
                top, bottom = box(screen)
                lines = rows(screen)
                self.assertTrue(lines[top + 1].startswith(f"│ larkfetch · {ITEM}  "), screen)
                self.assertIn("/2 files", lines[top + 1])
                self.assertTrue(lines[top + 2].startswith("│ TOTAL "), screen)
                self.assertTrue(any(re.match(r"^│ ▼  big\.bin .*│$", line)
                                    for line in lines[top + 3:bottom]), screen)
                # Nothing but the shell's own lines above the dashboard and nothing below it:
                # no status line, no plain progress line.
                shell_lines = [str(n) for n in range(1, lines_before + 1)]
                self.assertEqual(lines[:top], shell_lines[len(shell_lines) - top:], screen)
                self.assertEqual([line for line in lines[bottom + 1:] if line], [], screen)
                self.assertFalse(term.cursor_visible())
                (fake.workdir / "seen").touch()

                screen = term.wait_for_exit()
                self.assertEqual(term.exit_code, 0, screen)
                self.assert_summary_in_place(screen, top, "✓ complete")
                self.assertRegex(rows(screen)[top + 1], r" 2/2  100% │$")
                self.assertRegex(rows(screen)[top + 2], r"^│ ✓ 2 ok  +speed ")
                self.assertTrue(term.cursor_visible())
                self.assert_files(fake, files)

    def test_stopped_mid_transfer_then_completed_by_the_same_command(self):
        sent = 60_000
        files = {"big.bin": self.BIG, "small.bin": self.SMALL}
        sc = scenario(ITEM, files, {"big.bin": [{"stall_after": sent}, {}]})
        # Ctrl-C interrupts in order and prints the summary; SIGTERM ends the process by the
        # signal, giving the cursor back on the way.
        for how, code in (("C-c", 130), ("SIGTERM", 128 + signal.SIGTERM)):
            with self.subTest(how), FakeArchive(sc) as fake:
                part = fake.workdir / "out" / "big.bin.part"
                with self.terminal(fake) as term:
                    screen = term.wait_for_screen(dashboard_with(r"^│ ▼  big\.bin .*│$"))
                    top, _ = box(screen)
                    fake.wait_for(lambda e: e["event"] == "stalled")
                    wait_for_size(part, sent)
                    wait_for_size(part.parent / "small.bin", len(self.SMALL))
                    if how == "C-c":
                        term.send_keys("C-c")
                    else:
                        os.kill(term.program_pid(), signal.SIGTERM)
                    screen = term.wait_for_exit()
                    self.assertEqual(term.exit_code, code, screen)
                    self.assertTrue(term.cursor_visible(), screen)
                    if how == "C-c":
                        self.assert_summary_in_place(screen, top, "■ interrupted")
                        self.assertRegex(rows(screen)[top + 2], r"^│ ✓ 1 ok  +speed ")
                        self.assertIn("Run the command again to resume remaining files.", screen)
                        self.assertNotIn("Error:", screen)
                    self.assertEqual(part.read_bytes(), self.BIG[:sent])

                with self.terminal(fake) as term:
                    screen = term.wait_for_exit()
                    self.assertEqual(term.exit_code, 0, screen)
                    top, _ = box(screen)
                    self.assertTrue(rows(screen)[top].endswith(" ✓ complete ─╮"), screen)
                    # The file finished before the stop is skipped, the staged one completed.
                    self.assertRegex(rows(screen)[top + 2], r"^│ ✓ 1 ok  ↷ 1 skip  +speed ")
                    self.assertTrue(term.cursor_visible())
                self.assert_files(fake, files)
                ranges = [r["range"] for r in file_requests(fake, ITEM)
                          if r["target"].endswith("big.bin")]
                self.assertEqual(ranges, [None, f"bytes={sent}-"])

    def test_renamed_names_in_a_panel_above_the_dashboard(self):
        names = ["a:b.txt", "long:er-name.txt", "c:1", "d:2.bin", "e:3", "f:4", "g:5"]
        files = {name: body(100, i) for i, name in enumerate(names)}

        def panel(width, gutter, arrow):
            # The names padded to the widest shown one, so that the arrows line up; the indent
            # shrinks to one space below 48 columns, and the header is cut at the width.
            indent = "   " if width >= 48 else " "
            head = f"{gutter} ! Sanitized 7 files for filesystem compatibility"[:width]
            pairs = [f"{gutter}{indent}{name:<16} {arrow} {name.replace(':', '_')}"
                     for name in names[:5]]
            return [head, *pairs, f"{gutter}{indent}+2 more, re-run with -v for all"]

        for width, locale, gutter, arrow in [(100, "C.UTF-8", "┃", "→"), (48, "C", "|", "->"),
                                             (47, "C", "|", "->")]:
            with self.subTest(width=width, locale=locale), FakeArchive(scenario(ITEM, files)) \
                    as fake, self.terminal(fake, width=width, LANG=locale, LC_ALL=locale) as term:
                screen = term.wait_for_exit()
                self.assertEqual(term.exit_code, 0, screen)
                lines = rows(screen)
                self.assertEqual(lines[:7], panel(width, gutter, arrow), screen)
                # The transfers' display took the rows below the panel, and its summary is
                # there now.
                self.assertTrue(lines[7].startswith(("╭─ larkfetch", "+- larkfetch")), screen)
                self.assertTrue(term.cursor_visible())
                self.assert_files(fake, {n.replace(":", "_"): d for n, d in files.items()})

    def test_a_throttled_file_shows_its_cooldown_and_the_item_still_completes(self):
        files = {"big.bin": self.BIG, "small.bin": self.SMALL}
        sc = scenario(ITEM, files, {
            "big.bin": {"rate": 100_000},
            # A wait long enough for the test to see it on a busy machine.
            "small.bin": [{"status": 503, "headers": {"Retry-After": "10"}}, {}]})
        with FakeArchive(sc) as fake, self.terminal(fake) as term:
            screen = term.wait_for_screen(dashboard_with(r"^│ ▲  small\.bin +cooldown "))
            top, bottom = box(screen)
            retry = [line for line in rows(screen)[top + 3:bottom] if "small.bin" in line]
            self.assertEqual(len(retry), 1, screen)
            self.assertRegex(retry[0],
                             r"^│ ▲  small\.bin +cooldown (0\d|10)s  ceiling \d/\d .*│$")

            screen = term.wait_for_exit()
            self.assertEqual(term.exit_code, 0, screen)
            self.assert_summary_in_place(screen, top, "✓ complete")
            self.assertRegex(rows(screen)[top + 2], r"^│ ✓ 2 ok  +speed ")
            self.assertTrue(term.cursor_visible())
            self.assert_files(fake, files)
            asked = [r for r in file_requests(fake, ITEM) if r["target"].endswith("small.bin")]
            self.assertEqual(len(asked), 2)


if __name__ == "__main__":
    unittest.main()
