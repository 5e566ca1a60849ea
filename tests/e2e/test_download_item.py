"""Whole-item downloads through the binary: files land byte for byte through their staging
files, a second run skips them, staging files are resumed with range requests, and the
server's range answers that do not fit the staging file are repaired."""

import base64
import unittest

from download_item import body, file_path, file_requests, item_xml, md5, run, scenario
from larkfetch_run import FakeArchive, details, metadata_path, verbose_lines


class WholeItem(unittest.TestCase):
    def test_item_lands_byte_for_byte_and_a_second_run_skips_it(self):
        files = {"top.bin": body(5000, 1), "a/b/deep.bin": body(300_000, 2),
                 "a/side.txt": body(10, 3), "empty.dat": b""}
        records = [{"name": n, "size": len(d), "md5": md5(d)} for n, d in files.items()]
        records.append({"name": "odd:name?.txt", "size": 4, "md5": md5(b"odd!")})
        # The item lists its own metadata document, with a digest that is not of its bytes.
        records.append({"name": "it_files.xml", "md5": "0" * 32})
        xml = item_xml(records)
        routes = {file_path("it", n): {"body_b64": base64.b64encode(d).decode()}
                  for n, d in files.items()}
        # The address carries the name percent-encoded.
        routes[file_path("it", "odd:name%3F.txt")] = {"body": "odd!"}
        routes[metadata_path("it")] = {"body": xml}
        with FakeArchive({"routes": routes}) as fake:
            first = run(fake, details("it"), "-o", "out")
            self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
            out = fake.workdir / "out"
            for name, data in files.items():
                self.assertEqual((out / name).read_bytes(), data, name)
            self.assertEqual((out / "odd_name_.txt").read_bytes(), b"odd!")
            self.assertEqual((out / "it_files.xml").read_text(), xml)
            self.assertEqual(sorted(p.name for p in out.rglob("*.part")), [])
            text = first.stdout.decode()
            self.assertIn("Ready to download 6 files from it", text)
            self.assertIn("Sanitized: odd:name?.txt", text)
            self.assertIn("Completed: 6 ok | 0 skipped", text)
            self.assertEqual(first.stderr, b"")

            requests_before = len(fake.requests())
            second = run(fake, details("it"), "-o", "out", "-v")
            self.assertEqual(second.returncode, 0, second.stderr)
            # Only the metadata document is asked for again.
            self.assertEqual([r["target"] for r in fake.requests()[requests_before:]],
                             [metadata_path("it")])
            self.assertIn("Completed: 0 ok | 6 skipped", second.stdout.decode())
            self.assertIn("[verbose] summary: ok=0 skipped=6 failed=0 interrupted=false",
                          verbose_lines(second))


class Resume(unittest.TestCase):
    DATA = body(10_000, 7)

    def run_with_part(self, steps, staged, with_md5=True):
        """One file f.bin whose staging file holds `staged`; returns (result, file requests)."""
        with FakeArchive(scenario("r", {"f.bin": self.DATA}, {"f.bin": steps} if steps else None,
                                  with_md5)) as fake:
            out = fake.workdir / "out"
            out.mkdir()
            (out / "f.bin.part").write_bytes(staged)
            result = run(fake, details("r"), "-o", "out", "-v")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual((out / "f.bin").read_bytes(), self.DATA)
            self.assertFalse((out / "f.bin.part").exists())
            return result, [r["range"] for r in file_requests(fake, "r")]

    def test_staging_file_is_resumed_with_a_range_request(self):
        result, ranges = self.run_with_part(None, self.DATA[:4000])
        self.assertEqual(ranges, ["bytes=4000-"])
        self.assertIn("[verbose] http: -> GET https://archive.org/download/r/f.bin "
                      "(cookies=no, range=bytes=4000-)", verbose_lines(result))

    def test_a_large_file_cut_mid_body_is_verified_across_both_attempts(self):
        data = body(3_000_000, 8)
        steps = {"f.bin": [{"truncate_after": 1_500_000}, {}]}
        with FakeArchive(scenario("r", {"f.bin": data}, steps)) as fake:
            result = run(fake, details("r"), "-o", "out", "-v")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual((fake.workdir / "out" / "f.bin").read_bytes(), data)
            self.assertEqual([r["range"] for r in file_requests(fake, "r")],
                             [None, "bytes=1500000-"])

    def test_answers_that_do_not_continue_the_staging_file(self):
        tail = base64.b64encode(self.DATA[4000:5000]).decode()
        whole = base64.b64encode(self.DATA).decode()
        cases = [  # (name, steps, staged, md5 known, ranges asked, log text)
            ("server ignores Range", {"ranges": False}, self.DATA[:4000], True,
             ["bytes=4000-"], None),
            ("206 from elsewhere", [{"status": 206, "ranges": False, "body_b64": whole,
                                     "headers": {"Content-Range": "bytes 0-9999/10000"}}, {}],
             self.DATA[:4000], True, ["bytes=4000-", None],
             "discarding partial file (4000 bytes) and refetching without Range"),
            ("416 for a complete staging file", None, self.DATA, True, ["bytes=10000-"],
             "verified complete partial file 'f.bin.part' (10000 bytes)"),
            ("416 for a wrong complete staging file", None, b"x" * 10_000, True,
             ["bytes=10000-", None], "failed MD5 verification; discarding partial file"),
            # A body that ends cleanly short of its range resumes, also without a digest.
            ("206 shorter than promised", [
                {"status": 206, "ranges": False, "body_b64": tail,
                 "headers": {"Content-Range": "bytes 4000-4999/10000"}}, {}],
             self.DATA[:4000], False, ["bytes=4000-", "bytes=5000-"],
             "Body ended after 5000 of 10000 bytes"),
            ("connection lost mid-body", [{"truncate_after": 3000}, {}], self.DATA[:4000],
             False, ["bytes=4000-", "bytes=7000-"], "mid-stream error"),
            # The digest taken while receiving follows the file across the two attempts.
            ("connection lost mid-body of a fresh file", [{"truncate_after": 3000}, {}], b"",
             True, [None, "bytes=3000-"], "mid-stream error"),
        ]
        for name, steps, staged, with_md5, ranges, log in cases:
            with self.subTest(name):
                result, seen = self.run_with_part(steps, staged, with_md5)
                self.assertEqual(seen, ranges)
                if log:
                    self.assertIn(log, result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
