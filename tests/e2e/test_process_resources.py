"""The process's own resources: too few file descriptors, too little room or too few processes
for the runtime's threads, and standard descriptors that are closed when the program starts."""

import os
import shutil
import signal
import subprocess
import threading
import time
import unittest

from larkfetch_run import BIN, RUN_TIMEOUT, FakeArchive, details, files_xml, metadata_path

LISTING = b"+ Archive has 1 file, 1B total\n"
VERSION = b"larkfetch 0.3.0\n"
THREAD_FAILURE = "Failed building the Runtime: OS can't spawn worker thread: "
# Generous: a start-up that fails ends at once, one that hangs never ends.
START_DEADLINE = 60
# An unprivileged user that runs nothing else, so its process count is this program's threads:
# not `nobody`, whom other tests running at the same time use too.
NOBODY = ["setpriv", "--reuid=64917", "--regid=64917", "--clear-groups"]
# A listing starts one worker of its own accord; asked for nine, a start under the limits below
# fails part of the way through.
TOO_MANY_WORKERS = {"LARKFETCH_WORKER_THREADS": "9"}


def one_listing_scenario():
    return {"routes": {metadata_path("abc"): {"body": files_xml([("a", 1)])}}}


# The sanitizers' own runtime needs descriptors of its own (it probes memory through a pipe),
# so under a tiny limit it reports faults that are not there.
@unittest.skipIf(os.environ.get("LARKFETCH_SANITIZE"), "the sanitizer runtime needs descriptors")
class TooFewDescriptors(unittest.TestCase):
    def test_every_limit_ends_in_a_start_up_failure_an_error_or_success(self):
        # Below some limit the runtime cannot be built (exit 101, nothing on standard output);
        # a little above it, the run itself runs out (an ordinary error, exit 1); with enough
        # descriptors it succeeds. Never an internal error or a crash.
        seen = set()
        with FakeArchive(one_listing_scenario()) as fake:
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


class ThreadLimits(unittest.TestCase):
    """A thread of the runtime that cannot be created ends the start with 101 and the system's
    reason, and the threads already started end with it; help and version create no thread."""

    def run_limited(self, fake, limits, args, user=(), **env):
        # The leak checker stops the process's threads from a task of its own at exit, which a
        # process limit refuses; the address checks stay on.
        if user:
            env["ASAN_OPTIONS"] = "detect_leaks=0"
        return subprocess.run(["prlimit", *limits, *user, BIN, *args], env=fake.env(**env),
                              cwd=fake.workdir, capture_output=True, timeout=START_DEADLINE)

    def assert_version(self, r):
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, VERSION, b""))

    def assert_thread_failure(self, r):
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 101, err)
        self.assertEqual(r.stdout, b"")
        self.assertTrue(err.startswith(THREAD_FAILURE) and err.endswith("\n")
                        and err.count("\n") == 1, err)

    # The sanitizers reserve far more address space than any limit here leaves.
    @unittest.skipIf(os.environ.get("LARKFETCH_SANITIZE"), "sanitizers need a vast address space")
    @unittest.skipUnless(shutil.which("prlimit"), "needs prlimit")
    def test_too_little_address_space_for_the_threads(self):
        # With 8 MiB stacks these limits hold the program and some of the runtime's threads,
        # never all of the workers asked for: the start fails part of the way through.
        with FakeArchive(one_listing_scenario()) as fake:
            for mib in [40, 48, 64]:
                limits = ["--stack=8388608", f"--as={mib * 1024 * 1024}"]
                with self.subTest(mib=mib):
                    self.assert_version(self.run_limited(fake, limits, ["--version"]))
                    self.assert_thread_failure(
                        self.run_limited(fake, limits, ["--list", details("abc")],
                                         **TOO_MANY_WORKERS))

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root to switch user")
    @unittest.skipUnless(shutil.which("prlimit") and shutil.which("setpriv"),
                         "needs prlimit and setpriv")
    def test_too_few_processes_for_the_threads(self):
        with FakeArchive(one_listing_scenario()) as fake:
            r = self.run_limited(fake, [], ["--version"], NOBODY)
            if r.returncode != 0:
                self.skipTest(f"the binary cannot run as another user: {r.stderr!r}")
            # Under a limit of 1 no thread at all can be created: help, version and usage errors
            # still answer.
            one = ["--nproc=1"]
            self.assert_version(self.run_limited(fake, one, ["--version"], NOBODY))
            r = self.run_limited(fake, one, ["--help"], NOBODY)
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertIn(b"A command-line tool for downloading files", r.stdout)
            r = self.run_limited(fake, one, ["--check", "--list", details("abc")], NOBODY)
            self.assertEqual((r.returncode, r.stdout), (2, b""))
            self.assertIn(b"cannot be used with", r.stderr)
            self.assert_thread_failure(
                self.run_limited(fake, one, ["--list", details("abc")], NOBODY))
            # With a few threads allowed the start gets part of the way.
            seen = set()
            for n in range(2, 9):
                with self.subTest(nproc=n):
                    r = self.run_limited(fake, [f"--nproc={n}"], ["--list", details("abc")],
                                         NOBODY, **TOO_MANY_WORKERS)
                    seen.add(r.returncode)
                    if r.returncode == 101:
                        self.assert_thread_failure(r)
                    else:
                        # Should a leaner runtime fit, the run goes on and ends its own way.
                        self.assertIn(r.returncode, (0, 1), r.stderr)
                        self.assertNotIn(b"internal error", r.stderr)
            # Nine workers alone need more than 8 threads.
            self.assertIn(101, seen)


class ThreadCounts(unittest.TestCase):
    """The threads a listing runs, counted in /proc while the service holds its answer after
    the head: the workers follow the processors the process may run on and what a listing
    keeps busy (one), LARKFETCH_WORKER_THREADS overrides both, and the blocking pool starts
    none, as a listing hashes nothing."""

    # ThreadSanitizer runs a thread of its own in the process, named after it.
    SANITIZER = ["larkfetch"] if "thread" in os.environ.get("LARKFETCH_SANITIZE", "") else []
    HELD = {ident: {"body": files_xml([("a", 1)]), "pause_until": f"release-{ident}"}
            for ident in ("two", "six", "all")}

    def held_listing(self, fake, ident, prefix=(), **env):
        """Runs a listing of `ident`; returns (the most threads seen from its start until its
        answer is released, the names of its threads while the answer is held)."""
        p = subprocess.Popen([*prefix, BIN, "--list", details(ident)], env=fake.env(**env),
                             cwd=fake.workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        tasks = f"/proc/{p.pid}/task"
        peak = [0]
        done = threading.Event()

        def sample():
            end = time.monotonic() + RUN_TIMEOUT
            while not done.is_set() and time.monotonic() < end:
                try:
                    peak[0] = max(peak[0], len(os.listdir(tasks)))
                except FileNotFoundError:
                    return
                time.sleep(0.001)

        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            fake.wait_for(lambda e: e["event"] == "paused" and any(
                r["conn"] == e["conn"] and r["target"] == metadata_path(ident)
                for r in fake.requests()))
            names = []
            for tid in os.listdir(tasks):
                with open(f"{tasks}/{tid}/comm") as f:
                    names.append(f.read().strip())
            done.set()
            sampler.join()
            (fake.workdir / f"release-{ident}").touch()
            out, err = p.communicate(timeout=RUN_TIMEOUT)
        finally:
            done.set()
            sampler.join()
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertTrue(out.startswith(LISTING), out)
        # The sanitizer's thread is not the program's.
        for name in self.SANITIZER:
            names.remove(name)
        return peak[0] - len(self.SANITIZER), sorted(names)

    @unittest.skipUnless(shutil.which("taskset"), "needs taskset")
    def test_a_listing_on_two_processors_runs_at_most_eight_threads(self):
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < 2:
            self.skipTest("needs two processors to run on")
        two = ["taskset", "-c", f"{allowed[0]},{allowed[1]}"]
        with FakeArchive({"routes": {metadata_path(i): step for i, step in self.HELD.items()}}) \
                as fake:
            peak, names = self.held_listing(fake, "two", two)
            self.assertLessEqual(peak, 8, names)
            # The main thread and one worker beside the network and Ctrl+C threads.
            self.assertEqual(names, ["ctrl-c", "curl", "larkfetch", "larkfetch"])
            # The setting is taken as it is, whatever the processors.
            _, names = self.held_listing(fake, "six", two, LARKFETCH_WORKER_THREADS="6")
            self.assertEqual(names, ["ctrl-c", "curl"] + ["larkfetch"] * 7)
            # On every processor a listing still keeps one worker busy.
            _, names = self.held_listing(fake, "all")
            self.assertEqual(names, ["ctrl-c", "curl", "larkfetch", "larkfetch"])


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
