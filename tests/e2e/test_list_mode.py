"""`larkfetch --list` end to end: the plain listing on a pipe, the file of a download address,
filters, a real-shaped metadata document, and the diagnostic lines of -v."""

import unittest

from larkfetch_run import (DATA, FakeArchive, details, files_xml, metadata_address,
                           metadata_path, run, verbose_lines)

TIB5 = 5 * 1024 ** 4
U64_MAX = 2 ** 64 - 1

# (identifier, records, expected standard output without the leading mark and space)
LISTINGS = [
    ("mixed", [("a.bin", 1024), ("dir/b.bin", 2048), ("no size.txt", None)],
     "Archive has 3 files, 3.00KB total known size, 1 unknown size\n"
     "   1.00KB a.bin\n"
     "   2.00KB dir/b.bin\n"
     "  unknown no size.txt\n"),
    ("one", [("x.txt", 500)],
     "Archive has 1 file, 500B total\n"
     "     500B x.txt\n"),
    ("unsized", [("p", None), ("q", None)],
     "Archive has 2 files, 0B total known size, 2 unknown sizes\n"
     "  unknown p\n"
     "  unknown q\n"),
    ("empty", [], "Archive has 0 files, 0B total\n"),
    # A pipe gets names exactly as the metadata spells them, controls included.
    ("controls", [("a\x7fb\u0085c\u009b.txt", 1), ("d\u202efdp.exe\u2066", 2)],
     "Archive has 2 files, 3B total\n"
     "       1B a\x7fb\u0085c\u009b.txt\n"
     "       2B d\u202efdp.exe\u2066\n"),
    # 5 TiB fills the field exactly; the largest size is longer than the field and is written
    # whole; their sum saturates instead of wrapping around to a small number.
    ("huge", [("five-tib.img", TIB5), ("max.img", U64_MAX), ("zero", 0)],
     "Archive has 3 files, 17179869184.00GB total\n"
     "5120.00GB five-tib.img\n"
     "17179869184.00GB max.img\n"
     "       0B zero\n"),
    # Far more than one write's worth of lines: every line arrives, whole and in order.
    ("many", [(f"dir/file {i:05d}.bin", i) for i in range(6000)],
     "Archive has 6000 files, 17.16MB total\n"
     + "".join(f"{f'{i}B' if i < 1024 else f'{i / 1024:.2f}KB':>9} dir/file {i:05d}.bin\n"
               for i in range(6000))),
]

REAL_ID = "field-tapes-1971"
REAL_LINES = {
    "flac": " 100.00MB Tape 01 [Side A].flac",
    "mp3": "   2.00MB Tape 01 [Side A].mp3",
    "png": "  29.99KB Tape 01 [Side A]_spectrogram.png",
    "notes": "   1.50KB liner notes/100% café — notes.txt",
    "jp2": "5120.00GB liner notes/scans/page 0001.jp2",
    "thumb": "       0B liner notes/scans/page 0001_thumb.jpg",
    "jp": "      42B 日本語/テスト file (1).txt",
    "enc": "    1023B encoded%20name.txt",
    "tile": "   7.25KB __ia_thumb.jpg",
    "torrent": "  12.06KB field-tapes-1971_archive.torrent",
    "meta": "   1.07KB field-tapes-1971_meta.xml",
    "self": "  unknown field-tapes-1971_files.xml",
}


def listing(summary, *keys):
    return "+ Archive has " + summary + "\n" + "".join(REAL_LINES[k] + "\n" for k in keys)


class PlainListing(unittest.TestCase):
    def test_summaries_and_size_columns(self):
        scenario = {"routes": {metadata_path(i): {"body": files_xml(r)} for i, r, _ in LISTINGS}}
        with FakeArchive(scenario) as fake:
            for identifier, _, expected in LISTINGS:
                with self.subTest(item=identifier):
                    r = run(fake, "--list", details(identifier))
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    self.assertEqual(r.stdout.decode(), "+ " + expected)

    def test_success_mark_follows_the_locale_and_never_colours_a_pipe(self):
        scenario = {"routes": {metadata_path("one"): {"body": files_xml([("x.txt", 500)])}}}
        cases = [  # (environment, mark)
            ({"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}, "✓"),
            ({"TERM": "xterm-256color", "LANG": "en_US.utf8", "LC_ALL": None}, "✓"),
            ({"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C"}, "+"),
            ({"TERM": "dumb", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}, "+"),
            # Colour forced on by the terminal type alone still stays off a pipe.
            ({"TERM": "xterm-direct", "COLORTERM": "truecolor", "NO_COLOR": None}, "✓"),
        ]
        with FakeArchive(scenario) as fake:
            for env, mark in cases:
                with self.subTest(env=env):
                    r = run(fake, "-l", details("one"), **env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout.decode(),
                                     mark + " Archive has 1 file, 500B total\n     500B x.txt\n")

    def test_real_shaped_document(self):
        body = (DATA / f"{REAL_ID}_files.xml").read_text(encoding="utf-8")
        with FakeArchive({"routes": {metadata_path(REAL_ID): {"body": body}}}) as fake:
            r = run(fake, "--list", details(REAL_ID) + "/")
            self.assertEqual(r.returncode, 0, r.stderr)
            # Private files are listed like any other; the self-listing record has no size.
            self.assertEqual(r.stdout.decode(), listing(
                "12 files, 5120.10GB total known size, 1 unknown size", *REAL_LINES))
            [req] = fake.requests()
            self.assertEqual((req["host"], req["target"]), ("archive.org", metadata_path(REAL_ID)))


class DownloadAddress(unittest.TestCase):
    SELECTION_ID = "selection"
    SELECTION = [("a%20b.txt", 1), ("a b.txt", 2), ("dup.txt", 3), ("dup.txt", 4),
                 ("//lead.txt", 5), ("100% raw.txt", 6), ("x%20y.txt", 7), ("é.txt", 8)]

    def test_lists_exactly_the_named_file(self):
        real = (DATA / f"{REAL_ID}_files.xml").read_text(encoding="utf-8")
        scenario = {"routes": {metadata_path(REAL_ID): {"body": real},
                               metadata_path(self.SELECTION_ID): {
                                   "body": files_xml(self.SELECTION)}}}
        sel = f"https://archive.org/download/{self.SELECTION_ID}/"
        real_dl = f"https://archive.org/download/{REAL_ID}/"
        cases = [  # (address, the one expected line)
            (real_dl + "liner%20notes/100%25%20caf%C3%A9%20%E2%80%94%20notes.txt",
             "   1.50KB liner notes/100% café — notes.txt"),
            (real_dl + "Tape%2001%20[Side%20A].mp3", "   2.00MB Tape 01 [Side A].mp3"),
            (real_dl + "%E6%97%A5%E6%9C%AC%E8%AA%9E/%E3%83%86%E3%82%B9%E3%83%88%20file%20(1).txt",
             "      42B 日本語/テスト file (1).txt"),
            # The decoded path is tried as written first ...
            (real_dl + "encoded%2520name.txt", "    1023B encoded%20name.txt"),
            # ... and then against the percent-decoded names.
            (real_dl + "encoded%20name.txt", "    1023B encoded%20name.txt"),
            (real_dl + "field-tapes-1971_files.xml", "  unknown field-tapes-1971_files.xml"),
            # Pass 1 finds "a b.txt" although "a%20b.txt" stands first and decodes to it.
            (sel + "a%20b.txt", "       2B a b.txt"),
            (sel + "dup.txt", "       3B dup.txt"),
            (sel + "lead.txt", "       5B //lead.txt"),
            # "100% raw.txt" cannot be decoded and is passed over in pass 2.
            (sel + "x%20y.txt", "       7B x%20y.txt"),
            (sel + "%C3%A9.txt", "       8B é.txt"),
        ]
        with FakeArchive(scenario) as fake:
            for address, line in cases:
                with self.subTest(address=address):
                    size = line.split()[0]
                    total = ("0B total known size, 1 unknown size" if size == "unknown"
                             else size + " total")
                    r = run(fake, "--list", address)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout.decode(), f"+ Archive has 1 file, {total}\n{line}\n")
            # Every download address asks for the item's metadata document, nothing else.
            self.assertEqual({q["target"] for q in fake.requests()},
                             {metadata_path(REAL_ID), metadata_path(self.SELECTION_ID)})


class Filters(unittest.TestCase):
    def test_include_and_exclude_patterns(self):
        body = (DATA / f"{REAL_ID}_files.xml").read_text(encoding="utf-8")
        cases = [  # (-f patterns, summary, listed keys)
            (["*.flac", "*.mp3"], "2 files, 102.00MB total", ["flac", "mp3"]),
            # The star crosses "/"; the exclude wins over the include.
            (["liner notes/**", "!*_thumb.jpg"], "2 files, 5120.00GB total", ["notes", "jp2"]),
            (["*", "!field-tapes-1971_*"], "9 files, 5120.10GB total",
             ["flac", "mp3", "png", "notes", "jp2", "thumb", "jp", "enc", "tile"]),
            (["日本語/*"], "1 file, 42B total", ["jp"]),
            ([r"Tape 01 \[Side A\].*"], "2 files, 102.00MB total", ["flac", "mp3"]),
            (["*.XML", "*_files.xml"], "1 file, 0B total known size, 1 unknown size", ["self"]),
            (["liner notes/scans/page 000?.*"], "1 file, 5120.00GB total", ["jp2"]),
            (["*.{png,torrent}"], "2 files, 42.05KB total", ["png", "torrent"]),
        ]
        with FakeArchive({"routes": {metadata_path(REAL_ID): {"body": body}}}) as fake:
            for patterns, summary, keys in cases:
                with self.subTest(patterns=patterns):
                    args = [a for p in patterns for a in ("-f", p)]
                    r = run(fake, *args, "--list", details(REAL_ID))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout.decode(), listing(summary, *keys))

    def test_filter_applies_to_the_file_of_a_download_address(self):
        body = files_xml([("a.pdf", 10), ("b.pdf", 20)])
        with FakeArchive({"routes": {metadata_path("pdfs"): {"body": body}}}) as fake:
            r = run(fake, "-f", "*.pdf", "--list", "https://archive.org/download/pdfs/b.pdf")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.decode(), "+ Archive has 1 file, 20B total\n      20B b.pdf\n")


class VerboseLines(unittest.TestCase):
    def test_http_redirect_retry_and_metadata_lines(self):
        meta = metadata_address("v")
        node = "https://ia800100.us.archive.org/0/items/v/v_files.xml"
        scenario = {"routes": {
            metadata_path("v"): {"status": 302, "headers": {"Location": node}},
            "ia800100.us.archive.org/0/items/v/v_files.xml": [
                {"status": 503, "headers": {"Retry-After": "0"}},
                {"status": 429, "headers": {"Retry-After": " 0\t"}},
                {"body": files_xml([("a", 1), ("b", 2)])}],
        }}
        redirect_and_node = [
            f"http: -> GET {meta} (cookies=no)",
            f"http: <- 302 Found GET {meta} (cookies=no)",
            f"redirect: 302 Found {meta} -> {node} (hop 1/10)",
            f"http: -> GET {node} (cookies=no)",
        ]
        expected = [
            *redirect_and_node,
            f"http: <- 503 Service Unavailable GET {node} (cookies=no)",
            f"retry: attempt 1/3 for {meta} after HTTP 503 Service Unavailable; "
            "waiting 0.00s (retry-after)",
            # Each retry starts a new chain at the metadata address: hop 1/10 again.
            *redirect_and_node,
            f"http: <- 429 Too Many Requests GET {node} (cookies=no)",
            f"retry: attempt 2/3 for {meta} after HTTP 429 Too Many Requests; "
            "waiting 0.00s (retry-after)",
            *redirect_and_node,
            f"http: <- 200 OK GET {node} (cookies=no)",
            f"metadata: parsed 2 file(s) from {meta}",
        ]
        with FakeArchive(scenario) as fake:
            r = run(fake, "-v", "--list", details("v"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.decode().splitlines(),
                             ["[verbose] " + line for line in expected])
            self.assertEqual(r.stdout.decode(),
                             "+ Archive has 2 files, 3B total\n       1B a\n       2B b\n")
            # Without -v nothing reaches standard error.
            quiet = run(fake, "--list", details("v"))
            self.assertEqual((quiet.returncode, quiet.stderr), (0, b""))

    def test_one_answer_gives_one_request_and_one_response_line(self):
        body = files_xml([("a", 1)])
        with FakeArchive({"routes": {metadata_path("one"): {"body": body}}}) as fake:
            r = run(fake, "--verbose", "--list", details("one"))
            self.assertEqual(verbose_lines(r), [
                f"[verbose] http: -> GET {metadata_address('one')} (cookies=no)",
                f"[verbose] http: <- 200 OK GET {metadata_address('one')} (cookies=no)",
                f"[verbose] metadata: parsed 1 file(s) from {metadata_address('one')}",
            ])


if __name__ == "__main__":
    unittest.main()
