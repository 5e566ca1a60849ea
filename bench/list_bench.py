#!/usr/bin/env python3
"""Wall time, CPU time and peak memory of `larkfetch --list` on a large item, end to end.

    bench/list_bench.py [--build build] [--baseline OTHER_BUILD] [--records 100000] [--runs 5]
                        [--terminal] [--no-curl]

Generates a real-shaped _files.xml (originals with their derivatives in nested folders, names
with spaces, brackets, "%" and non-ASCII letters, sizes, MD5/SHA-1/CRC32 digests), serves it
through the local fake archive service (tests/support/fakearchive.py), and runs the binary
against it several times with standard output sent to /dev/null. For every run it reads the
child's own user+sys CPU time and peak resident set size from wait4(2), through a small
launcher process (see LAUNCHER). A one-record item is measured the same way as the baseline
(process start, TLS, one request), so the difference is what the large document costs:
receiving, checking, parsing and listing it.

The large item is also fetched by `curl` through the same service (to /dev/null, same proxy,
same test CA), as the receive bound, and the binary's time is given as a ratio to it. With
--baseline, the binary of another build (say, the one before a change) is measured too; the
contenders take turns run by run, so that a noisy machine hits them alike.

Not part of the test command. The fake service stops with the script (and by itself after ten
minutes).

With --terminal the large item is also listed with standard output on a pseudo-terminal of
100 columns (TERM=xterm-256color, colour off), where the program renders its list view
instead of the plain lines; the launcher drains the terminal while the child runs.
"""

import argparse
import hashlib
import shutil
import json
import random
import statistics
import subprocess
import sys
from pathlib import Path
from xml.sax.saxutils import escape, quoteattr

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from fakearchive import FakeArchive  # noqa: E402

FORMATS = [("flac", "Flac", "original"), ("mp3", "VBR MP3", "derivative"),
           ("ogg", "Ogg Vorbis", "derivative"), ("png", "PNG", "derivative"),
           ("jp2", "JPEG 2000", "original"), ("txt", "DjVuTXT", "derivative"),
           ("pdf", "Text PDF", "derivative"), ("xml", "Metadata", "metadata")]
WORDS = ["Side A", "Field & Stream", "café", "Überlieferung", "日本語", "[Remaster]", "100%",
         "live (1971)", "take #2", "notes", "scan", "reel", "Ça va", "naïve", "Ω band"]


def generate(identifier, records, seed=1971):
    rnd = random.Random(seed)
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<files>\n',
           f'  <file name="{identifier}_files.xml" source="original">\n'
           "    <format>Metadata</format>\n"
           f"    <md5>{hashlib.md5(identifier.encode()).hexdigest()}</md5>\n"
           "    <summation>md5</summation>\n  </file>\n"]
    for i in range(records - 1):
        ext, fmt, source = FORMATS[i % len(FORMATS)]
        folder = f"disc {i // 1000:03d}/{rnd.choice(WORDS)}"
        name = f"{folder}/track {i:06d} - {rnd.choice(WORDS)} {rnd.choice(WORDS)}.{ext}"
        digest = hashlib.md5(name.encode()).hexdigest()
        size = rnd.choice([rnd.randrange(1, 1 << 10), rnd.randrange(1 << 10, 1 << 30),
                           rnd.randrange(1 << 30, 1 << 36)])
        out.append(f'  <file name={quoteattr(name)} source="{source}">\n'
                   f"    <mtime>{1325376000 + i}</mtime>\n"
                   f"    <size>{size}</size>\n"
                   f"    <md5>{digest}</md5>\n"
                   f"    <crc32>{digest[:8]}</crc32>\n"
                   f"    <format>{fmt}</format>\n")
        if source == "derivative":
            out.append(f"    <original>{escape(folder)}/track {i:06d}.flac</original>\n")
        else:
            out.append(f"    <sha1>{hashlib.sha1(name.encode()).hexdigest()}</sha1>\n")
        out.append("  </file>\n")
    out.append("</files>\n")
    return "".join(out)


# The child's peak RSS as wait4(2) reports it starts from the RSS of the process that forked
# it (Linux copies the high-water mark on fork, and vfork shares it outright). This script
# holds the large document several times over, so the runs are forked by a small launcher
# that is started before the document exists; /bin/true run through it shows that floor.
LAUNCHER = r"""
import fcntl, json, os, struct, sys, termios, time
for line in sys.stdin:
    argv, env, cwd, on_terminal = json.loads(line)
    if on_terminal:
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 100, 0, 0))
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            out = slave if on_terminal else os.open(os.devnull, os.O_WRONLY)
            os.dup2(out, 1)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    if on_terminal:
        os.close(slave)
        try:
            while os.read(master, 65536):
                pass
        except OSError:  # EIO: the child closed the terminal
            pass
        os.close(master)
    _, status, usage = os.wait4(pid, 0)
    print(json.dumps([time.monotonic() - start, usage.ru_utime + usage.ru_stime,
                      usage.ru_maxrss / 1024, os.waitstatus_to_exitcode(status)]), flush=True)
"""


class Launcher:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, "-c", LAUNCHER], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def measure(self, argv, env, cwd, on_terminal=False):
        """One run: (wall seconds, CPU seconds of the child, peak RSS in MiB, exit code)."""
        self.proc.stdin.write(json.dumps([argv, env, str(cwd), on_terminal]) + "\n")
        self.proc.stdin.flush()
        result = json.loads(self.proc.stdout.readline())
        if result[3] != 0:
            raise SystemExit(f"{argv[0]} failed with exit code {result[3]}")
        return result

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def report(label, runs):
    walls, cpus, rss = zip(*[(w, c, m) for w, c, m, _ in runs])
    print(f"{label:<10} wall median {statistics.median(walls):.3f}s "
          f"(min {min(walls):.3f}s, max {max(walls):.3f}s)   "
          f"CPU median {statistics.median(cpus):.3f}s (min {min(cpus):.3f}s)   "
          f"peak RSS max {max(rss):.1f} MiB")
    return statistics.median(cpus), max(rss)


def median_wall(runs):
    return statistics.median(w for w, _, _, _ in runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--terminal", action="store_true")
    parser.add_argument("--baseline", help="another build directory, measured in turn")
    parser.add_argument("--no-curl", action="store_true")
    args = parser.parse_args()
    binary = str(Path(args.build).resolve() / "larkfetch")
    baseline = str(Path(args.baseline).resolve() / "larkfetch") if args.baseline else None
    curl = None if args.no_curl else shutil.which("curl")
    launcher = Launcher()  # before the document exists: see LAUNCHER

    big = generate("bench-item", args.records)
    small = generate("tiny-item", 1)
    print(f"document: {args.records} records, {len(big.encode()) / 2**20:.1f} MiB")
    scenario = {"routes": {"/download/bench-item/bench-item_files.xml": {"body": big},
                           "/download/tiny-item/tiny-item_files.xml": {"body": small}}}
    del big, small
    with FakeArchive(scenario, deadline=600) as fake:
        del scenario
        env, cwd = fake.env(), fake.workdir

        def runs(argv, count, on_terminal=False):
            run_env = dict(env, TERM="xterm-256color") if on_terminal else env
            return [launcher.measure(argv, run_env, cwd, on_terminal) for _ in range(count)]

        big_item = "https://archive.org/details/bench-item"
        contenders = {"larkfetch": [binary, "--list", big_item]}
        if baseline:
            contenders["baseline"] = [baseline, "--list", big_item]
        if curl:
            contenders["curl"] = [curl, "-sS", "--http1.1", "-o", "/dev/null", "--proxy", fake.proxy_url,
                                  "--cacert", str(fake.ca_file),
                                  "https://archive.org/download/bench-item/bench-item_files.xml"]
        # One warm-up run of each, so that neither side pays for cold caches.
        runs([binary, "--list", "https://archive.org/details/tiny-item"], 1)
        for argv in contenders.values():
            runs(argv, 1)
        floor = runs(["/bin/true"], 1)
        base = runs([binary, "--list", "https://archive.org/details/tiny-item"], args.runs)
        measured = {name: [] for name in contenders}
        for _ in range(args.runs):
            for name, argv in contenders.items():
                measured[name] += runs(argv, 1)
        large = measured["larkfetch"]
        view = []
        if args.terminal:
            runs([binary, "--list", "https://archive.org/details/bench-item"], 1, True)
            view = runs([binary, "--list", "https://archive.org/details/bench-item"], args.runs,
                        True)
    launcher.close()
    print(f"RSS floor inherited from the launcher: {floor[0][2]:.1f} MiB")
    base_cpu, base_rss = report("1 record", base)
    large_cpu, large_rss = report(f"{args.records}", large)
    print(f"large document's share: CPU {large_cpu - base_cpu:.3f}s, "
          f"RSS {large_rss - base_rss:.1f} MiB")
    for name in ("baseline", "curl"):
        if name in measured:
            report(name, measured[name])
    if "curl" in measured:
        for name in ("larkfetch", "baseline"):
            if name in measured:
                print(f"{name} against curl: wall "
                      f"{median_wall(measured[name]) / median_wall(measured['curl']):.2f}x "
                      f"(medians)")
    if view:
        view_cpu, view_rss = report("list view", view)
        print(f"list view against the plain listing: CPU {view_cpu / large_cpu:.2f}x, "
              f"peak RSS {view_rss / large_rss:.2f}x")

if __name__ == "__main__":
    main()
