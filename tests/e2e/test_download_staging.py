"""What may become a final file: one run at a time writes a staging file, a file without a
digest takes its final name only at the metadata's size, and a resumed file is read back before
it is trusted."""

import base64
import subprocess
import time
import unittest

from download_item import BIN, body, file_path, md5, run, scenario, wait_for_size
from larkfetch_run import RUN_TIMEOUT, FakeArchive, details, metadata_path

IN_USE = "is in use by another download"


def b64(data):
    return base64.b64encode(data).decode()


class TwoRunsOnOneFolder(unittest.TestCase):
    """The same command started twice in one folder, against a server that ignores Range: the
    second run's answer would truncate the first run's staging file under it."""

    DATA = body(1_500_000, 3)

    def start(self, fake, name):
        out = open(fake.workdir / f"{name}.out", "wb")
        err = open(fake.workdir / f"{name}.err", "wb")
        proc = subprocess.Popen([BIN, details("race"), "-o", "out", "-v"], env=fake.env(),
                                cwd=fake.workdir, stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL)
        out.close()
        err.close()
        return proc

    def test_whichever_run_succeeds_leaves_the_right_file(self):
        for delay in (2.0, 2.5):
            with self.subTest(delay=delay):
                sc = scenario("race", {"race.bin": self.DATA},
                              {"race.bin": {"ranges": False, "rate": 500_000}})
                with FakeArchive(sc, deadline=120) as fake:
                    first = self.start(fake, "first")
                    time.sleep(delay)
                    second = self.start(fake, "second")
                    codes = [first.wait(timeout=60), second.wait(timeout=60)]
                    final = fake.workdir / "out" / "race.bin"
                    for name, code in zip(("first", "second"), codes):
                        err = (fake.workdir / f"{name}.err").read_text()
                        if code == 0:
                            self.assertEqual(md5(final.read_bytes()), md5(self.DATA), name)
                        else:
                            self.assertEqual(code, 1, err)
                            self.assertIn(IN_USE, err)
                            # Refused at once: no retry of a file another run is writing.
                            self.assertNotIn("[verbose] retry:", err)
                    self.assertIn(0, codes)
                    third = run(fake, details("race"), "-o", "out", timeout=60)
                    self.assertEqual(third.returncode, 0, third.stdout + third.stderr)
                    self.assertEqual(final.read_bytes(), self.DATA)
                    self.assertFalse((fake.workdir / "out" / "race.bin.part").exists())


class SizeIsTheLastCheck(unittest.TestCase):
    """Files that have a size but no digest in the metadata."""

    def test_only_a_body_of_the_metadata_size_becomes_the_file(self):
        page = body(40_000, 1)
        short = body(40_000, 2)
        over_head = body(100_000, 3)
        over_tail = body(100_010, 4)
        sc = {"routes": {
            # A 9-byte page served with 200 first, then the real file.
            file_path("sz", "page.bin"): [{"body": "Not here\n"}, {"body_b64": b64(page)}],
            # Always 7 bytes short of what the metadata says.
            file_path("sz", "short.bin"): {"body_b64": b64(short)},
            # A 206 whose body runs 10 bytes past its own range, then the range is refused as
            # complete.
            file_path("sz", "over.bin"): [
                {"status": 206, "headers": {"Content-Range": "bytes 100000-199999/200000"},
                 "body_b64": b64(over_tail)},
                {"status": 416, "headers": {"Content-Range": "bytes */200000"}, "body": ""}],
        }}
        # The item's own listing records a size that its document, served as it is, does not
        # have.
        records = [("page.bin", 40_000), ("short.bin", 40_007), ("over.bin", 200_000),
                   ("sz_files.xml", 1234)]
        xml = "".join(f'<file name="{n}" source="original"><size>{s}</size></file>'
                      for n, s in records)
        listing = f"<files>{xml}</files>"
        sc["routes"][metadata_path("sz")] = {"body": listing}
        with FakeArchive(sc, deadline=120) as fake:
            out = fake.workdir / "out"
            out.mkdir()
            (out / "over.bin.part").write_bytes(over_head)
            result = run(fake, details("sz"), "-o", "out", "-v", timeout=RUN_TIMEOUT * 2)
            err = result.stderr.decode()
            self.assertEqual(result.returncode, 1, err)
            self.assertEqual((out / "page.bin").read_bytes(), page)
            self.assertIn("[verbose] download: failed 'short.bin': Network error: Body ended "
                          "after 40000 of 40007 bytes", err)
            self.assertFalse((out / "short.bin").exists())
            self.assertIn("Body ran past 200000 bytes", err)
            self.assertEqual((out / "over.bin").read_bytes(), over_head + over_tail[:100_000])
            self.assertEqual((out / "sz_files.xml").read_text(), listing)
            self.assertIn("[verbose] summary: ok=3 skipped=0 failed=1 interrupted=false", err)


class ResumedFileIsReadBack(unittest.TestCase):
    def test_bytes_changed_on_disk_between_attempts_are_caught(self):
        data = body(200_000, 5)
        sc = scenario("rb", {"a.bin": data}, {"a.bin": [
            {"truncate_after": 100_000},
            {"pause_until": "changed"}]})
        with FakeArchive(sc) as fake:
            proc = subprocess.Popen([BIN, details("rb"), "-o", "out", "-v"], env=fake.env(),
                                    cwd=fake.workdir, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            part = fake.workdir / "out" / "a.bin.part"
            wait_for_size(part, 100_000)
            # While the resuming answer is held, change a byte the first attempt wrote; the
            # rest of the body comes only after that.
            fake.wait_for(lambda e: e["event"] == "paused")
            self.assertTrue(any(r.get("range") for r in fake.requests()
                                if r["target"].endswith("/a.bin")), "no resuming request")
            with open(part, "r+b") as f:
                f.write(b"X")
            (fake.workdir / "changed").touch()
            stdout, stderr = proc.communicate(timeout=RUN_TIMEOUT)
            self.assertEqual(proc.returncode, 1, stderr)
            wrong = md5(b"X" + data[1:])
            self.assertIn(f"MD5 mismatch for a.bin (got {wrong}, expected {md5(data)})",
                          stderr.decode())
            self.assertFalse((fake.workdir / "out" / "a.bin").exists())


if __name__ == "__main__":
    unittest.main()
