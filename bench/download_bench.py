#!/usr/bin/env python3
"""Whole-run wall time of a larkfetch download against `curl --parallel` followed by `md5sum`,
through a real nginx on 127.0.0.1.

    sudo bench/download_bench.py [--build build/test] [--runs 5] [--cases abc]
                                 [--data-dir /tmp] [--out-dir DIR] [--analysis]

Needs root (for the namespaces and port 443) and nginx (installed with apt-get when missing),
curl, md5sum and openssl. Not part of the test command; run it by hand on an idle-ish machine.

The script re-runs itself under `unshare --mount --net --pid --fork`: a private loopback
network, a private /etc/hosts (bind-mounted) that names archive.org 127.0.0.1, and a private
process tree, so nginx listens on 127.0.0.1:443 without touching the host and dies with the
script whatever way it ends (Ctrl-C, SIGTERM, the --deadline, an error, or SIGKILL of the
script: nginx is stopped and the temporary directory removed). nginx serves
/download/<item>/<name> and the item's _files.xml (true sizes and MD5s) from random files
generated once into a temporary directory under --data-dir (about 4.1 GiB; removed at the
end), with a certificate for archive.org from a throw-away CA made with `openssl`; larkfetch
gets the CA through SSL_CERT_FILE, curl through --cacert. Both speak HTTP/1.1 on the same road.
Every measured command is killed after RUN_TIMEOUT seconds.

Cases: a) one 2 GiB file, b) four 512 MiB files, c) 2,000 files of 16 KiB. Each round runs
larkfetch into an empty output directory (MD5 verification included) and the pair
`curl --parallel --parallel-max 4 -o ...` + `md5sum` of the same files (the two timed one after
the other and summed), in alternating order;
the output is removed and the disk synced between runs (not timed). The table gives median and
min-max wall time, the ratio larkfetch / pair (below 1: larkfetch faster), CPU seconds (wait4),
and larkfetch's peak RSS (GNU time). The load average and the cost of a wake-up across
processors (a pipe round trip to a child process; see wake_round_trip) are printed with the
figures, before and after each case: on a busy host the second grows several times over, and
the ratio of case c with it.

--analysis adds, for case a, where the time goes: curl to /dev/null (receive only), curl to a
file (receive + write), md5sum of the served file (hash only), and larkfetch with its output
on tmpfs (/dev/shm) next to disk; and case c with 1, 2, 4 and the default number of worker
threads (LARKFETCH_WORKER_THREADS).
"""

import argparse
import ctypes
import hashlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from fakearchive import clean_env, make_test_ca  # noqa: E402

INSIDE = "LARKFETCH_DOWNLOAD_BENCH_INSIDE"
PR_SET_PDEATHSIG = 1
MIB = 1 << 20
CASES = {
    "a": ("one 2 GiB file", "bencha", [2048 * MIB]),
    "b": ("four 512 MiB files", "benchb", [512 * MIB] * 4),
    "c": ("2,000 files of 16 KiB", "benchc", [16 << 10] * 2000),
}
RUN_TIMEOUT = 600  # seconds, any single measured command


class Stop(Exception):
    pass


def on_signal(signum, _frame):
    raise Stop(f"signal {signum}")


# --- data ---------------------------------------------------------------------------------


def file_name(case, i):
    return f"file{i:04d}.bin" if case == "c" else f"big{i}.bin"


def generate(data_root):
    """Writes the items under data_root/download/<item>/; returns {case: [(name, size, md5)]}."""
    items = {}
    for case, (_, item, sizes) in CASES.items():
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
        xml = ['<?xml version="1.0" encoding="UTF-8"?>\n<files>\n']
        for name, size, md5 in records:
            xml.append(f'  <file name="{name}" source="original">\n    <size>{size}</size>\n'
                       f"    <md5>{md5}</md5>\n  </file>\n")
        xml.append("</files>\n")
        (folder / f"{item}_files.xml").write_text("".join(xml))
        items[case] = records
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
    import socket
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


def measured(cmd, env, cwd):
    """Runs cmd; returns (wall seconds, user+sys seconds, peak RSS KiB). Fails on a non-zero
    exit; killed after RUN_TIMEOUT seconds."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    timer = threading.Timer(RUN_TIMEOUT, proc.kill)
    timer.start()
    try:
        output = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        timer.cancel()
        proc.returncode = 0  # reaped above; keeps Popen from waiting again
    wall = time.monotonic() - start
    if status != 0:
        raise RuntimeError(f"{cmd[0]} exited with status {status:#x}:\n"
                           + output.decode(errors="replace")[-3000:])
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, output


def clear(out):
    if out.exists():
        shutil.rmtree(out)
    subprocess.run(["sync"], check=True, timeout=RUN_TIMEOUT)


def run_larkfetch(binary, item, out, env):
    # The peak RSS comes from GNU time: wait4's figure for a child of this script would also
    # count the pages the child had as a copy of this Python process before its exec.
    rss_file = out.parent / "larkfetch-rss.txt"
    address = f"https://archive.org/details/{item}"
    wall, cpu, _, _ = measured(
        ["/usr/bin/time", "-f", "%M", "-o", str(rss_file), binary, "-o", str(out), address], env,
        out.parent)
    return wall, cpu, int(rss_file.read_text().split()[-1])


def write_curl_config(path, item, records, out):
    lines = []
    for name, _, _ in records:
        lines.append(f'url = "https://archive.org/download/{item}/{name}"')
        lines.append(f'output = "{out / name}"')
    path.write_text("\n".join(lines) + "\n")


def run_pair(item, records, out, ca, work, env):
    config = work / f"curl-{item}.conf"
    write_curl_config(config, item, records, out)
    out.mkdir()
    curl = ["curl", "--silent", "--show-error", "--fail", "--http1.1", "--cacert", ca,
            "--parallel", "--parallel-max", "4", "-K", str(config)]
    w1, c1, _, _ = measured(curl, env, out.parent)
    w2, c2, _, sums = measured(["md5sum", *(name for name, _, _ in records)], env, out)
    return w1 + w2, c1 + c2, sums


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


def bench_case(case, args, records, env, ca, work, out_base):
    label, item, _ = CASES[case]
    out = out_base / f"out-{case}"
    clear(out)
    lark, pair, lark_cpu, pair_cpu, rss = [], [], [], [], []
    load_before = host_state()
    for i in range(args.runs):
        order = ["lark", "pair"] if i % 2 == 0 else ["pair", "lark"]
        for who in order:
            if who == "lark":
                w, c, r = run_larkfetch(args.binary, item, out, env)
                if i == 0:
                    check_outputs(out, records)
                lark.append(w)
                lark_cpu.append(c)
                rss.append(r)
            else:
                w, c, sums = run_pair(item, records, out, ca, work, env)
                expected = {n: m for n, _, m in records}
                for line in sums.decode().splitlines():
                    digest, name = line.split(maxsplit=1)
                    if expected[name] != digest:
                        raise RuntimeError(f"curl fetched {name} with a wrong MD5")
                pair.append(w)
                pair_cpu.append(c)
            clear(out)
    return {"case": case, "label": label, "lark": lark, "pair": pair, "lark_cpu": lark_cpu,
            "pair_cpu": pair_cpu, "rss": rss, "load": f"{load_before} -> {host_state()}"}


def print_table(rows):
    print()
    print("case                        larkfetch s (median, min-max)   curl+md5sum s (median, "
          "min-max)   ratio   CPU s lark/pair   peak RSS MiB   load (1/5/15 min), wake round trip")
    for r in rows:
        lm, llo, lhi = summary(r["lark"])
        pm, plo, phi = summary(r["pair"])
        print(f"{r['case']}) {r['label']:<24} {lm:7.2f} ({llo:.2f}-{lhi:.2f})"
              f"{'':15} {pm:7.2f} ({plo:.2f}-{phi:.2f}){'':13} {lm / pm:5.2f}"
              f"   {statistics.median(r['lark_cpu']):5.2f} / {statistics.median(r['pair_cpu']):5.2f}"
              f"   {max(r['rss']) / 1024:8.1f}      {r['load']}")
    print()
    for r in rows:
        print(f"{r['case']}) runs larkfetch: " + " ".join(f"{v:.2f}" for v in r["lark"]))
        print(f"{r['case']}) runs pair:      " + " ".join(f"{v:.2f}" for v in r["pair"]))


def analysis(args, records, env, ca, data_root, out_base, work):
    """Case a taken apart: receive, write and hash measured on their own; case c with fewer
    worker threads."""
    item = CASES["a"][1]
    name = records[0][0]
    url = f"https://archive.org/download/{item}/{name}"
    base = ["curl", "--silent", "--show-error", "--fail", "--http1.1", "--cacert", ca]
    out = out_base / "out-analysis"
    shm = Path(tempfile.mkdtemp(prefix="larkfetch-bench-", dir="/dev/shm"))
    results = {k: [] for k in ("curl to /dev/null", "curl to disk file", "curl to tmpfs file",
                               "md5sum of the served file (cached)",
                               "larkfetch, output on disk", "larkfetch, output on tmpfs")}
    try:
        for _ in range(3):
            results["curl to /dev/null"].append(
                measured(base + ["-o", "/dev/null", url], env, work)[:2])
            clear(out)
            out.mkdir()
            results["curl to disk file"].append(
                measured(base + ["-o", str(out / name), url], env, work)[:2])
            clear(out)
            results["curl to tmpfs file"].append(
                measured(base + ["-o", str(shm / name), url], env, work)[:2])
            (shm / name).unlink()
            served = data_root / "download" / item / name
            results["md5sum of the served file (cached)"].append(
                measured(["md5sum", str(served)], env, work)[:2])
            results["larkfetch, output on disk"].append(
                run_larkfetch(args.binary, item, out, env)[:2])
            clear(out)
            lark_shm = shm / "out"
            results["larkfetch, output on tmpfs"].append(
                run_larkfetch(args.binary, item, lark_shm, env)[:2])
            shutil.rmtree(lark_shm)
    finally:
        shutil.rmtree(shm, ignore_errors=True)
    # Case c is made of hand-offs between threads; the same run with fewer worker threads
    # (the LARKFETCH_WORKER_THREADS knob; default: one per hardware thread) shows their cost.
    for threads in ("1", "2", "4", None):
        label = f"c) larkfetch, {threads or 'default'} worker threads"
        results[label] = []
        for _ in range(3):
            results[label].append(run_larkfetch(
                args.binary, CASES["c"][1], out,
                {**env, "LARKFETCH_WORKER_THREADS": threads} if threads else env)[:2])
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
    if shutil.which("nginx") is None:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "nginx-light"],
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


def inside(args):
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
        signal.signal(s, on_signal)
    signal.alarm(args.deadline)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=30)
    base = Path(tempfile.mkdtemp(prefix="larkfetch-download-bench-", dir=args.data_dir))
    nginx = None
    try:
        hosts = base / "hosts"
        hosts.write_text("127.0.0.1 localhost\n127.0.0.1 archive.org\n")
        subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True, timeout=30)
        work = base / "work"
        work.mkdir()
        ca, cert, key = make_test_ca(work / "pki", [])
        data_root = base / "data"
        print(f"generating data in {data_root} ...", flush=True)
        items = generate(data_root)
        nginx = start_nginx(work, data_root, cert, key)
        home = base / "home"
        home.mkdir()
        env = clean_env(home, SSL_CERT_FILE=ca)
        out_base = Path(args.out_dir) if args.out_dir else base
        out_base.mkdir(parents=True, exist_ok=True)
        print(f"nproc {os.cpu_count()}, {host_state()}, larkfetch {args.binary}", flush=True)
        rows = []
        for case in args.cases:
            rows.append(bench_case(case, args, items[case], env, ca, work, out_base))
            print(f"case {case} done, {host_state()}", flush=True)
        print_table(rows)
        if args.analysis:
            analysis(args, items["a"], env, ca, data_root, out_base, work)
    except Stop as stopped:
        print(f"stopped: {stopped}", file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        stop_nginx(nginx)
        shutil.rmtree(base, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "test"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cases", default="abc")
    parser.add_argument("--data-dir", default="/tmp", help="needs about 7 GiB free")
    parser.add_argument("--out-dir", help="where the downloads go (default: next to the data)")
    parser.add_argument("--analysis", action="store_true")
    parser.add_argument("--deadline", type=int, default=5400, help="seconds for the whole run")
    args = parser.parse_args()
    args.binary = str(Path(args.build).resolve() / "larkfetch")
    if os.environ.get(INSIDE) != "1":
        outside(sys.argv[1:])
    if not Path(args.binary).exists():
        sys.exit(f"no binary at {args.binary}")
    sys.exit(inside(args))


if __name__ == "__main__":
    main()
