"""A transfer stopped by Ctrl-C, SIGTERM or SIGKILL keeps its staging file with the bytes
received, and the same command run again completes the item."""

import unittest

from download_item import (SIGINT, SIGKILL, SIGTERM, body, file_requests, run, scenario, start,
                           stop, wait_for_size)
from larkfetch_run import FakeArchive, details


class StoppedTransfer(unittest.TestCase):
    DATA = body(400_000, 4)
    SMALL = body(100, 5)
    SENT = 150_000

    def test_stopped_mid_transfer_then_completed_by_the_same_command(self):
        for sig, code in ((SIGINT, 130), (SIGTERM, -15), (SIGKILL, -9)):
            with self.subTest(signal=sig.name):
                sc = scenario("s", {"big.bin": self.DATA, "small.bin": self.SMALL},
                              {"big.bin": [{"stall_after": self.SENT}, {}]})
                with FakeArchive(sc) as fake:
                    out = fake.workdir / "out"
                    proc = start(fake, details("s"), "-o", "out")
                    fake.wait_for(lambda e: e["event"] == "stalled")
                    wait_for_size(out / "big.bin.part", self.SENT)
                    self.assertEqual(stop(proc, sig), code)
                    self.assertEqual((out / "big.bin.part").read_bytes(), self.DATA[:self.SENT])
                    if sig == SIGINT:
                        self.assertNotIn(b"Error:", (fake.workdir / "stderr.txt").read_bytes())

                    again = run(fake, details("s"), "-o", "out")
                    self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                    self.assertEqual((out / "big.bin").read_bytes(), self.DATA)
                    self.assertEqual((out / "small.bin").read_bytes(), self.SMALL)
                    self.assertFalse((out / "big.bin.part").exists())
                    big = [r["range"] for r in file_requests(fake, "s")
                           if r["target"].endswith("big.bin")]
                    self.assertEqual(big, [None, f"bytes={self.SENT}-"])


if __name__ == "__main__":
    unittest.main()
