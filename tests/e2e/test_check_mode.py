"""`larkfetch --check` end to end on a pipe: local copies compared with the metadata, one line
per file with issues, the summary, the exit code, and a directory left exactly as it was."""

import hashlib
import os
import signal
import subprocess
import time
import unittest
from xml.sax.saxutils import quoteattr

from larkfetch_run import (BIN, RUN_TIMEOUT, FakeArchive, details, metadata_path, run,
                           verbose_lines)


def md5(data):
    return hashlib.md5(data).hexdigest()


def has_open(pid, path):
    """Whether process `pid` has `path` open now."""
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)) == path:
                return True
        except FileNotFoundError:  # closed meanwhile
            pass
    return False


def files_xml(records):
    """A _files.xml document from (name, size, md5) triples; None leaves the element out."""
    out = ["<files>\n"]
    for name, size, digest in records:
        out.append(f"<file name={quoteattr(name)} source=\"original\">")
        if size is not None:
            out.append(f"<size>{size}</size>")
        if digest is not None:
            out.append(f"<md5>{digest}</md5>")
        out.append("<format>Data</format></file>\n")
    out.append("</files>\n")
    return "".join(out)


def snapshot(root):
    """Every entry below root with its kind, size and modification time, links not followed."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            seen[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return seen


GOOD = b"hello"
OTHER = b"other bytes"


def prepare(root):
    """The local copy of the item below: every kind of finding at least once."""
    os.makedirs(os.path.join(root, "sub"))
    os.makedirs(os.path.join(root, "elsewhere"))
    for name, data in [("good.txt", GOOD), ("upper.txt", GOOD), ("nomd5.bin", OTHER),
                       ("sub/short.bin", b"123"), ("sub/wrong.txt", OTHER),
                       ("kept.txt", GOOD), ("kept.txt.part", b"0123456789"),
                       ("gone.txt.part", b"0123456789"), ("elsewhere/x.txt", GOOD)]:
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    os.mkdir(os.path.join(root, "adir.txt"))
    os.mkfifo(os.path.join(root, "fifo.txt"))
    os.symlink("good.txt", os.path.join(root, "link.txt"))
    os.symlink("elsewhere", os.path.join(root, "linked"))


RECORDS = [
    ("good.txt", 5, md5(GOOD)),
    ("upper.txt", 5, md5(GOOD).upper()),         # check mode ignores the letter case
    ("nomd5.bin", None, None),                   # present, nothing to compare
    ("gone.txt", 10, md5(GOOD)),                 # missing, with a staging file left over
    ("sub/short.bin", 100, md5(GOOD)),           # wrong size: not hashed at all
    ("sub/wrong.txt", len(OTHER), md5(GOOD)),    # right size, wrong digest
    ("kept.txt", 5, md5(GOOD)),                  # correct, but its staging file is still there
    ("adir.txt", 1, md5(GOOD)),                  # a directory where the file should be
    ("fifo.txt", 1, md5(GOOD)),                  # a FIFO: refused, never opened to block
    ("link.txt", 5, md5(GOOD)),                  # a link in place of the file
    ("linked/x.txt", 5, md5(GOOD)),              # a link in place of a parent directory
]


class PlainCheck(unittest.TestCase):
    def test_every_finding_with_its_text_and_nothing_changes(self):
        scenario = {"routes": {metadata_path("item"): {"body": files_xml(RECORDS)}}}
        with FakeArchive(scenario) as fake:
            root = os.path.join(fake.workdir, "copy")
            prepare(root)
            canonical = os.path.realpath(root)
            before = snapshot(root)
            r = run(fake, "--check", "-o", "copy", "-v", details("item"))
            after = snapshot(root)
        self.assertEqual(before, after)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertNotIn(b"Error:", r.stderr)
        failed = [
            "gone.txt: leftover partial file 'gone.txt.part' (10 bytes); missing",
            "sub/short.bin: size mismatch (expected 100 bytes, actual 3 bytes)",
            f"sub/wrong.txt: MD5 mismatch (expected {md5(GOOD)}, actual {md5(OTHER)})",
            "kept.txt: leftover partial file 'kept.txt.part' (10 bytes)",
            f"adir.txt: unreadable target: Refusing non-regular file target '{canonical}/adir.txt'",
            f"fifo.txt: unreadable target: Refusing non-regular file target '{canonical}/fifo.txt'",
        ]
        out = r.stdout.decode().splitlines()
        self.assertEqual(out[0], "+ Checking 11 files against archive.org metadata")
        self.assertEqual(out[1:7], ["x " + line for line in failed])
        # Links: the walk's own refusal texts, whatever their exact wording.
        self.assertRegex(out[7], r"^x link\.txt: unreadable target: .*link")
        self.assertRegex(out[8], r"^x linked/x\.txt: unreadable target: .*link")
        self.assertEqual(out[9:12], ["", "x Verification summary: 3 ok, 8 failed",
                                     "Failed files:"])
        self.assertEqual(out[12:], ["  " + line for line in out[1:9]])
        self.assertIn("[verbose] verify: ok 'upper.txt'", verbose_lines(r))
        self.assertEqual(verbose_lines(r)[-1],
                         "[verbose] summary: ok=3 failed=8 interrupted=false")

    def test_all_correct_is_success_and_the_plain_summary(self):
        records = [("a.txt", 5, md5(GOOD)), ("b/c.bin", None, md5(OTHER))]
        scenario = {"routes": {metadata_path("fine"): {"body": files_xml(records)}}}
        cases = [  # (locale, head mark of both lines)
            ("C.UTF-8", "✓"), ("C", "+")]
        with FakeArchive(scenario) as fake:
            os.makedirs(os.path.join(fake.workdir, "b"))
            for name, data in [("a.txt", GOOD), ("b/c.bin", OTHER)]:
                with open(os.path.join(fake.workdir, name), "wb") as f:
                    f.write(data)
            for locale, mark in cases:
                with self.subTest(locale=locale):
                    r = run(fake, "--check", details("fine"), LANG=locale, LC_ALL=locale,
                            TERM="xterm-256color")
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    self.assertEqual(r.stdout.decode(),
                                     f"{mark} Checking 2 files against archive.org metadata\n"
                                     f"\n{mark} Verification summary: 2 ok, 0 failed\n")

    def test_one_file_and_the_item_listing_record(self):
        # The item's own listing carries a summation digest: it is checked by size alone.
        records = [("one_files.xml", 5, md5(OTHER))]
        scenario = {"routes": {metadata_path("one"): {"body": files_xml(records)}}}
        with FakeArchive(scenario) as fake:
            with open(os.path.join(fake.workdir, "one_files.xml"), "wb") as f:
                f.write(GOOD)
            r = run(fake, "--check", details("one"))
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual(r.stdout.decode(),
                             "+ Checking 1 file against archive.org metadata\n"
                             "\n+ Verification summary: 1 ok, 0 failed\n")

    def test_ctrl_c_during_a_long_hash_ends_with_130(self):
        size = 8 << 30  # sparse: reads as zeros, takes no disk space
        records = [("a.txt", 5, md5(GOOD)), ("big.img", size, "0" * 32), ("c.txt", 5, md5(GOOD))]
        scenario = {"routes": {metadata_path("big"): {"body": files_xml(records)}}}
        with FakeArchive(scenario) as fake:
            with open(os.path.join(fake.workdir, "a.txt"), "wb") as f:
                f.write(GOOD)
            with open(os.path.join(fake.workdir, "big.img"), "wb") as f:
                f.truncate(size)
            proc = subprocess.Popen([BIN, "--check", "-v", details("big")], env=fake.env(),
                                    cwd=fake.workdir, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            try:
                deadline = time.monotonic() + RUN_TIMEOUT
                line = b""
                while b"verify: ok 'a.txt'" not in line and time.monotonic() < deadline:
                    line = proc.stderr.readline()
                # The check of the large file has begun once the program has it open.
                big = os.path.realpath(os.path.join(fake.workdir, "big.img"))
                while not has_open(proc.pid, big):
                    self.assertLess(time.monotonic(), deadline, "big.img never opened")
                    time.sleep(0.01)
                proc.send_signal(signal.SIGINT)
                out, err = proc.communicate(timeout=RUN_TIMEOUT)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        self.assertEqual(proc.returncode, 130, err)
        self.assertNotIn(b"Error:", err)
        self.assertIn(b"[verbose] verify: interrupted while verifying 'big.img'", err)
        # The Ctrl+C notice comes from its own thread, before or after the check's own lines.
        notice = "\nx Received Ctrl+C, finishing current operation...\n"
        text = out.decode()
        self.assertEqual(text.count(notice), 1, out)
        self.assertTrue(text.replace(notice, "").endswith(
            "\nx Verification interrupted by user.\n"
            "\nx Verification summary: 1 ok, 0 failed, interrupted\n"), out)


if __name__ == "__main__":
    unittest.main()
