#!/usr/bin/env python3
"""Wall time of `larkfetch --check` on a page-cached 2 GiB item against `md5sum` of the same
files, end to end.

    bench/check_bench.py [--build build] [--dir /tmp] [--runs 5]

Writes the item into a fresh directory under --dir: one file of 1 GiB and files from 1 KiB to
64 MiB (log-uniform, fixed seed) that add up to another GiB, serves its _files.xml with every
size and MD5 through the local fake archive service (tests/support/fakearchive.py), reads every
file once so that it sits in the page cache, and then alternates the two commands in one run:
the binary with standard output on a pipe (the plain check), and one md5sum over all the files.
`larkfetch --list` of the same item is measured too: process start, TLS and the metadata
request, the part of the check's time that is not checking. Prints medians, minima and the
ratio of the medians. The directory is removed at the end.

Not part of the test command.
"""

import argparse
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from xml.sax.saxutils import quoteattr

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from fakearchive import FakeArchive  # noqa: E402

GIB = 1 << 30
IDENTIFIER = "check-bench"


def file_sizes(seed=2024):
    rng = random.Random(seed)
    sizes, left = [GIB], GIB
    while left > 0:
        size = min(left, int(2 ** rng.uniform(10, 26)))  # 1 KiB .. 64 MiB
        sizes.append(size)
        left -= size
    return sizes


def write_item(root):
    """Writes the files and returns their (name, size, md5) records."""
    block = bytearray(os.urandom(1 << 20))
    records = []
    for i, size in enumerate(file_sizes()):
        name = f"part{i % 7}/file{i:04}.bin" if i else "big/one-gib.bin"
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        digest = hashlib.md5()
        with open(path, "wb") as f:
            left = size
            while left > 0:
                block[left % len(block)] ^= 0x5A  # no two blocks alike
                piece = memoryview(block)[:min(left, len(block))]
                f.write(piece)
                digest.update(piece)
                left -= len(piece)
        records.append((name, size, digest.hexdigest()))
    return records


def files_xml(records):
    rows = "".join(f"<file name={quoteattr(n)} source=\"original\"><size>{s}</size>"
                   f"<md5>{d}</md5></file>\n" for n, s, d in records)
    return f"<files>\n{rows}</files>\n"


def timed(argv, env=None, cwd=None):
    start = time.monotonic()
    done = subprocess.run(argv, env=env, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=600)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        raise SystemExit(f"{argv[0]} failed ({done.returncode}): {done.stderr[-500:]!r}")
    return elapsed, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = str(Path(args.build).resolve() / "larkfetch")

    root = Path(tempfile.mkdtemp(prefix="larkfetch-check-bench-", dir=args.dir))
    try:
        records = write_item(root)
        names = [n for n, _, _ in records]
        total = sum(s for _, s, _ in records)
        print(f"item: {len(records)} files, {total / GIB:.2f} GiB, largest {GIB >> 20} MiB")
        scenario = {"routes": {f"/download/{IDENTIFIER}/{IDENTIFIER}_files.xml":
                               {"body": files_xml(records)}}}
        url = f"https://archive.org/details/{IDENTIFIER}"
        with FakeArchive(scenario, deadline=1800) as fake:
            env = fake.env()
            check = [binary, "--check", "-o", str(root), url]
            listing = [binary, "--list", url]
            md5sum = ["md5sum", "--", *names]
            # Warm-up: every file in the page cache, and both sides checked to agree.
            _, sums = timed(md5sum, cwd=root)
            expected = {f"{d}  {n}" for n, _, d in records}
            if set(sums.decode().splitlines()) != expected:
                raise SystemExit("md5sum disagrees with the metadata")
            timed(check, env=env, cwd=fake.workdir)
            timed(listing, env=env, cwd=fake.workdir)
            ours, theirs, overhead = [], [], []
            for _ in range(args.runs):
                ours.append(timed(check, env=env, cwd=fake.workdir)[0])
                theirs.append(timed(md5sum, cwd=root)[0])
                overhead.append(timed(listing, env=env, cwd=fake.workdir)[0])
    finally:
        shutil.rmtree(root, ignore_errors=True)

    def line(label, runs):
        median = statistics.median(runs)
        print(f"{label:<18} median {median:.3f}s ({total / GIB / median:.2f} GiB/s)  "
              f"min {min(runs):.3f}s  max {max(runs):.3f}s")
        return median

    print(f"page-cached, {args.runs} runs each, alternating")
    a = line("larkfetch --check", ours)
    b = line("md5sum", theirs)
    c = statistics.median(overhead)
    print(f"{'larkfetch --list':<18} median {c:.3f}s (start-up and metadata request)")
    print(f"ratio --check / md5sum (medians): {a / b:.3f}; without the metadata request: "
          f"{(a - c) / b:.3f}")


if __name__ == "__main__":
    main()
