"""Private files: left out without cookies (with the notice), downloaded with them, the
cookies sent only to the hosts they belong to."""

import base64
import unittest

from download_item import body, file_path, file_requests, item_xml, md5, run
from larkfetch_run import FakeArchive, details, metadata_path

MIRROR = "mirror.example.net"


class PrivateFiles(unittest.TestCase):
    OPEN = body(500, 1)
    SECRET = body(700, 2)

    def make(self):
        records = [{"name": "open.bin", "size": 500, "md5": md5(self.OPEN)},
                   {"name": "secret.bin", "size": 700, "md5": md5(self.SECRET), "private": True}]
        mirrored = f"https://{MIRROR}/m/secret.bin"
        return {"routes": {
            metadata_path("p"): {"body": item_xml(records)},
            file_path("p", "open.bin"): {"body_b64": base64.b64encode(self.OPEN).decode()},
            file_path("p", "secret.bin"): {"status": 302, "headers": {"Location": mirrored}},
            f"{MIRROR}/m/secret.bin": {"body_b64": base64.b64encode(self.SECRET).decode()},
        }}

    def test_without_cookies_private_files_are_left_out_with_a_notice(self):
        with FakeArchive(self.make(), extra_hosts=[MIRROR]) as fake:
            result = run(fake, details("p"), "-o", "out")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("! Skipping 1 private file (supply -b/--cookies to download private "
                          "files)\n", result.stdout.decode())
            self.assertEqual([r["target"] for r in file_requests(fake, "p")],
                             [file_path("p", "open.bin")])
            self.assertFalse((fake.workdir / "out" / "secret.bin").exists())

    def test_with_cookies_they_are_downloaded_and_cookies_stay_on_the_service_host(self):
        with FakeArchive(self.make(), extra_hosts=[MIRROR]) as fake:
            result = run(fake, "-b", "session=abc", details("p"), "-o", "out")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertNotIn("Skipping", result.stdout.decode())
            self.assertEqual((fake.workdir / "out" / "secret.bin").read_bytes(), self.SECRET)
            seen = {(r["host"], r["target"]): r["cookie"] for r in file_requests(fake, "p")}
            self.assertEqual(seen[("archive.org", file_path("p", "secret.bin"))], "session=abc")
            self.assertEqual(seen[("archive.org", file_path("p", "open.bin"))], "session=abc")
            self.assertIsNone(seen[(MIRROR, "/m/secret.bin")])


if __name__ == "__main__":
    unittest.main()
