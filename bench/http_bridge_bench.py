#!/usr/bin/env python3
"""Throughput and memory of the HTTP client against `curl -o /dev/null`, on one 1 GiB body.

    bench/http_bridge_bench.py [--build build] [--probe PATH]... [--size-mib 1024] [--reps 3]

Starts a local server on 127.0.0.1 (plain HTTP and HTTPS with a throw-away CA), then reads the
same URL in turn with the client (through tests/e2e/http_probe, which pulls and discards every
chunk) and with the curl command, and prints for each the median throughput, the median CPU
time (user + system) and page faults per run, and the peak resident memory, with the
throughput ratio to curl. Give --probe more than once to compare builds (say, a saved copy of
an older probe) in the same runs. Not part of the test command; the server stops with the
script (and by itself after ten minutes).
"""

import argparse
import os
import resource
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from fakearchive import make_test_ca  # noqa: E402

PIECE = os.urandom(1 << 20)


class Server:
    """GET of any path answers `size` bytes; HTTP/1.1 keep-alive; one thread per connection."""

    def __init__(self, size, tls_context=None, lifetime=600):
        self.size, self.tls = size, tls_context
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.deadline = time.monotonic() + lifetime
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        self.sock.settimeout(1)
        while time.monotonic() < self.deadline:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
            f = conn.makefile("rb")
            while time.monotonic() < self.deadline:
                line = f.readline(65536)
                if not line:
                    return
                while f.readline(65536) not in (b"\r\n", b"\n", b""):
                    pass
                conn.sendall(f"HTTP/1.1 200 OK\r\nContent-Length: {self.size}\r\n\r\n".encode())
                left = self.size
                while left > 0:
                    n = min(left, len(PIECE))
                    conn.sendall(PIECE[:n] if n < len(PIECE) else PIECE)
                    left -= n
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()


def peak_rss_mib(pid):
    """VmHWM of a running process (it starts afresh at exec), or None once it has gone."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    except OSError:
        return None
    return None


def timed(cmd, env):
    """Runs cmd; returns (seconds, peak RSS in MiB, CPU seconds, page faults, stdout). The peak
    is sampled every 20 ms until the process exits, so it is the high-water mark of its last
    moments alive. CPU time and faults are the child's own (runs are one at a time)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    peak = [0.0]

    def sample():
        while p.poll() is None:
            v = peak_rss_mib(p.pid)
            if v:
                peak[0] = max(peak[0], v)
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    out, err = p.communicate(timeout=600)
    seconds = time.monotonic() - t0
    sampler.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed ({p.returncode}): {err.decode(errors='replace')}")
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return seconds, peak[0], cpu, after.ru_minflt - before.ru_minflt, out.decode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build"))
    ap.add_argument("--probe", action="append", help="probe binary (default: BUILD/http_probe)")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--reps", type=int, default=3)
    a = ap.parse_args()
    probes = a.probe or [str(Path(a.build) / "http_probe")]
    names = {p: ("client" if len(probes) == 1 else f"client{i}") for i, p in enumerate(probes)}
    size = a.size_mib << 20
    with tempfile.TemporaryDirectory() as tmp:
        ca, cert, key = make_test_ca(Path(tmp) / "pki", ["127.0.0.1", "localhost"])
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        servers = {"http": Server(size), "https": Server(size, ctx)}
        env = {"PATH": os.environ["PATH"], "SSL_CERT_FILE": ca, "HOME": tmp}
        print(f"1 body of {a.size_mib} MiB over loopback, {a.reps} runs each, medians")
        for name, probe in enumerate(probes):
            if len(probes) > 1:
                print(f"client{name} = {probe}")
        for scheme, server in servers.items():
            url = f"{scheme}://127.0.0.1:{server.port}/big.bin"
            curl = ["curl", "-sS", "--http1.1", "--cacert", ca, "-o", "/dev/null", url]
            runs = {**{names[p]: [] for p in probes}, "curl": []}
            for _ in range(a.reps):
                for probe in probes:
                    *figures, out = timed([probe, "--body", "discard", url], env)
                    assert f'"body_bytes":{size}' in out, out
                    runs[names[probe]].append(figures)
                *figures, _ = timed(curl, env)
                runs["curl"].append(figures)
            curl_rate = a.size_mib / statistics.median(r[0] for r in runs["curl"])
            for k, v in runs.items():
                rate = a.size_mib / statistics.median(r[0] for r in v)
                cpu = statistics.median(r[2] for r in v)
                faults = statistics.median(r[3] for r in v)
                print(f"{scheme:5}  {k:8} {rate:6.0f} MiB/s  CPU {cpu:5.2f} s  faults "
                      f"{faults:7.0f}  peak RSS {max(r[1] for r in v):5.1f} MiB  "
                      f"x curl {rate / curl_rate:.2f}")


if __name__ == "__main__":
    main()
