"""Hostile names in the metadata and links or FIFOs planted in the output tree: nothing is
written outside the output directory, nothing hangs, and the other files still complete."""

import base64
import os
import unittest

from download_item import body, item_xml, run
from larkfetch_run import FakeArchive, details, metadata_path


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


def stat_is_fifo(path):
    import stat
    return stat.S_ISFIFO(os.lstat(path).st_mode)


if __name__ == "__main__":
    unittest.main()
