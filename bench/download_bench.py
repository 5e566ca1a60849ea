#!/usr/bin/env python3
"""larkfetch against curl, md5sum and the other bounds of its work, end to end, through a real
nginx (and the project's own test server) on 127.0.0.1, every client pinned to the same
processors.

    sudo bench/download_bench.py [--build build/test] [--runs 5] [--cases abcdefg]
                                 [--cpus 0-3] [--server-cpus 4-14] [--c-cpus 0-3 0-1]
                                 [--data-dir /tmp] [--out-dir DIR] [--analysis]

Needs root (for the namespaces and port 443) and nginx and strace (both installed with apt-get
when missing), curl, md5sum, taskset and openssl. Not part of the test command; run it by hand
on an idle-ish machine.

The script re-runs itself under `unshare --mount --net --pid --fork`: a private loopback
network, a private /etc/hosts (bind-mounted) that names archive.org 127.0.0.1, and a private
process tree, so nginx listens on 127.0.0.1:443 without touching the host and dies with the
script whatever way it ends (Ctrl-C, SIGTERM, the --deadline, an error, or SIGKILL of the
script: nginx and the test server are stopped and the temporary directory removed). nginx
serves /download/<item>/<name> and the item's _files.xml (true sizes and MD5s) from random files
generated once, for the chosen cases only, into a temporary directory under --data-dir (about
4.1 GiB for all of them; removed at the end), with a certificate for archive.org from a
throw-away CA made with `openssl`; larkfetch gets the CA through SSL_CERT_FILE, curl through
--cacert. Both speak HTTP/1.1 on the same road. Every measured command is killed after
RUN_TIMEOUT seconds.

Processors: with --cpus SET (taskset's list form, "0-3" or "0,2,4-5") every measured command,
larkfetch and each peer alike, is started through `taskset -c SET`; the script itself, and so
nginx, the test server and everything else it starts, runs on --server-cpus (default: every
processor the script may use that no client set names). Without --cpus nothing is pinned. The
sets used are printed with each case.

Cases (--cases, by letter), each against what the speed issue compares it with:
  a) one 2 GiB file: larkfetch (download and MD5 check) against the MD5 bound, `md5sum` of the
     same page-cached served file; also "runs within 1.05x: k of n", each larkfetch run's time
     over the md5sum median; and the older pair figure, `curl --parallel-max 4 -o ...` + `md5sum`
     of the fetched file (the two timed one after the other and summed).
  b) four 512 MiB files: against `curl -Z --parallel-max 4` to /dev/null (the receive bound).
  c) 2,000 files of 16 KiB: against `curl -Z --parallel-max 4` + `md5sum`. With --c-cpus SET
     [SET ...] it runs once per set (say `--c-cpus 0-3 0-1` for four and two processors), each
     a case of its own; default: the --cpus set.
  d) one 256 MiB file through the project's own Python test server (tests/support/
     fakearchive.py, a CONNECT proxy that answers inside the tunnel and writes 64 KiB at a
     time into 16 KiB TLS records) against curl through the same server, to a file.
  e) `--list` of 100,000 real-shaped records (the generator of bench/list_bench.py; about
     32 MB) against curl fetching the same document to /dev/null; larkfetch's peak RSS and the
     threads it starts (one extra traced run, not timed).
  f) `--check` of the 2 GiB file of case a (a hard link to the served, page-cached file)
     against `md5sum` of it.
  g) `--version` against `curl --version`: each run is a shell loop of VERSION_BATCH calls
     under taskset, the time given per call; `/bin/true` in the same loop shows the floor of
     starting a process. Thread count: one extra run under `strace -f -e trace=clone,clone3`,
     counting the clones that make a thread (CLONE_THREAD).

Each case alternates its contenders run by run (the order rotates), --runs runs each, with the
output removed and the disk synced between runs (not timed). The table gives per contender the
median and min-max wall time, CPU seconds (user + sys, wait4, children included), and the
ratio larkfetch / contender (below 1: larkfetch faster); larkfetch's peak RSS (GNU time); the
issue's target beside the figure with "met" or "not met"; and the load average and the cost of
a wake-up across processors (a pipe round trip to a child process; see wake_round_trip) before
and after the case: on a busy host the second grows several times over, and the ratio of case
c with it.

--analysis adds, for case a, where the time goes: curl to /dev/null (receive only), curl to a
file (receive + write), md5sum of the served file (hash only), and larkfetch with its output
on tmpfs (/dev/shm) next to disk; and case c with 1, 2, 4 and the default number of worker
threads (LARKFETCH_WORKER_THREADS). It needs cases a and c among --cases.
"""

import argparse
import ctypes
import hashlib
import math
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
sys.path.insert(0, str(ROOT / "bench"))
from fakearchive import FakeArchive, clean_env, generated_md5, make_test_ca  # noqa: E402
from list_bench import generate as listing_document  # noqa: E402

INSIDE = "LARKFETCH_DOWNLOAD_BENCH_INSIDE"
PR_SET_PDEATHSIG = 1
MIB = 1 << 20
CASES = {
    "a": "1 x 2 GiB",
    "b": "4 x 512 MiB",
    "c": "2,000 x 16 KiB",
    "d": "1 x 256 MiB, Python server",
    "e": "--list, 100,000 records",
    "f": "--check of the 2 GiB file",
    "g": "--version",
}
# The items nginx serves from disk, by the cases that need them.
ITEMS = {
    "a": ("bencha", [2048 * MIB]),
    "b": ("benchb", [512 * MIB] * 4),
    "c": ("benchc", [16 << 10] * 2000),
}
NEEDS = {"a": "a", "b": "b", "c": "c", "e": "e", "f": "a"}
LIST_ITEM = "benche"
PY_ITEM, PY_SIZE, PY_SEED = "benchd", 256 * MIB, 21
VERSION_BATCH = 20
RUN_TIMEOUT = 600  # seconds, any single measured command


class Stop(Exception):
    pass


def on_signal(signum, _frame):
    raise Stop(f"signal {signum}")


# --- processor sets -----------------------------------------------------------------------


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def cpus_text(cpus):
    out, run = [], []
    for c in sorted(cpus):
        if run and c == run[-1] + 1:
            run.append(c)
            continue
        if run:
            out.append(f"{run[0]}-{run[-1]}" if len(run) > 1 else str(run[0]))
        run = [c]
    if run:
        out.append(f"{run[0]}-{run[-1]}" if len(run) > 1 else str(run[0]))
    return ",".join(out)


def pin_prefix(cpus):
    return ["taskset", "-c", cpus_text(cpus)] if cpus else []


# --- data ---------------------------------------------------------------------------------


def file_name(case, i):
    return f"file{i:04d}.bin" if case == "c" else f"big{i}.bin"


def files_xml(records):
    xml = ['<?xml version="1.0" encoding="UTF-8"?>\n<files>\n']
    for name, size, md5 in records:
        xml.append(f'  <file name="{name}" source="original">\n    <size>{size}</size>\n'
                   f"    <md5>{md5}</md5>\n  </file>\n")
    xml.append("</files>\n")
    return "".join(xml)


def generate(data_root, cases, list_records):
    """Writes the items the cases need under data_root/download/<item>/; returns
    {case: [(name, size, md5)]} for the download items."""
    items = {}
    needed = {NEEDS[c] for c in cases if c in NEEDS}
    for case in sorted(needed & ITEMS.keys()):
        item, sizes = ITEMS[case]
        folder = data_root / "download" / item
        folder.mkdir(parents=True)
        records = []
        for i, size in enumerate(sizes):
            name = file_name(case, i)
            h = hashlib.md5()
            with open(folder / name, "wb") as f:
                left = size
                while left:
                    block = os.urandom(min(left, 8 * MIB))
                    h.update(block)
                    f.write(block)
                    left -= len(block)
            records.append((name, size, h.hexdigest()))
        (folder / f"{item}_files.xml").write_text(files_xml(records))
        items[case] = records
    if "e" in needed:
        folder = data_root / "download" / LIST_ITEM
        folder.mkdir(parents=True)
        (folder / f"{LIST_ITEM}_files.xml").write_text(listing_document(LIST_ITEM,
                                                                        list_records))
    return items


# --- nginx --------------------------------------------------------------------------------


NGINX_CONF = """\
daemon off;
master_process on;
user root;
worker_processes 4;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log warn;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    default_type application/octet-stream;
    client_body_temp_path {work}/client_body;
    proxy_temp_path {work}/proxy;
    keepalive_requests 100000;
    output_buffers 4 256k;
    server {{
        listen 127.0.0.1:443 ssl;
        server_name archive.org;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {root};
    }}
}}
"""


def start_nginx(work, data_root, cert, key):
    conf = work / "nginx.conf"
    conf.write_text(NGINX_CONF.format(work=work, cert=cert, key=key, root=data_root))
    proc = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(work)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(work / "nginx-stderr.log", "wb"))
    for _ in range(100):
        if proc.poll() is not None:
            raise RuntimeError("nginx failed: " + (work / "nginx-stderr.log").read_text())
        try:
            socket.create_connection(("127.0.0.1", 443), timeout=1).close()
            return proc
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nginx did not listen within 5 s")


def stop_nginx(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGQUIT)  # graceful: the master stops its workers
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


# --- measuring ----------------------------------------------------------------------------


def measured(cmd, env, cwd, discard=False):
    """Runs cmd; returns (wall seconds, user+sys seconds, peak RSS KiB, output). Fails on a
    non-zero exit; killed after RUN_TIMEOUT seconds. With discard, standard output goes to
    /dev/null and the output returned is standard error."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL if discard else subprocess.PIPE,
                            stderr=subprocess.PIPE if discard else subprocess.STDOUT)
    timer = threading.Timer(RUN_TIMEOUT, proc.kill)
    timer.start()
    try:
        output = (proc.stderr if discard else proc.stdout).read()
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        timer.cancel()
        proc.returncode = 0  # reaped above; keeps Popen from waiting again
    wall = time.monotonic() - start
    if status != 0:
        raise RuntimeError(f"{' '.join(cmd[:6])} exited with status {status:#x}:\n"
                           + output.decode(errors="replace")[-3000:])
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, output


def clear(out):
    if out.exists():
        shutil.rmtree(out)
    subprocess.run(["sync"], check=True, timeout=RUN_TIMEOUT)


class Road:
    """What every measured command needs: the binary, the environment, the CA, a work folder,
    and the processors the clients are pinned to."""

    def __init__(self, binary, env, ca, work, cpus):
        self.binary, self.env, self.ca, self.work, self.cpus = binary, env, ca, work, cpus

    def pinned(self, cpus):
        return Road(self.binary, self.env, self.ca, self.work, cpus)

    def run(self, cmd, cwd=None, env=None, discard=False):
        return measured(pin_prefix(self.cpus) + cmd, env or self.env, cwd or self.work, discard)

    def curl(self, *extra):
        return ["curl", "--silent", "--show-error", "--fail", "--http1.1", "--cacert", self.ca,
                *extra]

    def larkfetch(self, args, env=None, discard=False):
        """(wall, CPU, peak RSS KiB). The peak RSS comes from GNU time: wait4's figure for a
        child of this script would also count the pages the child had as a copy of this
        Python process before its exec."""
        rss_file = self.work / "larkfetch-rss.txt"
        wall, cpu, _, _ = self.run(["/usr/bin/time", "-f", "%M", "-o", str(rss_file),
                                    self.binary, *args], env=env, discard=discard)
        return wall, cpu, int(rss_file.read_text().split()[-1])

    def threads_started(self, args, env=None):
        """How many threads one run of the binary starts: clones that make a thread, as
        `strace -f` sees them (the unfinished half of a clone carries its flags)."""
        trace = self.work / "strace.txt"
        self.run(["strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=clone,clone3", "-o",
                  str(trace), self.binary, *args], env=env, discard=True)
        return sum(1 for line in trace.read_text().splitlines()
                   if "CLONE_THREAD" in line and "resumed>" not in line)


def download(road, item, out):
    return road.larkfetch(["-o", str(out), f"https://archive.org/details/{item}"])


def write_curl_config(path, item, records, out):
    lines = []
    for name, _, _ in records:
        lines.append(f'url = "https://archive.org/download/{item}/{name}"')
        lines.append(f'output = "{out / name if out else "/dev/null"}"')
    path.write_text("\n".join(lines) + "\n")


def curl_parallel(road, item, records, out):
    """curl -Z --parallel-max 4 over the item's files, into out (None: /dev/null)."""
    config = road.work / f"curl-{item}.conf"
    write_curl_config(config, item, records, out)
    if out:
        out.mkdir()
    w, c, _, _ = road.run(road.curl("--parallel", "--parallel-max", "4", "-K", str(config)))
    return w, c, None


def md5sums(road, names, cwd, records):
    w, c, _, sums = road.run(["md5sum", "--", *names], cwd=cwd)
    expected = {n: m for n, _, m in records}
    for line in sums.decode().splitlines():
        digest, name = line.split(maxsplit=1)
        if expected[Path(name).name] != digest:
            raise RuntimeError(f"md5sum: {name} has a wrong MD5")
    return w, c


def pair(road, item, records, out):
    """curl -Z --parallel-max 4 to files, then md5sum of them: timed one after the other."""
    w1, c1, _ = curl_parallel(road, item, records, out)
    w2, c2 = md5sums(road, [n for n, _, _ in records], out, records)
    return w1 + w2, c1 + c2, None


def check_outputs(out, records):
    for name, size, md5 in records:
        path = out / name
        if path.stat().st_size != size:
            raise RuntimeError(f"{path}: wrong size")
    # One full digest check of the first file is enough to show the road is sound.
    name, _, md5 = records[0]
    h = hashlib.md5()
    with open(out / name, "rb") as f:
        while block := f.read(8 * MIB):
            h.update(block)
    if h.hexdigest() != md5:
        raise RuntimeError(f"{out / name}: wrong MD5")


def loadavg():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def wake_round_trip(rounds=1000):
    """Microseconds for one byte to go to a child process and back through pipes. On a virtual
    machine whose idle processors halt, this is what waking a thread on another processor
    costs at the moment, and it swings with the host's load: larkfetch hands each small file
    between threads, curl does not, so case c follows this figure."""
    there, back = os.pipe(), os.pipe()
    child = os.fork()
    if child == 0:
        for _ in range(rounds):
            os.read(there[0], 1)
            os.write(back[1], b"x")
        os._exit(0)
    start = time.perf_counter()
    for _ in range(rounds):
        os.write(there[1], b"x")
        os.read(back[0], 1)
    elapsed = time.perf_counter() - start
    os.waitpid(child, 0)
    for fd in (*there, *back):
        os.close(fd)
    return round(elapsed / rounds * 1e6)


def host_state():
    return f"load {loadavg()}, wake {wake_round_trip()} us"


def summary(values):
    return statistics.median(values), min(values), max(values)


# --- the cases ----------------------------------------------------------------------------


class Case:
    """One row group of the table: contenders [(label, run)] where run() returns (wall, CPU,
    peak RSS KiB or None) and leaves its output in `out`, removed after each run; the first
    is larkfetch, the second the figure its target is set against. `per` divides the times
    (a run of several calls gives the time per call); `cpus` is the clients' set."""

    def __init__(self, key, label, out, contenders, target, cpus, per=1, notes=()):
        self.key, self.label, self.out, self.contenders = key, label, out, contenders
        self.target, self.cpus, self.per, self.notes = target, cpus, per, list(notes)


def measure_case(case, runs, server_cpus):
    clear(case.out)
    results = {label: [] for label, _ in case.contenders}
    before = host_state()
    n = len(case.contenders)
    for i in range(runs):
        for k in range(n):  # the order rotates run by run
            label, run = case.contenders[(i + k) % n]
            wall, cpu, rss = run()
            results[label].append((wall / case.per, cpu / case.per, rss))
            clear(case.out)
    placed = (f"client CPUs {cpus_text(case.cpus)} (taskset), server CPUs "
              f"{cpus_text(server_cpus)}" if case.cpus else "unpinned")
    return {"case": case, "results": results, "placed": placed,
            "load": f"{before} -> {host_state()}"}


def ratio_target(limit):
    def judge(lark, reference, _results):
        ratio = statistics.median(lark) / statistics.median(reference)
        return f"<= {limit:.1f}x", ratio <= limit, f"{ratio:.2f}x"
    return judge


def bound_target(lark, reference, _results):
    """Case a: each larkfetch run against the median of the MD5 bound; 9 of 10 runs within
    1.05x, so on n runs at least ceil(0.9 n)."""
    bound = statistics.median(reference)
    within = sum(1 for w in lark if w / bound <= 1.05)
    return ("<= 1.05x the MD5 bound in 9 of 10 runs", within >= math.ceil(0.9 * len(lark)),
            f"runs within 1.05x: {within} of {len(lark)}")


def listing_target(lark, reference, results):
    ratio = statistics.median(lark) / statistics.median(reference)
    rss = max(r for _, _, r in next(iter(results.values()))) / 1024
    return ("<= 3x, peak RSS <= 50 MiB", ratio <= 3 and rss <= 50,
            f"{ratio:.2f}x, peak RSS {rss:.1f} MiB")


def version_target(threads):
    def judge(lark, reference, _results):
        ratio = statistics.median(lark) / statistics.median(reference)
        return ("<= 1.0x, no thread", ratio <= 1.0 and threads == 0,
                f"{ratio:.2f}x, {threads} threads started")
    return judge


def build_cases(key, args, road, items, data_root, out_base, py_server):
    """The Case objects for one letter (case c: one per --c-cpus set)."""
    out = out_base / f"out-{key}"
    if key in ("a", "b", "c"):
        item = ITEMS[key][0]
        records = items[key]
        checked = []

        def lark(r=road):
            result = download(r, item, out)
            if not checked:  # the first run shows the road delivers the right bytes
                check_outputs(out, records)
                checked.append(True)
            return result

        if key == "a":
            served = data_root / "download" / item
            return [Case(key, CASES[key], out, [
                ("larkfetch", lark),
                ("md5sum of the served file (MD5 bound)",
                 lambda: (*md5sums(road, [records[0][0]], served, records), None)),
                ("curl -Z + md5sum (pair)", lambda: pair(road, item, records, out)),
            ], bound_target, road.cpus)]
        if key == "b":
            return [Case(key, CASES[key], out, [
                ("larkfetch", lark),
                ("curl -Z --parallel-max 4 to /dev/null",
                 lambda: curl_parallel(road, item, records, None)),
            ], ratio_target(1.2), road.cpus)]
        cases = []
        for cpus in args.c_cpus:
            r = road.pinned(cpus)
            on = f" on CPUs {cpus_text(cpus)}" if cpus else ""
            cases.append(Case(key, CASES[key] + on, out, [
                ("larkfetch", lambda r=r: lark(r)),
                ("curl -Z --parallel-max 4 + md5sum", lambda r=r: pair(r, item, records, out)),
            ], ratio_target(1.0), cpus))
        return cases
    if key == "d":
        fake, md5 = py_server
        records = [("big0.bin", PY_SIZE, md5)]
        url = f"https://archive.org/download/{PY_ITEM}/big0.bin"
        env = fake.env()
        checked = []

        def lark():
            result = road.larkfetch(["-o", str(out), f"https://archive.org/details/{PY_ITEM}"],
                                    env=env)
            if not checked:
                check_outputs(out, records)
                checked.append(True)
            return result

        def curl():
            out.mkdir()
            w, c, _, _ = road.run(["curl", "--silent", "--show-error", "--fail", "--http1.1",
                                   "--proxy", fake.proxy_url, "--cacert", fake.ca_file, "-o",
                                   str(out / "big0.bin"), url])
            return w, c, None

        return [Case(key, CASES[key], out, [
            ("larkfetch", lark), ("curl through the same server, to a file", curl),
        ], ratio_target(1.3), road.cpus)]
    if key == "e":
        listing = ["--list", f"https://archive.org/details/{LIST_ITEM}"]
        # The thread count follows the processors the process may use: counted on each set.
        sets = [road.cpus] + [c for c in args.c_cpus if c != road.cpus]
        threads = [(c, road.pinned(c).threads_started(listing)) for c in dict.fromkeys(
            frozenset(c) if c else None for c in sets)]
        doc = f"https://archive.org/download/{LIST_ITEM}/{LIST_ITEM}_files.xml"
        return [Case(key, CASES[key], out, [
            ("larkfetch --list > /dev/null", lambda: road.larkfetch(listing, discard=True)),
            ("curl of the same document to /dev/null",
             lambda: (*road.run(road.curl("-o", "/dev/null", doc))[:2], None)),
        ], listing_target, road.cpus, notes=[
            f"larkfetch --list started {n} threads on CPUs {cpus_text(c)}"
            if c else f"larkfetch --list started {n} threads" for c, n in threads])]
    if key == "f":
        item = ITEMS["a"][0]
        records = items["a"]
        # The check reads a hard link to the served file: the same page-cached bytes md5sum
        # reads, in a folder of its own that holds nothing else.
        folder = out_base / "check-a"
        if not folder.exists():
            folder.mkdir()
            os.link(data_root / "download" / item / records[0][0], folder / records[0][0])
        check = ["--check", "-o", str(folder), f"https://archive.org/details/{item}"]
        return [Case(key, CASES[key], out, [
            ("larkfetch --check", lambda: road.larkfetch(check)),
            ("md5sum of the file",
             lambda: (*md5sums(road, [records[0][0]], folder, records), None)),
        ], ratio_target(1.0), road.cpus)]
    # g: each run is one shell loop of VERSION_BATCH calls, so the time of starting the loop
    # is shared out and the figure is per call.
    threads = road.threads_started(["--version"])

    def loop(*cmd):
        script = f'i=0; while [ $i -lt {VERSION_BATCH} ]; do "$@" >/dev/null; i=$((i+1)); done'
        return lambda: (*road.run(["sh", "-c", script, "sh", *cmd])[:2], None)

    return [Case(key, CASES[key], out, [
        ("larkfetch --version", loop(road.binary, "--version")),
        ("curl --version", loop("curl", "--version")),
        ("/bin/true (the floor of starting a process)", loop("/bin/true")),
    ], version_target(threads), road.cpus, per=VERSION_BATCH,
        notes=[f"larkfetch --version started {threads} threads; times per call, "
               f"{VERSION_BATCH} calls in one shell loop per run"])]


def print_table(rows):
    print()
    print(f"{'case':<34} {'contender':<44} {'median s':>9}  {'min-max s':<15} {'CPU s':>7}"
          f"  {'lark/this':>9}")
    for row in rows:
        case, results = row["case"], row["results"]
        lark_label = case.contenders[0][0]
        lark = [w for w, _, _ in results[lark_label]]
        lark_median = statistics.median(lark)
        for j, (label, runs) in enumerate(results.items()):
            walls = [w for w, _, _ in runs]
            m, lo, hi = summary(walls)
            ratio = "" if j == 0 else f"{lark_median / m:9.2f}"
            name = f"{case.key}) {case.label}" if j == 0 else ""
            print(f"{name:<34} {label:<44} {m:9.4f}  {lo:.4f}-{hi:.4f}  "
                  f"{statistics.median(c for _, c, _ in runs):7.3f}  {ratio:>9}")
        reference = [w for w, _, _ in list(results.values())[1]]
        goal, met, figure = case.target(lark, reference, results)
        rss = max(r for _, _, r in results[lark_label] if r is not None) / 1024 \
            if results[lark_label][0][2] is not None else None
        print(f"{'':<34} target {goal}: {figure} -- {'met' if met else 'NOT MET'}")
        if rss is not None:
            print(f"{'':<34} larkfetch peak RSS {rss:.1f} MiB")
        for note in case.notes:
            print(f"{'':<34} {note}")
        print(f"{'':<34} {row['placed']}")
        print(f"{'':<34} before -> after: {row['load']}")
    print()
    for row in rows:
        case = row["case"]
        for label, runs in row["results"].items():
            print(f"{case.key}) {case.label}, {label}: "
                  + " ".join(f"{w:.4f}" for w, _, _ in runs))
        if case.key == "a":
            lark, bound = (list(row["results"].values())[i] for i in (0, 1))
            median = statistics.median(w for w, _, _ in bound)
            print(f"{case.key}) per-run ratio larkfetch / MD5 bound median: "
                  + " ".join(f"{w / median:.3f}" for w, _, _ in lark))


def analysis(args, road, items, data_root, out_base):
    """Case a taken apart: receive, write and hash measured on their own; case c with fewer
    worker threads."""
    item = ITEMS["a"][0]
    records = items["a"]
    name = records[0][0]
    url = f"https://archive.org/download/{item}/{name}"
    out = out_base / "out-analysis"
    shm = Path(tempfile.mkdtemp(prefix="larkfetch-bench-", dir="/dev/shm"))
    results = {k: [] for k in ("curl to /dev/null", "curl to disk file", "curl to tmpfs file",
                               "md5sum of the served file (cached)",
                               "larkfetch, output on disk", "larkfetch, output on tmpfs")}
    try:
        for _ in range(3):
            results["curl to /dev/null"].append(road.run(road.curl("-o", "/dev/null", url))[:2])
            clear(out)
            out.mkdir()
            results["curl to disk file"].append(
                road.run(road.curl("-o", str(out / name), url))[:2])
            clear(out)
            results["curl to tmpfs file"].append(
                road.run(road.curl("-o", str(shm / name), url))[:2])
            (shm / name).unlink()
            served = data_root / "download" / item / name
            results["md5sum of the served file (cached)"].append(
                road.run(["md5sum", str(served)])[:2])
            results["larkfetch, output on disk"].append(download(road, item, out)[:2])
            clear(out)
            lark_shm = shm / "out"
            results["larkfetch, output on tmpfs"].append(download(road, item, lark_shm)[:2])
            shutil.rmtree(lark_shm)
    finally:
        shutil.rmtree(shm, ignore_errors=True)
    # Case c is made of hand-offs between threads; the same run with fewer worker threads
    # (the LARKFETCH_WORKER_THREADS knob; default: one per processor) shows their cost.
    for threads in ("1", "2", "4", None):
        label = f"c) larkfetch, {threads or 'default'} worker threads"
        results[label] = []
        env = {**road.env, "LARKFETCH_WORKER_THREADS": threads} if threads else road.env
        for _ in range(3):
            results[label].append(road.larkfetch(
                ["-o", str(out), f"https://archive.org/details/{ITEMS['c'][0]}"], env=env)[:2])
            clear(out)
    print(f"\nwhere the time goes, case a unless marked (3 runs each; load {loadavg()}):")
    for k, v in results.items():
        walls = [w for w, _ in v]
        cpus = [c for _, c in v]
        print(f"  {k:<38} wall {statistics.median(walls):6.2f} s "
              f"({min(walls):.2f}-{max(walls):.2f})   CPU {statistics.median(cpus):6.2f} s")


# --- the two halves of the script ---------------------------------------------------------


def outside(argv):
    if os.geteuid() != 0:
        sys.exit("needs root (namespaces, port 443)")
    for tool, package in (("nginx", "nginx-light"), ("strace", "strace")):
        if shutil.which(tool) is None:
            subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", package],
                           check=True, timeout=600)
    cmd = ["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc",
           "--kill-child=SIGTERM", sys.executable, str(Path(__file__).resolve()), *argv]

    # unshare ignores SIGTERM and SIGINT while it waits; killing it makes it send SIGTERM to
    # the inner script (--kill-child), which stops nginx and removes its files. It is also
    # killed when this process dies in any way.
    def die_with_parent():
        ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)

    proc = subprocess.Popen(cmd, env={**os.environ, INSIDE: "1"}, preexec_fn=die_with_parent)
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # a terminal's Ctrl-C reaches the inner script
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, lambda *_: proc.kill())
    sys.exit(proc.wait())


def py_server_scenario():
    """Case d's item on the test server: the file is generated as it is sent."""
    md5 = generated_md5(PY_SIZE, PY_SEED)
    xml = files_xml([("big0.bin", PY_SIZE, md5)])
    return md5, {"routes": {
        f"/download/{PY_ITEM}/{PY_ITEM}_files.xml": {"body": xml},
        f"/download/{PY_ITEM}/big0.bin": {"body_size": PY_SIZE, "body_seed": PY_SEED}}}


def inside(args):
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
        signal.signal(s, on_signal)
    signal.alarm(args.deadline)
    if args.server_cpus:
        # Everything this script starts besides the measured commands (nginx, the test server)
        # inherits this set; the measured commands go through taskset.
        os.sched_setaffinity(0, args.server_cpus)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=30)
    base = Path(tempfile.mkdtemp(prefix="larkfetch-download-bench-", dir=args.data_dir))
    nginx = fake = py_server = None
    try:
        hosts = base / "hosts"
        hosts.write_text("127.0.0.1 localhost\n127.0.0.1 archive.org\n")
        subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True, timeout=30)
        work = base / "work"
        work.mkdir()
        ca, cert, key = make_test_ca(work / "pki", [])
        data_root = base / "data"
        print(f"generating data in {data_root} ...", flush=True)
        items = generate(data_root, args.cases, args.list_records)
        nginx = start_nginx(work, data_root, cert, key)
        if "d" in args.cases:
            md5, scenario = py_server_scenario()
            fake = FakeArchive(scenario, deadline=args.deadline)
            fake.start()
            py_server = (fake, md5)
        home = base / "home"
        home.mkdir()
        road = Road(args.binary, clean_env(home, SSL_CERT_FILE=ca), ca, work, args.cpus)
        out_base = Path(args.out_dir) if args.out_dir else base
        out_base.mkdir(parents=True, exist_ok=True)
        print(f"nproc {os.cpu_count()}, {host_state()}, larkfetch {args.binary}", flush=True)
        if args.cpus:
            print(f"clients on CPUs {cpus_text(args.cpus)} (case c: "
                  f"{' and '.join(cpus_text(c) for c in args.c_cpus)}), server and this script "
                  f"on CPUs {cpus_text(args.server_cpus)}", flush=True)
        rows = []
        for key in args.cases:
            for case in build_cases(key, args, road, items, data_root, out_base, py_server):
                rows.append(measure_case(case, args.runs, args.server_cpus))
                print(f"case {key}) {case.label} done, {host_state()}", flush=True)
        print_table(rows)
        if args.analysis:
            analysis(args, road, items, data_root, out_base)
    except Stop as stopped:
        print(f"stopped: {stopped}", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        if fake:
            fake.stop()
        stop_nginx(nginx)
        shutil.rmtree(base, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "test"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cases", default="abcdefg")
    parser.add_argument("--cpus", help="pin every measured command to these processors")
    parser.add_argument("--server-cpus", help="the servers' processors (default: the rest)")
    parser.add_argument("--c-cpus", nargs="+", help="case c once per set (default: --cpus)")
    parser.add_argument("--list-records", type=int, default=100_000)
    parser.add_argument("--data-dir", default="/tmp", help="needs about 7 GiB free")
    parser.add_argument("--out-dir", help="where the downloads go (default: next to the data)")
    parser.add_argument("--analysis", action="store_true")
    parser.add_argument("--deadline", type=int, default=5400, help="seconds for the whole run")
    args = parser.parse_args()
    if set(args.cases) - CASES.keys():
        parser.error(f"--cases takes letters of {''.join(CASES)}")
    if args.analysis and not {"a", "c"} <= set(args.cases):
        parser.error("--analysis needs cases a and c")
    args.binary = str(Path(args.build).resolve() / "larkfetch")
    if os.environ.get(INSIDE) != "1":
        outside(sys.argv[1:])
    if not Path(args.binary).exists():
        sys.exit(f"no binary at {args.binary}")
    args.cpus = parse_cpus(args.cpus) if args.cpus else None
    args.c_cpus = [parse_cpus(c) for c in args.c_cpus] if args.c_cpus else [args.cpus]
    if args.c_cpus != [None] and not args.cpus:
        parser.error("--c-cpus needs --cpus")
    if args.server_cpus:
        args.server_cpus = parse_cpus(args.server_cpus)
    elif args.cpus:
        args.server_cpus = os.sched_getaffinity(0) - args.cpus.union(*args.c_cpus)
    if args.cpus and not args.server_cpus:
        parser.error("no processor left for the servers")
    sys.exit(inside(args))


if __name__ == "__main__":
    main()
