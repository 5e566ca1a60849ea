"""The process's own resources: too few file descriptors, and standard descriptors that are
closed when the program starts."""

import os
import signal
import subprocess
import unittest

from larkfetch_run import BIN, RUN_TIMEOUT, FakeArchive, details, files_xml, metadata_path

LISTING = b"+ Archive has 1 file, 1B total\n"


# The sanitizers' own runtime needs descriptors of its own (it probes memory through a pipe),
# so under a tiny limit it reports faults that are not there.
@unittest.skipIf(os.environ.get("LARKFETCH_SANITIZE"), "the sanitizer runtime needs descriptors")
class TooFewDescriptors(unittest.TestCase):
    def test_every_limit_ends_in_a_start_up_failure_an_error_or_success(self):
        # Below some limit the runtime cannot be built (exit 101, nothing on standard output);
        # a little above it, the run itself runs out (an ordinary error, exit 1); with enough
        # descriptors it succeeds. Never an internal error or a crash.
        scenario = {"routes": {metadata_path("abc"): {"body": files_xml([("a", 1)])}}}
        seen = set()
        with FakeArchive(scenario) as fake:
            for limit in range(4, 17):
                with self.subTest(limit=limit):
                    r = subprocess.run(["prlimit", f"--nofile={limit}", BIN, "--list",
                                        details("abc")], env=fake.env(), cwd=fake.workdir,
                                       capture_output=True, timeout=RUN_TIMEOUT)
                    seen.add(r.returncode)
                    err = r.stderr.decode()
                    self.assertNotIn("internal error", err)
                    if r.returncode == 101:
                        self.assertEqual(r.stdout, b"")
                        self.assertEqual(err, "Failed building the Runtime: Too many open files\n")
                    elif r.returncode == 1:
                        self.assertEqual(r.stdout, b"")
                        self.assertTrue(err.splitlines()[-1].startswith("Error: Network error: "),
                                        err)
                    else:
                        self.assertEqual(r.returncode, 0, err)
                        self.assertTrue(r.stdout.startswith(LISTING), r.stdout)
        self.assertEqual(seen, {101, 1, 0})


class ClosedStandardDescriptors(unittest.TestCase):
    def test_closed_descriptors_are_taken_by_dev_null(self):
        # While the metadata request waits on a silent server, every descriptor the program was
        # started without reads /dev/null, not one of the program's own sockets or files.
        scenario = {"routes": {metadata_path("abc"): {"stall_before_head": True}}}
        with FakeArchive(scenario) as fake:
            for closed in [(0,), (1,), (2,), (0, 1, 2)]:
                with self.subTest(closed=closed):
                    seen = len(fake.requests())
                    p = subprocess.Popen(
                        [BIN, "-v", "--list", details("abc")], env=fake.env(), cwd=fake.workdir,
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, preexec_fn=lambda: [os.close(fd)
                                                                       for fd in closed])
                    try:
                        fake.wait_for(lambda e: e["event"] == "request"
                                      and len(fake.requests()) > seen)
                        for fd in closed:
                            self.assertEqual(os.readlink(f"/proc/{p.pid}/fd/{fd}"), "/dev/null")
                        p.send_signal(signal.SIGINT)
                        self.assertEqual(p.wait(timeout=RUN_TIMEOUT), 130)
                    finally:
                        if p.poll() is None:
                            p.kill()
                            p.wait()


if __name__ == "__main__":
    unittest.main()
