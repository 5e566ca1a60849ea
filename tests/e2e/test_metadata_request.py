"""The metadata request through the binary: redirects to a data node, retries, the size limit,
the UTF-8 check, and Ctrl-C while the service is silent."""

import base64
import signal
import subprocess
import time
import unittest

from larkfetch_run import (BIN, RUN_TIMEOUT, FakeArchive, details, files_xml, metadata_address,
                           metadata_path, run, stderr_lines, verbose_lines)

LIMIT = 64 * 1024 * 1024
NODE_HOST = "ia800100.us.archive.org"
BUSY = {"status": 503, "headers": {"Retry-After": "0"}}
LIMITED = {"status": 429, "headers": {"Retry-After": "0"}}
OK_BODY = files_xml([("a.txt", 3)])
OK = {"body": OK_BODY}
OK_STDOUT = "+ Archive has 1 file, 3B total\n       3B a.txt\n"
UNAVAILABLE = ("Error: Network error: HTTP error 503 Service Unavailable: archive.org remained "
               "unavailable after retries; please retry later")
RATE_LIMITED = ("Error: Network error: HTTP error 429 Too Many Requests: archive.org remained "
                "rate-limited after retries; please retry later")
NOT_FOUND = ("Error: Network error: HTTP error 404 Not Found: item or file not found on "
             "archive.org (it may have been removed, dark, or renamed)")


def retry_lines(result):
    return [line.split(": ", 1)[1] for line in verbose_lines(result)
            if line.startswith("[verbose] retry: ")]


def wait_for_new_event(fake, seen, predicate, timeout=60.0):
    """Polls the service log for an event after the first `seen` ones; bounded."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if any(predicate(e) for e in fake.events()[seen:]):
            return
        time.sleep(0.02)
    raise AssertionError(f"the fake service logged no such event in {timeout} s")


class Redirects(unittest.TestCase):
    def test_follows_a_redirect_to_a_data_node(self):
        node = f"https://{NODE_HOST}/7/items/r/r_files.xml"
        scenario = {"routes": {
            metadata_path("r"): {"status": 301, "headers": {"Location": node}},
            f"{NODE_HOST}/7/items/r/r_files.xml": OK,
        }}
        with FakeArchive(scenario) as fake:
            r = run(fake, "--list", details("r"))
            self.assertEqual((r.returncode, r.stdout.decode(), r.stderr), (0, OK_STDOUT, b""))
            self.assertEqual([(q["host"], q["target"]) for q in fake.requests()],
                             [("archive.org", metadata_path("r")),
                              (NODE_HOST, "/7/items/r/r_files.xml")])
            # The data node is reached through a tunnel of its own name.
            self.assertEqual([c["host"] for c in fake.events("connect")][-1], NODE_HOST)

    def test_relative_and_chained_redirects(self):
        scenario = {"routes": {
            metadata_path("c"): {"status": 302, "headers": {"Location": "/elsewhere/c.xml"}},
            "/elsewhere/c.xml": {"status": 307, "headers": {
                "Location": f"https://{NODE_HOST}/1/items/c/c_files.xml#frag"}},
            f"{NODE_HOST}/1/items/c/c_files.xml": {"status": 308, "headers": {
                "Location": "../../../2/items/c/c_files.xml"}},
            f"{NODE_HOST}/2/items/c/c_files.xml": OK,
        }}
        with FakeArchive(scenario) as fake:
            r = run(fake, "-v", "--list", details("c"))
            self.assertEqual((r.returncode, r.stdout.decode()), (0, OK_STDOUT), r.stderr)
            hops = [line for line in verbose_lines(r) if " redirect: " in line]
            self.assertEqual([h.rsplit(" ", 1)[1] for h in hops], ["1/10)", "2/10)", "3/10)"])
            self.assertEqual([q["target"] for q in fake.requests()], [
                metadata_path("c"), "/elsewhere/c.xml", "/1/items/c/c_files.xml",
                "/2/items/c/c_files.xml"])


class Retries(unittest.TestCase):
    def test_retry_table(self):
        meta = metadata_address("{id}")
        cases = [  # (steps, exit code, error line or None, retry lines, number of requests)
            ([BUSY, OK], 0, None, ["attempt 1/3 for {meta} after HTTP 503 Service Unavailable; "
                                   "waiting 0.00s (retry-after)"], 2),
            ([LIMITED, BUSY, OK], 0, None, [
                "attempt 1/3 for {meta} after HTTP 429 Too Many Requests; "
                "waiting 0.00s (retry-after)",
                "attempt 2/3 for {meta} after HTTP 503 Service Unavailable; "
                "waiting 0.00s (retry-after)"], 3),
            ([BUSY, BUSY, BUSY, OK], 0, None, [
                f"attempt {n}/3 for {{meta}} after HTTP 503 Service Unavailable; "
                "waiting 0.00s (retry-after)" for n in (1, 2, 3)], 4),
            ([BUSY], 1, UNAVAILABLE, [
                *(f"attempt {n}/3 for {{meta}} after HTTP 503 Service Unavailable; "
                  "waiting 0.00s (retry-after)" for n in (1, 2, 3)),
                "exhausted (3/3) for {meta} after HTTP 503 Service Unavailable"], 4),
            ([LIMITED], 1, RATE_LIMITED, [
                *(f"attempt {n}/3 for {{meta}} after HTTP 429 Too Many Requests; "
                  "waiting 0.00s (retry-after)" for n in (1, 2, 3)),
                "exhausted (3/3) for {meta} after HTTP 429 Too Many Requests"], 4),
            ([{"status": 408, "headers": {"Retry-After": "0"}}, OK], 0, None, [
                "attempt 1/3 for {meta} after HTTP 408 Request Timeout; "
                "waiting 0.00s (retry-after)"], 2),
            ([{"status": 404}], 1, NOT_FOUND, [], 1),
            ([{"status": 410}, OK], 1, "Error: Network error: HTTP error 410 Gone", [], 1),
            # A status without a standard phrase; and 3xx answers that are not redirects.
            ([{"status": 599, "headers": {"Retry-After": "0"}}, OK], 0, None, [
                "attempt 1/3 for {meta} after HTTP 599 <unknown status code>; "
                "waiting 0.00s (retry-after)"], 2),
            ([{"status": 300, "body": OK_BODY}], 0, None, [], 1),
            # A 304 is an answer too; HTTP gives it no body, so the parser gets an empty one.
            ([{"status": 304}], 1, "Error: Failed to parse XML: Failed to parse _files.xml "
                                   "metadata: unexpected `Event::Eof`. Content preview: ", [], 1),
            # A Retry-After date in the past means "now".
            ([{"status": 502, "headers": {"Retry-After": "Thu, 01 Jan 1970 00:00:00 GMT"}}, OK],
             0, None, ["attempt 1/3 for {meta} after HTTP 502 Bad Gateway; "
                       "waiting 0.00s (retry-after)"], 2),
        ]
        scenario = {"routes": {metadata_path(f"r{i}"): steps
                               for i, (steps, *_) in enumerate(cases)}}
        with FakeArchive(scenario) as fake:
            for i, (steps, code, error, lines, requests) in enumerate(cases):
                identifier = f"r{i}"
                with self.subTest(case=i, steps=[s.get("status", 200) for s in steps]):
                    r = run(fake, "-v", "--list", details(identifier))
                    self.assertEqual(r.returncode, code, r.stderr)
                    self.assertEqual(retry_lines(r), [
                        line.format(meta=meta.format(id=identifier)) for line in lines])
                    others = [line for line in stderr_lines(r) if not line.startswith("[")]
                    self.assertEqual(others, [error] if error else [])
                    self.assertEqual(r.stdout.decode(), OK_STDOUT if code == 0 else "")
                    mine = [q for q in fake.requests() if q["target"] == metadata_path(identifier)]
                    self.assertEqual(len(mine), requests)

    def test_a_body_that_ends_early_is_retried_after_a_back_off(self):
        cut = {"body": OK_BODY, "truncate_after": 10}
        with FakeArchive({"routes": {metadata_path("t"): [cut, OK]}}) as fake:
            r = run(fake, "-v", "--list", details("t"))
            self.assertEqual((r.returncode, r.stdout.decode()), (0, OK_STDOUT), r.stderr)
            [line] = retry_lines(r)
            self.assertTrue(line.startswith(f"attempt 1/3 for {metadata_address('t')} after "),
                            line)
            self.assertTrue(line.endswith("s (backoff)"), line)
            self.assertNotIn("archive.org/", line.split(" after ", 1)[1])  # no address in it
            self.assertEqual(len(fake.requests()), 2)


class BodyChecks(unittest.TestCase):
    def test_size_limit(self):
        # A valid document of exactly the limit; the padding sits in a comment.
        head, tail = '<files><file name="big"><size>1</size></file><!--', "--></files>"
        exact = head + "x" * (LIMIT - len(head) - len(tail)) + tail
        assert len(exact.encode()) == LIMIT
        cases = [  # (identifier, step, expected standard error or None for success)
            ("declared-exact", {"body": exact}, None),
            ("chunked-exact", {"body": exact, "chunked": True}, None),
            ("declared-over", {"body": "<files/>", "content_length": LIMIT + 1},
             "Error: Network error: Response body size (67108865 bytes) exceeds maximum "
             "allowed limit of 67108864 bytes"),
            ("chunked-over", {"body_size": LIMIT + 1, "chunked": True},
             "Error: Network error: Response body exceeded maximum allowed limit of 67108864 "
             "bytes"),
            # A Content-Length that does not measure the body that follows declares nothing:
            # a 304 has no body, and a chunked body's length is told by its chunks.
            ("not-modified", {"status": 304, "headers": {"Content-Length": str(LIMIT + 1)}},
             "Error: Failed to parse XML: Failed to parse _files.xml metadata: unexpected "
             "`Event::Eof`. Content preview: "),
            ("chunked-with-length", {"body": '<files><file name="big"><size>1</size></file>'
                                             "</files>", "chunked": True,
                                     "headers": {"Content-Length": str(LIMIT + 1)}}, None),
        ]
        scenario = {"routes": {metadata_path(i): step for i, step, _ in cases}}
        with FakeArchive(scenario) as fake:
            for identifier, _, error in cases:
                with self.subTest(item=identifier):
                    r = run(fake, "--list", details(identifier))
                    if error is None:
                        self.assertEqual((r.returncode, r.stderr), (0, b""))
                        self.assertEqual(r.stdout.decode(),
                                         "+ Archive has 1 file, 1B total\n       1B big\n")
                    else:
                        self.assertEqual((r.returncode, r.stdout), (1, b""))
                        self.assertEqual(r.stderr.decode(), error + "\n")
            # Neither refusal is retried.
            self.assertEqual(len(fake.requests()), len(cases))

    def test_body_that_is_not_utf8(self):
        prefix = b'<files><file name="'
        cases = [  # (body bytes, decoder text)
            (prefix + b'\xffx"/></files>', "invalid utf-8 sequence of 1 bytes from index 19"),
            (prefix + b'caf\xc3\xa9 \xe2\x82"/></files>',
             "invalid utf-8 sequence of 2 bytes from index 25"),
            (prefix + b"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 19"),
            (prefix + b"ok\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 21"),
        ]
        scenario = {"routes": {metadata_path(f"u{i}"): {
            "body_b64": base64.b64encode(body).decode()} for i, (body, _) in enumerate(cases)}}
        with FakeArchive(scenario) as fake:
            for i, (_, text) in enumerate(cases):
                with self.subTest(text=text, case=i):
                    r = run(fake, "--list", details(f"u{i}"))
                    self.assertEqual((r.returncode, r.stdout), (1, b""))
                    self.assertEqual(r.stderr.decode(),
                                     f"Error: Network error: Response body is not valid UTF-8: "
                                     f"{text}\n")
            self.assertEqual(len(fake.requests()), len(cases))  # not retried


class Interruption(unittest.TestCase):
    NOTICE = b"\nx Received Ctrl+C, finishing current operation...\n"

    def test_ctrl_c_while_the_service_is_silent(self):
        long_wait = {"status": 503, "headers": {"Retry-After": "60"}}
        cases = [  # (identifier, step, event that shows the binary is waiting)
            ("body", {"body": OK_BODY, "stall_after": 20},
             lambda e: e["event"] == "stalled"),
            ("head", {"stall_before_head": True}, lambda e: e["event"] == "request"),
            ("retry-wait", long_wait, lambda e: e["event"] == "response"),
        ]
        scenario = {"routes": {metadata_path(i): step for i, step, _ in cases}}
        with FakeArchive(scenario) as fake:
            for identifier, _, waiting in cases:
                with self.subTest(stalled=identifier):
                    seen = len(fake.events())
                    proc = subprocess.Popen([BIN, "--list", details(identifier)],
                                            env=fake.env(), cwd=fake.workdir,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    try:
                        wait_for_new_event(fake, seen, waiting)
                        proc.send_signal(signal.SIGINT)
                        out, err = proc.communicate(timeout=RUN_TIMEOUT)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.communicate(timeout=RUN_TIMEOUT)
                    self.assertEqual(proc.returncode, 130, err)
                    self.assertEqual(out, self.NOTICE)
                    self.assertEqual(err, b"")


if __name__ == "__main__":
    unittest.main()
