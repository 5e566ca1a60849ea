#!/usr/bin/env python3
"""CPU time per frame of the live dashboard, with the event player at full speed.

    bench/dashboard_bench.py [--build build/test] [--files 10000] [--runs 5] [--width 100]

Runs `event_player --bench FILES` on a real terminal (a detached tmux session of the given
width, 30 rows): every file is started, transferred in 16 progress steps and completed, with
no wait between events, so the display takes the events as fast as they come. The player
reports the frames drawn and the process's CPU time (user + sys, producer included, so the
figure per frame is an upper bound for the display), how long producing the events took and
the longest single send (a send never waits for the display). Prints each run and the median
with the min-max of every figure.

Not part of the test command.
"""

import argparse
import os
import re
import statistics
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from tmuxterm import TmuxTerminal  # noqa: E402

FIELDS = ["frames", "cpu", "cpu/frame", "producer", "longest send", "wall"]
PATTERN = re.compile(r"frames (\d+)  cpu ([\d.]+) s  cpu/frame ([\d.]+) us  producer ([\d.]+) ms"
                     r"  longest send ([\d.]+) us  wall ([\d.]+) ms")


def one_run(player, files, width):
    with tempfile.TemporaryDirectory() as tmp:
        report = Path(tmp) / "report"
        env = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TERM": "xterm-256color",
               "COLORTERM": "truecolor", "HOME": tmp, "PATH": "/usr/bin:/bin"}
        argv = ["sh", "-c", f'exec "$0" --bench {files} 2> {report}', player]
        with TmuxTerminal(argv, env, width=width, height=30) as term:
            term.wait_for_exit(timeout=600)
        match = PATTERN.search(report.read_text())
        if not match:
            raise SystemExit(f"no report: {report.read_text()!r}")
        return [float(v) for v in match.groups()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "test"))
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--width", type=int, default=100)
    args = parser.parse_args()
    player = os.path.join(args.build, "event_player")
    runs = []
    for i in range(args.runs):
        values = one_run(player, args.files, args.width)
        runs.append(values)
        print(f"run {i + 1}: " + "  ".join(f"{k} {v:g}" for k, v in zip(FIELDS, values)))
    units = ["", " s", " us", " ms", " us", " ms"]
    for k, (field, unit) in enumerate(zip(FIELDS, units)):
        column = [r[k] for r in runs]
        print(f"{field:>13}: median {statistics.median(column):g}{unit}  "
              f"(min {min(column):g}, max {max(column):g})")


if __name__ == "__main__":
    main()
