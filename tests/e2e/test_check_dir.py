"""Check mode refuses an unusable check directory before it sends any request."""

import os
import unittest

from larkfetch_run import FakeArchive, details, run


class CheckDirectory(unittest.TestCase):
    def test_unusable_directories_fail_before_any_request(self):
        with FakeArchive() as fake:
            with open(os.path.join(fake.workdir, "afile"), "w"):
                pass
            os.symlink("gone", os.path.join(fake.workdir, "dangling"))
            cases = [
                ("nope", "Check directory 'nope' does not exist"),
                ("afile", "Check path 'afile' exists and is not a directory"),
                ("dangling", "Check path 'dangling' is a broken symlink"),
            ]
            for directory, message in cases:
                with self.subTest(directory=directory):
                    r = run(fake, "--check", "-o", directory, details("item"))
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stdout, b"")
                    self.assertEqual(r.stderr.decode(),
                                     f"Error: File operation failed: {message}\n")
            self.assertFalse(os.path.exists(os.path.join(fake.workdir, "nope")))
            self.assertEqual(fake.requests(), [])


if __name__ == "__main__":
    unittest.main()
