"""The HTTP client against the fake archive service, through the http_probe driver."""

import json
import os
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fakearchive import FakeArchive, generated_body, generated_md5  # noqa: E402

PROBE = os.environ.get("LARKFETCH_HTTP_PROBE") or str(
    Path(os.environ["LARKFETCH_BIN"]).parent / "http_probe")
BIG = 5 * 1024 * 1024 + 123  # several batches, and more than the client buffers


def probe(env, *args, timeout=60):
    run = subprocess.run([PROBE, *args], env=env, capture_output=True, timeout=timeout)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    return json_lines(run.stdout)


def json_lines(out):
    # The Ctrl+C notice shares standard output with the probe's lines.
    return [json.loads(line) for line in out.decode().splitlines() if line.startswith("{")]


def wait_for_text(path, text, timeout=60.0):
    end = time.monotonic() + timeout
    while text not in path.read_text(errors="replace"):
        if time.monotonic() > end:
            raise AssertionError(f"{text!r} not in {path} within {timeout} s")
        time.sleep(0.02)


def header(result, name):
    for k, v in result["headers"]:
        if k.lower() == name.lower():
            return v
    return None


class GetThroughProxies(unittest.TestCase):
    scenario = {"routes": {
        "/download/abc/big.bin": {"body_size": BIG, "body_seed": 4},
        "/small": {"body": "hello\n", "headers": {"X-Raw": "caf\u00e9", "x-twice": "1"}},
    }}

    def test_https_proxy_get_sends_fixed_headers_only(self):
        with FakeArchive(self.scenario) as fake:
            [r] = probe(fake.env(), "--proxy", fake.proxy_url,
                        "https://archive.org/download/abc/big.bin")
            self.assertEqual(r["status"], 200)
            self.assertEqual((r["body_bytes"], r["md5"]), (BIG, generated_md5(BIG, 4)))
            [req] = fake.requests()
            self.assertEqual(req["method"], "GET")
            self.assertEqual(req["version"], "HTTP/1.1")
            self.assertEqual(req["user_agent"], "larkfetch/0.3.0 (+https://larkfetch.invalid)")
            self.assertEqual(req["accept"], "*/*")
            self.assertIsNone(req["accept_encoding"])
            self.assertEqual([k.lower() for k, _ in req["headers"]],
                             ["host", "user-agent", "accept"])
            # The service offers h2 first; the client must settle for HTTP/1.1.
            self.assertEqual([e["alpn"] for e in fake.events("tls")], ["http/1.1"])
            self.assertEqual(fake.events("connect")[0]["via"], "http")

    def test_tls_proxy_is_verified_against_the_certificate_bundle(self):
        # An https:// proxy: the client speaks TLS to the proxy itself (its certificate, for
        # the IP address 127.0.0.1, comes from the test CA), then TLS to the origin inside.
        with FakeArchive(self.scenario, tls_proxy=True) as fake:
            [r] = probe(fake.env(proxy="tls"), "--proxy", fake.tls_proxy_url,
                        "https://archive.org/download/abc/big.bin")
            self.assertEqual((r["status"], r["body_bytes"], r["md5"]),
                             (200, BIG, generated_md5(BIG, 4)))
            [outer] = fake.events("proxy_tls")
            [c] = fake.events("connect")
            [inner] = fake.events("tls")
            self.assertEqual((c["conn"], c["via"], c["host"], c["port"]),
                             (outer["conn"], "http", "archive.org", 443))
            self.assertEqual((inner["conn"], inner["in_tls"], inner["alpn"]),
                             (outer["conn"], True, "http/1.1"))

            port = fake.tls_proxy_url.rsplit(":", 1)[1]
            cases = [  # (what is wrong, SSL_CERT_FILE, proxy URL)
                ("built-in roots do not know the test CA", None, fake.tls_proxy_url),
                ("the certificate names 127.0.0.1 only", fake.ca_file,
                 f"https://localhost:{port}"),
            ]
            for why, bundle, proxy in cases:
                with self.subTest(why):
                    [r] = probe(fake.env(proxy="tls", SSL_CERT_FILE=bundle), "--proxy", proxy,
                                "https://archive.org/small")
                    self.assertEqual((r["error"]["phase"], r["error"]["kind"]),
                                     ("send", "Connect"))
                    self.assertIn("certificate", r["error"]["text"])
            # The client gave up in the handshake with the proxy: no CONNECT ever reached it
            # (the service logs one before it answers).
            self.assertEqual(len(fake.events("connect")), 1)

    def test_socks5h_proxy_lets_the_proxy_resolve_the_name(self):
        with FakeArchive(self.scenario) as fake:
            [r] = probe(fake.env(proxy="socks5h"), "--proxy", fake.socks_url,
                        "https://ia800.us.archive.org/download/abc/big.bin")
            self.assertEqual(r["md5"], generated_md5(BIG, 4))
            [c] = fake.events("connect")
            self.assertEqual((c["via"], c["host"], c["target_kind"]),
                             ("socks5", "ia800.us.archive.org", "name"))

    def test_proxy_credentials_travel_with_the_proxy(self):
        with FakeArchive(self.scenario, proxy_auth="u s:p@ss") as fake:
            url = f"http://u%20s:p%40ss@127.0.0.1:{fake.port}"
            [r] = probe(fake.env(), "--proxy", url, "https://archive.org/small", "--body", "text")
            self.assertEqual(r["body"], "hello\n")
            self.assertTrue(fake.events("connect")[0]["proxy_authorization"].startswith("Basic "))

    def test_response_headers_keep_raw_bytes_and_any_case(self):
        with FakeArchive(self.scenario) as fake:
            [r] = probe(fake.env(), "--proxy", fake.proxy_url, "https://archive.org/small")
            self.assertEqual(header(r, "x-raw").encode("latin-1"), "caf\u00e9".encode())
            self.assertEqual(header(r, "X-TWICE"), "1")

    def test_connection_is_reused_between_requests(self):
        with FakeArchive(self.scenario) as fake:
            results = probe(fake.env(), "--proxy", fake.proxy_url,
                            "https://archive.org/small", "https://archive.org/download/abc/big.bin",
                            "https://archive.org/small")
            self.assertEqual([r["status"] for r in results], [200, 200, 200])
            self.assertEqual(len(fake.events("connect")), 1)
            self.assertEqual([(q["conn"], q["index"]) for q in fake.requests()],
                             [(1, 1), (1, 2), (1, 3)])

    def test_direct_connection_ignores_proxy_variables(self):
        # The chooser says "direct"; were libcurl to read HTTPS_PROXY itself, the service
        # would see a CONNECT.
        with FakeArchive(self.scenario) as fake:
            env = fake.env(https_proxy=fake.proxy_url, ALL_PROXY=fake.proxy_url)
            [r] = probe(env, "--proxy", "", "https://127.0.0.1:1/small")
            self.assertEqual(r["error"]["kind"], "Connect")
            self.assertEqual(fake.events(), [])

    def test_chosen_proxy_is_used_whatever_no_proxy_says(self):
        # The exclusion list is applied by the chooser; were libcurl to read no_proxy itself,
        # it would go around the chosen proxy and fail to reach the service directly.
        for name in ("no_proxy", "NO_PROXY"):
            with self.subTest(name=name), FakeArchive(self.scenario) as fake:
                env = fake.env(**{name: "archive.org,127.0.0.1"})
                [r] = probe(env, "--proxy", fake.proxy_url, "--body", "text",
                            "https://archive.org/small")
                self.assertEqual(r.get("body"), "hello\n", r)
                self.assertEqual(len(fake.events("connect")), 1)


class StatusesAndRanges(unittest.TestCase):
    def test_answers_reach_the_caller_unchanged(self):
        body = generated_body(1000, 9)
        scenario = {"routes": {
            "/redirect": {"status": 302, "headers": {"Location": "https://ia1.us.archive.org/x"}},
            "/busy": [{"status": 503, "headers": {"Retry-After": "0"}}, {"status": 200}],
            "/ranged": {"body_size": 1000, "body_seed": 9},
            "/no-ranges": {"body_size": 1000, "body_seed": 9, "ranges": False},
        }}
        cases = [  # (url path, Range header, status, header checked, its value, body)
            ("/redirect", None, 302, "Location", "https://ia1.us.archive.org/x", b""),
            ("/busy", None, 503, "Retry-After", "0", b""),
            ("/busy", None, 200, "Content-Length", "0", b""),
            ("/ranged", "bytes=990-", 206, "Content-Range", "bytes 990-999/1000", body[990:]),
            ("/ranged", "bytes=1000-", 416, "Content-Range", "bytes */1000", b""),
            # A server that ignores Range answers 200 with everything: the caller judges it.
            ("/no-ranges", "bytes=990-", 200, "Content-Length", "1000", body),
        ]
        with FakeArchive(scenario) as fake:
            for path, rng, status, name, value, data in cases:
                with self.subTest(path=path, range=rng, status=status):
                    args = ["--proxy", fake.proxy_url, "--body", "text"]
                    if rng:
                        args += ["--header", "Range: " + rng]
                    [r] = probe(fake.env(), *args, "https://archive.org" + path)
                    self.assertEqual((r["status"], header(r, name)), (status, value))
                    self.assertEqual(r["body"].encode("latin-1"), data)
            # Nothing was followed or retried by the client itself.
            self.assertEqual(len(fake.requests()), len(cases))
            self.assertEqual(fake.requests()[-1]["range"], "bytes=990-")

    def test_bodies_around_the_buffer_sizes_arrive_whole(self):
        # A small body is gathered in a buffer of its own size; one that outgrows it moves to
        # the reusable batch buffers part-way through. Sizes on and around both edges.
        sizes = [1, 16 << 10, (32 << 10) - 1, 32 << 10, (32 << 10) + 1, 48 << 10,
                 (256 << 10) - 1, (256 << 10) + 7, (272 << 10) + 1, 600 << 10]
        scenario = {"routes": {f"/s{n}": {"body_size": n, "body_seed": n % 7} for n in sizes}}
        with FakeArchive(scenario) as fake:
            results = probe(fake.env(), "--proxy", fake.proxy_url,
                            *(f"https://archive.org/s{n}" for n in sizes))
        self.assertEqual(len(results), len(sizes))
        for n, r in zip(sizes, results):
            with self.subTest(size=n):
                self.assertEqual((r["status"], r["body_bytes"], r["md5"]),
                                 (200, n, generated_md5(n, n % 7)))


class Failures(unittest.TestCase):
    scenario = {"routes": {
        "/short": {"body_size": 100000, "truncate_after": 40000},
        "/ok": {"body": "ok"},
    }}

    def test_failures_are_errors_with_kinds_and_no_address(self):
        with FakeArchive(self.scenario) as fake:
            cases = [  # (env, extra args, url, phase, kind)
                (fake.env(), [], "https://archive.org/short", "body", "Body"),
                (fake.env(), [], "https://example.invalid/ok", "send", "Connect"),
                (fake.env(), ["--header", "Cookie: a=b\r\nX-Injected: 1"],
                 "https://archive.org/ok", "send", "Builder"),
                # The built-in roots do not know the test CA.
                (fake.env(SSL_CERT_FILE=None), [], "https://archive.org/ok", "send", "Connect"),
                (fake.env(SSL_CERT_FILE=""), [], "https://archive.org/ok", "send", "Connect"),
            ]
            for env, extra, url, phase, kind in cases:
                with self.subTest(url=url, extra=extra, cert=env.get("SSL_CERT_FILE")):
                    [r] = probe(env, "--proxy", fake.proxy_url, *extra, url)
                    self.assertEqual((r["error"]["phase"], r["error"]["kind"]), (phase, kind))
                    self.assertNotIn(url, r["error"]["message"])
                    if kind == "Connect":
                        self.assertTrue(
                            r["error"]["message"].startswith("Network error: Connection failed: "))
            self.assertEqual(len(fake.events("tls_failed")), 2)
            # The header with a line break was refused before anything was sent.
            self.assertEqual([q["target"] for q in fake.requests()], ["/short"])

    def test_a_failed_request_leaves_nothing_to_the_next(self):
        # One client: the handle of a failed request serves a later one, which must come out
        # as if from a fresh client.
        urls = ["https://archive.org/short", "https://archive.org/ok",
                "https://example.invalid/ok", "https://archive.org/ok",
                "https://archive.org/short", "https://archive.org/ok"]
        with FakeArchive(self.scenario) as fake:
            results = probe(fake.env(), "--proxy", fake.proxy_url, "--body", "text", *urls)
        self.assertEqual(len(results), len(urls))
        for url, r in zip(urls, results):
            with self.subTest(url=url):
                if url.endswith("/ok") and "invalid" not in url:
                    self.assertEqual((r["status"], r["body"]), (200, "ok"))
                    self.assertNotIn("error", r)
                else:
                    expected = ("send", "Connect") if "invalid" in url else ("body", "Body")
                    self.assertEqual((r["error"]["phase"], r["error"]["kind"]), expected)

    def test_errors_that_quote_the_proxy_hide_its_credentials(self):
        # Handed to the client unchecked, the proxy is refused by libcurl itself, whose text
        # quotes the address.
        with FakeArchive(self.scenario) as fake:
            for proxy in ("http://user:s3cret@a!b:8080", "socks5h://us%3Aer:s3cret@a!b:1080"):
                with self.subTest(proxy=proxy):
                    [r] = probe(fake.env(), "--proxy", proxy, "https://archive.org/ok")
                    message = r["error"]["message"]
                    self.assertIn("<redacted>@a!b:", message)
                    self.assertNotIn("s3cret", message)
                    self.assertNotIn("er:", message)
            self.assertEqual(fake.events(), [])

    def test_unreadable_certificate_bundle_stops_the_client_being_built(self):
        with FakeArchive(self.scenario) as fake:
            fifo = fake.workdir / "bundle.fifo"  # with no writer: reading it would block
            os.mkfifo(fifo)
            for path in (str(fake.workdir / "missing.pem"), str(fake.workdir), str(fifo)):
                with self.subTest(path=path):
                    run = subprocess.run([PROBE, "https://archive.org/ok"],
                                         env=fake.env(SSL_CERT_FILE=path),
                                         capture_output=True, timeout=60)
                    self.assertEqual(run.returncode, 1)
                    message = json.loads(run.stdout)["build_error"]
                    self.assertTrue(message.startswith(
                        "Network error: cannot read the certificate bundle named by "
                        f"SSL_CERT_FILE ({path}): "), message)
            self.assertEqual(fake.events(), [])


class Abandoning(unittest.TestCase):
    scenario = {"routes": {
        "/stalled-body": {"body_size": 10 << 20, "stall_after": 1 << 20},
        "/stalled-head": {"stall_before_head": True},
        "/slow": {"body": "x" * 3000, "rate": 6000},
        "/ok": {"body": "ok"},
    }}

    def test_dropped_response_closes_its_connection(self):
        with FakeArchive(self.scenario) as fake:
            results = probe(fake.env(), "--proxy", fake.proxy_url, "--drop-after-head",
                            "https://archive.org/stalled-body", "https://archive.org/ok")
            self.assertEqual([r["status"] for r in results], [200, 200])
            fake.wait_for(lambda e: e["event"] == "closed" and e["conn"] == 1)
            self.assertEqual([q["conn"] for q in fake.requests()], [1, 2])

    def test_cancelled_send_abandons_the_request(self):
        with FakeArchive(self.scenario) as fake:
            results = probe(fake.env(), "--proxy", fake.proxy_url, "--cancel-after-ms", "500",
                            "https://archive.org/stalled-head", "https://archive.org/ok")
            self.assertEqual(results[0], {"cancelled": True})
            self.assertEqual(results[1]["status"], 200)
            fake.wait_for(lambda e: e["event"] == "closed" and e["conn"] == 1)

    def test_slow_body_reaches_the_reader_as_it_comes(self):
        with FakeArchive(self.scenario) as fake:
            [r] = probe(fake.env(), "--proxy", fake.proxy_url, "--body", "text",
                        "https://archive.org/slow")
            self.assertEqual(r["body"], "x" * 3000)
            self.assertGreater(r["chunks"], 1)


class Interruption(unittest.TestCase):
    scenario = {"routes": {
        "/stalled-head": {"stall_before_head": True},
        "/stalled-body": {"body_size": 10 << 20, "stall_after": 1 << 20},
        "/ok": {"body": "ok"},
    }}
    interrupted = "File operation failed: Download interrupted by user"

    def test_ctrl_c_ends_a_pending_wait_and_abandons_the_request(self):
        for path, seen, phase in (("/stalled-head", "request", "send"),
                                  ("/stalled-body", "stalled", "body")):
            with self.subTest(path=path), FakeArchive(self.scenario) as fake:
                notes = fake.workdir / "probe.stderr"
                with open(notes, "wb") as err:
                    p = subprocess.Popen([PROBE, "--interruptible", "--note-heads", "--proxy",
                                          fake.proxy_url, "https://archive.org" + path,
                                          "https://archive.org/ok"],
                                         env=fake.env(), stdout=subprocess.PIPE, stderr=err)
                try:
                    fake.wait_for(lambda e: e["event"] == seen)
                    if phase == "body":
                        # Sent is not received: the body is read once the head reached the
                        # probe.
                        wait_for_text(notes, "head 200\n")
                    p.send_signal(signal.SIGINT)
                    # The service would hold the connection until its deadline.
                    out, _ = p.communicate(timeout=30)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                self.assertEqual(json_lines(out),
                                 [{"interrupted": {"phase": phase, "message": self.interrupted}}])
                fake.wait_for(lambda e: e["event"] == "closed" and e["conn"] == 1)
                self.assertEqual(len(fake.requests()), 1)

    def test_ctrl_c_before_a_request_means_it_is_never_sent(self):
        with FakeArchive(self.scenario) as fake:
            results = probe(fake.env(), "--interruptible", "--sigint-first", "--proxy",
                            fake.proxy_url, "https://archive.org/ok")
            self.assertEqual(results,
                             [{"interrupted": {"phase": "send", "message": self.interrupted}}])
            self.assertEqual(fake.events(), [])


if __name__ == "__main__":
    unittest.main()
