"""Files that fail while the rest of the item completes: a wrong digest, refusing and
throttling answers, broken redirect chains; and redirects to data nodes that succeed."""

import base64
import unittest

from download_item import body, file_path, file_requests, md5, run, scenario
from larkfetch_run import FakeArchive, details, verbose_lines

NODE = "ia800100.us.archive.org"


def redirect(location, status=302):
    return {"status": status, "headers": {"Location": location}}


class FailedFile(unittest.TestCase):
    GOOD = body(2000, 1)
    BAD = body(3000, 2)

    def run_item(self, steps, **fake_args):
        """good.bin is served normally, bad.bin by `steps`."""
        sc = scenario("f", {"good.bin": self.GOOD, "bad.bin": self.BAD}, {"bad.bin": steps})
        fake = FakeArchive(sc, **fake_args)
        fake.start()
        self.addCleanup(fake.stop)
        result = run(fake, details("f"), "-o", "out", "-v")
        out = fake.workdir / "out"
        self.assertEqual((out / "good.bin").read_bytes(), self.GOOD)
        return fake, result, out

    def assert_failed(self, result, text):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        stderr = result.stderr.decode()
        self.assertNotIn("Error:", stderr)
        self.assertIn(f"[verbose] download: failed 'bad.bin': {text}", stderr)
        self.assertIn("[verbose] summary: ok=1 skipped=0 failed=1 interrupted=false",
                      verbose_lines(result))
        self.assertIn("Needs attention:", result.stdout.decode())

    def test_wrong_digest_keeps_the_staging_file_and_the_older_final_file(self):
        wrong = base64.b64encode(body(3000, 9)).decode()
        sc = scenario("f", {"good.bin": self.GOOD, "bad.bin": self.BAD},
                      {"bad.bin": {"body_b64": wrong}})
        with FakeArchive(sc) as fake:
            out = fake.workdir / "out"
            out.mkdir()
            (out / "bad.bin").write_bytes(b"older copy")
            result = run(fake, details("f"), "-o", "out", "-v")
            self.assert_failed(result, "Integrity check failed: MD5 mismatch for bad.bin (got "
                               f"{md5(body(3000, 9))}, expected {md5(self.BAD)})")
            self.assertEqual((out / "bad.bin").read_bytes(), b"older copy")
            self.assertEqual((out / "bad.bin.part").read_bytes(), body(3000, 9))

    def test_a_staging_file_with_wrong_first_bytes_fails_after_its_resume(self):
        # Only the end of the file arrives; its first bytes are read back from disk.
        sc = scenario("f", {"good.bin": self.GOOD, "bad.bin": self.BAD})
        with FakeArchive(sc) as fake:
            out = fake.workdir / "out"
            out.mkdir()
            (out / "bad.bin.part").write_bytes(b"x" * 1000)
            result = run(fake, details("f"), "-o", "out", "-v")
            staged = b"x" * 1000 + self.BAD[1000:]
            self.assert_failed(result, "Integrity check failed: MD5 mismatch for bad.bin (got "
                               f"{md5(staged)}, expected {md5(self.BAD)})")
            self.assertEqual([r["range"] for r in file_requests(fake, "f")
                              if r["target"].endswith("/bad.bin")], ["bytes=1000-"])
            self.assertEqual((out / "bad.bin.part").read_bytes(), staged)
            self.assertFalse((out / "bad.bin").exists())

    def test_refusing_answers_and_broken_redirect_chains(self):
        here = "https://archive.org" + file_path("f", "bad.bin")
        hop = lambda n: f"https://{NODE}/hop/{n}"  # noqa: E731
        cases = [  # (name, steps, extra routes, requests for bad.bin, failure text)
            ("404", {"status": 404}, {}, 1,
             "Network error: HTTP error 404 Not Found: item or file not found on archive.org "
             "(it may have been removed, dark, or renamed)"),
            ("503 four times", {"status": 503, "headers": {"Retry-After": "0"}}, {}, 4,
             "Network error: HTTP error 503 Service Unavailable: archive.org remained "
             "unavailable after retries; please retry later"),
            ("redirect loop", redirect(here), {}, 1,
             f"Network error: Redirect loop detected while following redirect to {here}"),
            ("eleven redirects", redirect(hop(1)),
             {f"{NODE}/hop/{n}": redirect(hop(n + 1)) for n in range(1, 11)}, 1,
             f"Network error: Too many redirects (maximum 10 exceeded) while requesting {hop(10)}"),
        ]
        for name, steps, extra, count, text in cases:
            with self.subTest(name):
                sc = scenario("f", {"good.bin": self.GOOD, "bad.bin": self.BAD},
                              {"bad.bin": steps})
                sc["routes"].update(extra)
                with FakeArchive(sc) as fake:
                    result = run(fake, details("f"), "-o", "out", "-v")
                    out = fake.workdir / "out"
                    self.assertEqual((out / "good.bin").read_bytes(), self.GOOD)
                    self.assert_failed(result, text)
                    asked = [r for r in file_requests(fake, "f") if r["target"].endswith("bad.bin")]
                    self.assertEqual(len(asked), count)
                    self.assertFalse((out / "bad.bin").exists())

    def test_throttling_lowers_the_ceiling_and_every_file_waits_out_the_cooldown(self):
        files = {f"s{i}.bin": body(1000 + i, i) for i in range(4)}
        sc = scenario("t", files, {"s0.bin": [{"status": 429, "headers": {"Retry-After": "1"}},
                                              {}]})
        with FakeArchive(sc) as fake:
            result = run(fake, details("t"), "-o", "out", "-v")
            self.assertEqual(result.returncode, 0, result.stderr)
            for name, data in files.items():
                self.assertEqual((fake.workdir / "out" / name).read_bytes(), data)
            self.assertIn("backpressure after HTTP 429 Too Many Requests: ceiling 4->2",
                          result.stderr.decode())
            throttled = next(r for r in fake.responses() if r["status"] == 429)["time"]
            retry = [r for r in fake.requests() if r["target"].endswith("s0.bin")][1]["time"]
            self.assertGreaterEqual(retry - throttled, 0.9)

    def test_redirect_to_a_data_node_completes(self):
        data = body(5000, 5)
        sc = scenario("n", {"x.bin": data}, {"x.bin": redirect(f"https://{NODE}/9/items/n/x.bin")})
        sc["routes"][f"{NODE}/9/items/n/x.bin"] = {"body_b64": base64.b64encode(data).decode()}
        with FakeArchive(sc) as fake:
            out = fake.workdir / "out"
            out.mkdir()
            (out / "x.bin.part").write_bytes(data[:100])
            result = run(fake, details("n"), "-o", "out", "-v")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual((out / "x.bin").read_bytes(), data)
            # The range goes with every hop.
            self.assertEqual([(r["host"], r["range"]) for r in file_requests(fake, "n")],
                             [("archive.org", "bytes=100-"), (NODE, "bytes=100-")])


if __name__ == "__main__":
    unittest.main()
