"""The command line through the real binary: help, version, usage errors, worker-count setting."""

import os
import subprocess
import unittest

BIN = os.environ.get("LARKFETCH_BIN", "larkfetch")
URL = "https://archive.org/details/x"


def run(args, extra_env=None):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": "/nonexistent"}
    env.update(extra_env or {})
    return subprocess.run([BIN, *args], env=env, capture_output=True, timeout=60)


class HelpAndVersion(unittest.TestCase):
    def test_help_both_forms_identical_on_stdout(self):
        short, long = run(["-h"]), run(["--help"])
        self.assertEqual((short.returncode, long.returncode), (0, 0))
        self.assertEqual(short.stdout, long.stdout)
        self.assertEqual(short.stderr, b"")
        text = short.stdout.decode()
        self.assertIn("A command-line tool for downloading files from the Internet Archive", text)
        self.assertIn("List files parsed from archive metadata XML and exit", text)
        self.assertTrue(text.endswith(
            "  larkfetch -v https://archive.org/details/deftributetozzap64 2> larkfetch.log\n"))
        self.assertNotIn(b"\x1b", short.stdout)  # no colour on a pipe

    def test_version(self):
        r = run(["--version"])
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"larkfetch 0.3.0\n", b""))
        self.assertEqual(run(["-V"]).stdout, b"larkfetch 0.3.0\n")


class ClosedOutput(unittest.TestCase):
    def test_a_closed_stdout_pipe_does_not_kill_the_process(self):
        read_end, write_end = os.pipe()
        os.close(read_end)  # every write to stdout now fails with EPIPE
        try:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
            r = subprocess.run([BIN, "--help"], env=env, stdout=write_end,
                               stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual(r.returncode, 0, r.stderr)


class UsageErrors(unittest.TestCase):
    CASES = [
        ([], b"required"),
        (["--check", "--list", URL], b"cannot be used with"),
        (["--list", "--check", URL], b"cannot be used with"),
        (["-v", "-v", URL], b"multiple times"),
        (["-l", "-l", URL], b"multiple times"),
        (["-o", "a", "-o", "b", URL], b"multiple times"),
        (["--verbose=false", URL], b"unexpected value 'false' for '--verbose'"),
        (["--version=3"], b"unexpected value '3' for '--version'"),
        (["-h=1"], b"unexpected value '1' for '--help'"),
        (["--help=x", URL], b"unexpected value 'x' for '--help'"),
        (["-o", "", URL], b"a value is required"),
        (["--output-dir=", URL], b"a value is required"),
        (["-f", "a", "b", URL], b"unexpected argument"),
        (["--limit-rate", "0", URL], b"Invalid rate limit '0': rate must be greater than zero"),
        (["--limit-rate", "2X", URL],
         b"Invalid rate limit '2X': unknown unit suffix 'X'; expected B, K, KB, M, MB, G, or GB"),
        ([b"\xff".decode("latin-1")], b"invalid UTF-8"),
    ]

    def test_usage_errors_exit_2_with_nothing_on_stdout(self):
        for args, needle in self.CASES:
            with self.subTest(args=args):
                argv = [a.encode("latin-1") if "\xff" in a else a for a in args]
                r = run(argv)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertIn(needle, r.stderr)


class ValuesJudgedByTheRun(unittest.TestCase):
    """Values the parser accepts as text fail later, in the run, with exit 1 and the run's line."""

    def test_empty_url_and_empty_cookie_text_are_run_errors(self):
        help_text = (". Expected format: https://archive.org/details/<identifier>[/] or "
                     "https://archive.org/download/<identifier>/<path>\n")
        for args, shown in [([""], ""), (["--cookies=", "ftp://x"], "ftp://x")]:
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr.decode(),
                                 f"Error: Invalid archive.org URL: {shown}" + help_text)


class WorkerThreadsSetting(unittest.TestCase):
    def test_invalid_values_end_with_101_before_any_output(self):
        for value in ["0", "abc", "-3", ""]:
            with self.subTest(value=value):
                r = run(["--version"], {"LARKFETCH_WORKER_THREADS": value})
                self.assertEqual(r.returncode, 101, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertIn(b"LARKFETCH_WORKER_THREADS", r.stderr)
        r = run(["--version"], {"LARKFETCH_WORKER_THREADS": "abc"})
        self.assertIn(b"abc", r.stderr)

    def test_valid_value_runs(self):
        r = run(["--version"], {"LARKFETCH_WORKER_THREADS": "3"})
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main()
