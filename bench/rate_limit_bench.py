#!/usr/bin/env python3
"""Whether `--limit-rate` holds, measured where it counts: on the server's side of the
connection, over several seconds.

    bench/rate_limit_bench.py [--build build/test] [--seconds 30] [--tolerance 0.1]

Needs root: the script re-runs itself in a private network namespace (`unshare --net`) whose
loopback has small socket buffers (tcp_rmem and tcp_wmem at most 128 KiB), so that the server
cannot get more than that far ahead of what the client has read; with the default buffers, which
grow to megabytes, the server's view would say little about the client's pace.

Runs larkfetch against the fake archive service (tests/support) on 127.0.0.1 for each case:
one file at 512K and at 2M, and files of 1 MiB at 2M, four at a time, which share the one
limit. Each item holds `--seconds` worth of bytes at its limit. The service logs the body bytes it has
sent, per connection, every 50 ms; the rate is the fitted slope of their sum between the moments
it passes 50% and 95% of the item, leaving out the first burst (the client reads up to about a
mebibyte ahead of its writes before the limit holds it back). The client's wall time is
printed beside it. A case passes when the measured rate is within the tolerance of the limit.

Not part of the test command (about half a minute per case at the default length); the default suite checks
the limiter's arithmetic with tables.
"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from fakearchive import FakeArchive, generated_md5  # noqa: E402

UNITS = {"K": 1024, "M": 1024 * 1024}
INSIDE = "LARKFETCH_RATE_BENCH_INSIDE"
SMALL_BUFFERS = "4096 65536 131072"


def item_xml(files):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<files>\n']
    for name, size, seed in files:
        out.append(f'  <file name="{name}" source="original">\n    <size>{size}</size>\n'
                   f"    <md5>{generated_md5(size, seed)}</md5>\n  </file>\n")
    out.append("</files>\n")
    return "".join(out)


def server_rate(events, total):
    """Bytes per second: the least-squares slope of the summed bytes sent over time, between
    the moments the sum passes 50% and 95% of total. A fit, not two end points: the client's
    queue swings between half a mebibyte and a mebibyte per transfer as it pauses and resumes,
    and the fit averages that out."""
    latest, points = {}, []
    for e in sorted(events, key=lambda e: e["time"]):
        latest[e["conn"], e["index"]] = e["sent"]
        n = sum(latest.values())
        if 0.5 * total <= n <= 0.95 * total:
            points.append((e["time"], n))
    if len(points) < 2:
        return float("inf")
    mt = sum(t for t, _ in points) / len(points)
    mn = sum(n for _, n in points) / len(points)
    var = sum((t - mt) ** 2 for t, _ in points)
    return sum((t - mt) * (n - mn) for t, n in points) / var if var else float("inf")


def run_case(binary, limit, file_size, seconds):
    """One item of `seconds` worth of bytes at the limit: one file, or files of file_size."""
    rate = int(limit[:-1]) * UNITS[limit[-1]]
    total = rate * seconds
    count = max(1, total // file_size) if file_size else 1
    size = total // count
    files = [(f"f{i}.bin", size, i + 1) for i in range(count)]
    routes = {f"/download/rate/{name}": {"body_size": size, "body_seed": seed, "log_sent": 0.05}
              for name, size, seed in files}
    routes["/download/rate/rate_files.xml"] = {"body": item_xml(files)}
    with FakeArchive({"routes": routes}, deadline=seconds * 6 + 60) as fake:
        start = time.monotonic()
        result = subprocess.run([binary, "--limit-rate", limit, "-o", "out",
                                 "https://archive.org/details/rate"], env=fake.env(),
                                cwd=fake.workdir, capture_output=True, timeout=seconds * 6 + 30)
        wall = time.monotonic() - start
        if result.returncode != 0:
            raise RuntimeError(result.stdout.decode() + result.stderr.decode())
        measured = server_rate(fake.events("sent"), size * count)
    return rate, measured, wall, count


def enter_namespace():
    """Re-runs this script in a network namespace of its own; returns its exit code."""
    if os.geteuid() != 0:
        sys.exit("needs root (a network namespace with small socket buffers)")
    return subprocess.call(["unshare", "--net", sys.executable, str(Path(__file__).resolve()),
                            *sys.argv[1:]], env={**os.environ, INSIDE: "1"}, timeout=1800)


def small_loopback():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=30)
    for name in ("tcp_rmem", "tcp_wmem"):
        Path(f"/proc/sys/net/ipv4/{name}").write_text(SMALL_BUFFERS)


def main():
    if not os.environ.get(INSIDE):
        return enter_namespace()
    small_loopback()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "test"))
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--tolerance", type=float, default=0.1)
    args = parser.parse_args()
    binary = str(Path(args.build) / "larkfetch")
    failed = False
    print(f"{'case':<28} {'limit B/s':>10} {'server B/s':>11} {'ratio':>6} {'client wall s':>14}")
    # Files below 8 MiB run four at once.
    for limit, file_size in (("512K", None), ("2M", None), ("2M", UNITS["M"])):
        rate, measured, wall, count = run_case(binary, limit, file_size, args.seconds)
        ratio = measured / rate
        ok = abs(ratio - 1) <= args.tolerance
        failed |= not ok
        label = f"{limit}, one file" if count == 1 else f"{limit}, {count} files, 4 at once"
        print(f"{label:<28} {rate:>10} {measured:>11.0f} {ratio:>6.3f} {wall:>14.2f}"
              f"   {'ok' if ok else 'OUTSIDE TOLERANCE'}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
