"""Hostile names in the metadata and links, FIFOs or mounts planted in the output tree: nothing
is written outside the output directory, nothing hangs, and the other files still complete. An
output directory that its user may write and search but not list still takes a download."""

import base64
import os
import shutil
import subprocess
import unittest

from download_item import BIN, body, item_xml, run, scenario
from larkfetch_run import RUN_TIMEOUT, FakeArchive, details, metadata_path

NOBODY = 65534


class HostileNames(unittest.TestCase):
    def test_names_and_planted_entries_stay_inside_the_output_directory(self):
        names = ["../up.bin", "/abs.bin", "a/../../b.bin", "CON", "tab\there.bin", "ok.bin",
                 "link/inside.bin", "fifo.bin"]
        routes, records = {}, []
        for name in names:
            records.append({"name": name, "size": 64})
        # Whatever address a name becomes, every file request gets the same bytes.
        routes[metadata_path("h")] = {"body": item_xml(records)}
        sc = {"routes": routes, "default": {"body_b64": base64.b64encode(body(64, 99)).decode()}}
        with FakeArchive(sc) as fake:
            outside = fake.workdir / "outside"
            outside.mkdir()
            out = fake.workdir / "deep" / "out"
            out.mkdir(parents=True)
            os.symlink(outside, out / "link")
            os.mkfifo(out / "fifo.bin")
            result = run(fake, details("h"), "-o", "deep/out", "-v")
            # The two planted entries fail; every other name lands, sanitised, inside.
            self.assertEqual(result.returncode, 1, result.stderr)
            for local in ("_/up.bin", "abs.bin", "a/_/_/b.bin", "CON_", "tab_here.bin", "ok.bin"):
                self.assertEqual((out / local).read_bytes(), body(64, 99), local)
            self.assertEqual(list(outside.iterdir()), [])
            self.assertEqual(sorted(p.name for p in (fake.workdir / "deep").iterdir()), ["out"])
            self.assertEqual(sorted(p.name for p in fake.workdir.iterdir()
                                    if p.name.endswith(".bin")), [])
            stderr = result.stderr.decode()
            self.assertIn("Refusing symlinked directory component", stderr)
            self.assertIn("fifo.bin", stderr)
            self.assertTrue(stat_is_fifo(out / "fifo.bin"))


class MountedDirectory(unittest.TestCase):
    def test_a_directory_mounted_below_the_output_directory_is_refused_like_a_link(self):
        if os.geteuid() != 0 or not shutil.which("unshare") or subprocess.run(
                ["unshare", "-m", "true"], capture_output=True, timeout=RUN_TIMEOUT).returncode:
            self.skipTest("needs a private mount namespace")
        files = {"sub/a.bin": body(64, 1), "ok.bin": body(64, 2)}
        with FakeArchive(scenario("m", files)) as fake:
            outside = fake.workdir / "outside"
            outside.mkdir()
            out = fake.workdir / "out"
            (out / "sub").mkdir(parents=True)
            # The bind mount lives only in the namespace of this one run.
            result = subprocess.run(
                ["unshare", "-m", "sh", "-c",
                 'mount --bind "$1" "$2" || exit 97; shift 2; exec "$@"', "sh",
                 str(outside), str(out / "sub"), BIN, details("m"), "-o", "out"],
                env=fake.env(), cwd=fake.workdir, capture_output=True, timeout=RUN_TIMEOUT)
            if result.returncode == 97:
                self.skipTest("mounting is not allowed here")
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertEqual((out / "ok.bin").read_bytes(), files["ok.bin"])
            self.assertEqual(list(outside.iterdir()), [])
            self.assertEqual(list((out / "sub").iterdir()), [])
            self.assertIn("Refusing symlinked directory component '"
                          f"{os.path.realpath(out / 'sub')}'", result.stdout.decode())


class WriteOnlyOutputDirectory(unittest.TestCase):
    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run the binary as another user")
    def test_a_user_who_may_write_and_search_but_not_list_it_downloads_into_it(self):
        files = {"top.bin": body(5000, 1), "a/b/deep.bin": body(3000, 2)}
        with FakeArchive(scenario("w", files)) as fake:
            out = fake.workdir / "out"
            out.mkdir()
            os.chown(out, NOBODY, NOBODY)
            os.chmod(out, 0o333)
            # The user reaches its working directory and the test CA, and nothing else there.
            os.chmod(fake.workdir, 0o711)
            os.chmod(fake.ca_file, 0o644)
            result = subprocess.run(
                ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", BIN,
                 details("w"), "-o", "out"],
                env=fake.env(), cwd=fake.workdir, capture_output=True, timeout=RUN_TIMEOUT)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            for name, data in files.items():
                self.assertEqual((out / name).read_bytes(), data, name)
            self.assertEqual(sorted(p.name for p in out.rglob("*.part")), [])


def stat_is_fifo(path):
    import stat
    return stat.S_ISFIFO(os.lstat(path).st_mode)


if __name__ == "__main__":
    unittest.main()
