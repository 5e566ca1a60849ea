"""Every error of the list road through the binary: its exact text on standard error, exit code
1, nothing on standard output; and cookies that go only where they belong."""

import unittest

from larkfetch_run import (DATA, URL_FORMAT_HELP, FakeArchive, details, files_xml,
                           metadata_address, metadata_path, run, stderr_lines, verbose_lines)

NODE_HOST = "ia800100.us.archive.org"
MIRROR_HOST = "mirror.example.net"


class ErrorRuns(unittest.TestCase):
    def assert_error(self, result, text):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr.decode(), "Error: " + text + "\n")


class ItemAddress(ErrorRuns):
    def test_refused_addresses(self):
        cases = [  # (address, how the message shows it)
            ("not-a-url", None),
            ("http://archive.org/details/x", None),
            ("https://example.com/details/x", None),
            ("https://www.archive.org/details/x", None),
            ("https://archive.org./details/x", None),
            ("https://archive.org:8443/details/x", None),
            ("https://alice:s3cret@example.com/details/x",
             "https://<redacted>@example.com/details/x"),
            ("https://alice:s3cret@archive.org/details/x",
             "https://<redacted>@archive.org/details/x"),
            ("https://:s3cret@archive.org/details/x", "https://<redacted>@archive.org/details/x"),
            ("https://alice@archive.org/download/x/a.txt",
             "https://<redacted>@archive.org/download/x/a.txt"),
            ("https://archive.org/details/", None),
            ("https://archive.org/details/a%20b", None),
            ("https://archive.org/details/abc/extra", None),
            ("https://archive.org/download/abc", None),
            ("https://archive.org/download/abc/", None),
            ("https://archive.org/download/abc/dir/", None),
            ("https://archive.org/download/abc/%2Fetc", None),
            ("https://archive.org/download/abc/a%2F%2Fb", None),
            ("https://archive.org/download/abc/x%00", None),
            ("https://archive.org/download/abc/x%zz", None),
            ("https://archive.org/download/abc/%C3", None),
            ("https://archive.org/other/abc", None),
        ]
        with FakeArchive() as fake:
            for address, shown in cases:
                with self.subTest(address=address):
                    r = run(fake, "--list", address)
                    self.assert_error(r, f"Invalid archive.org URL: {shown or address}"
                                      + URL_FORMAT_HELP)
                    self.assertNotIn(b"s3cret", r.stderr)
            self.assertEqual(fake.requests(), [])

    def test_scheme_host_case_and_default_port_are_accepted(self):
        body = files_xml([("a", 1)])
        with FakeArchive({"routes": {metadata_path("ok"): {"body": body}}}) as fake:
            r = run(fake, "--list", "HTTPS://Archive.ORG:443/details/ok?tab=files#top")
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual([q["target"] for q in fake.requests()], [metadata_path("ok")])


class MetadataAnswers(ErrorRuns):
    def test_refusing_statuses(self):
        forbidden = "HTTP error 403 Forbidden: access restricted "
        unauthorized = "HTTP error 401 Unauthorized: authentication required; "
        cases = [  # (status, cookie arguments, error text)
            (404, [], "HTTP error 404 Not Found: item or file not found on archive.org (it may "
                      "have been removed, dark, or renamed)"),
            (403, [], forbidden + "(login, lending-only, or restricted item); try supplying "
                                  "cookies with -b/--cookies"),
            # An empty -b text sends no header but still counts as cookies supplied.
            (403, ["-b", " "], forbidden + "(lending-only item or account access limit)"),
            (401, [], unauthorized + "supply cookies with -b/--cookies"),
            (401, ["-b", "a=1"], unauthorized + "supplied session/cookies may have expired or be "
                                                "invalid"),
            (418, [], "HTTP error 418 I'm a teapot"),
        ]
        scenario = {"routes": {metadata_path(f"s{status}"): {"status": status}
                               for status, _, _ in cases}}
        with FakeArchive(scenario) as fake:
            for status, cookies, text in cases:
                with self.subTest(status=status, cookies=cookies):
                    r = run(fake, *cookies, "--list", details(f"s{status}"))
                    self.assert_error(r, "Network error: " + text)

    def test_xml_errors_show_a_preview_with_controls_escaped(self):
        prefix = "Failed to parse XML: Failed to parse _files.xml metadata: "
        size_error = 'invalid type: string "4.2", expected u64'
        bad_size = '<file name="a"><size>4.2</size></file>'
        # 2-byte characters from offset 999: the preview stops before the one at 999..1000.
        padded = "<files>" + bad_size + "<!--" + "x" * (999 - 7 - len(bad_size) - 4) \
            + "é" * 10 + "--></files>"
        cases = [  # (document, expected error text)
            # DEL and C1 controls are legal XML; they are escaped, line breaks and tabs kept.
            ("<files>\r\n<!-- \x7f \x85 \x9b[31m -->\n\t" + bad_size + "</files>",
             prefix + size_error + ". Content preview: <files>\r\n<!-- \\u{7f} \\u{85} "
             "\\u{9b}[31m -->\n\t" + bad_size + "</files>"),
            ("", prefix + "unexpected `Event::Eof`. Content preview: "),
            ('<files><file><size>1</size></file></files>',
             prefix + "missing field `@name`. Content preview: "
                      "<files><file><size>1</size></file></files>"),
            ("<files>" + bad_size + "<!--" + "x" * (1000 - 7 - len(bad_size) - 4) + "--></files>",
             prefix + size_error + ". Content preview: " + ("<files>" + bad_size + "<!--"
                                                            + "x" * 1000)[:1000] + "..."),
            (padded, prefix + size_error + ". Content preview: "
             + padded.encode()[:999].decode() + "..."),
        ]
        scenario = {"routes": {metadata_path(f"x{i}"): {"body": doc}
                               for i, (doc, _) in enumerate(cases)}}
        with FakeArchive(scenario) as fake:
            for i, (_, text) in enumerate(cases):
                with self.subTest(case=i):
                    self.assert_error(run(fake, "--list", details(f"x{i}")), text)

    def test_reader_errors_keep_the_preview_form(self):
        # The reader's own description of a syntax error is its business; what follows it is
        # fixed. Entity declarations are refused, so nothing is expanded or loaded.
        cases = [  # (document, the preview as shown)
            ("<files>\n<file name=\"\x1b[2J\x1b]0;owned\x07\">\x00</files>",
             '<files>\n<file name="\\u{1b}[2J\\u{1b}]0;owned\\u{7}">\\u{0}</files>'),
            ('<!DOCTYPE files [<!ENTITY x "y">]><files><file name="&x;"/></files>',
             '<!DOCTYPE files [<!ENTITY x "y">]><files><file name="&x;"/></files>'),
            ('<!DOCTYPE files SYSTEM "file:///etc/passwd"><files>&ext;</files>',
             '<!DOCTYPE files SYSTEM "file:///etc/passwd"><files>&ext;</files>'),
            ("<files><file name='a'></files>", "<files><file name='a'></files>"),
        ]
        scenario = {"routes": {metadata_path(f"e{i}"): {"body": doc}
                               for i, (doc, _) in enumerate(cases)}}
        with FakeArchive(scenario) as fake:
            for i, (_, preview) in enumerate(cases):
                with self.subTest(case=i):
                    r = run(fake, "--list", details(f"e{i}"))
                    self.assertEqual((r.returncode, r.stdout), (1, b""))
                    text = r.stderr.decode()
                    self.assertTrue(text.startswith(
                        "Error: Failed to parse XML: Failed to parse _files.xml metadata: "), text)
                    self.assertTrue(text.endswith(". Content preview: " + preview + "\n"), text)
                    self.assertNotIn(b"root:", r.stderr)

    def test_redirect_refusals(self):
        hops = {f"/hop/{n}": {"status": 302, "headers": {"Location": f"/hop/{n + 1}"}}
                for n in range(11)}
        cases = [  # (identifier, step, error text)
            ("down", {"status": 302, "headers": {"Location": "http://archive.org/x"}},
             "Refusing HTTPS-to-http redirect downgrade from {m} to http://archive.org/x"),
            ("loop", {"status": 301, "headers": {"Location": metadata_path("loop") + "#again"}},
             "Redirect loop detected while following redirect to {m}#again"),
            ("bare", {"status": 303}, "HTTP 303 See Other redirect from {m} missing Location header"),
            ("ftp", {"status": 307, "headers": {"Location": "ftp://archive.org/x"}},
             "Unsupported redirect scheme 'ftp' in Location 'ftp://archive.org/x' from {m}"),
            ("many", {"status": 302, "headers": {"Location": "/hop/1"}},
             "Too many redirects (maximum 10 exceeded) while requesting https://archive.org/hop/10"),
        ]
        scenario = {"routes": {**hops, **{metadata_path(i): s for i, s, _ in cases}}}
        with FakeArchive(scenario) as fake:
            for identifier, _, text in cases:
                with self.subTest(item=identifier):
                    seen = len(fake.requests())
                    r = run(fake, "--list", details(identifier))
                    self.assert_error(r, "Network error: " + text.format(
                        m=metadata_address(identifier)))
                    if identifier != "many":  # none is retried
                        self.assertEqual(len(fake.requests()) - seen, 1)
            self.assertEqual(len([q for q in fake.requests() if q["target"].startswith("/hop/")]),
                             10)


class Selection(ErrorRuns):
    def test_file_not_found_and_no_match(self):
        body = files_xml([("a.txt", 1), ("dir/b.pdf", 2), ("old-1.pdf", 3)])
        empty = files_xml([])
        scenario = {"routes": {metadata_path("it"): {"body": body},
                               metadata_path("void"): {"body": empty}}}
        dl = "https://archive.org/download/it/"
        cases = [  # (arguments, error text)
            ([dl + "dir/missing%20file.txt"],
             "File 'dir/missing file.txt' not found in archive item 'it'"),
            ([dl + "A.TXT"], "File 'A.TXT' not found in archive item 'it'"),
            ([dl + "dir/b.pdf/extra"], "File 'dir/b.pdf/extra' not found in archive item 'it'"),
            (["-f", "*.epub", "-f", "!old*", details("it")],
             "No files matched filter(s): *.epub, !old*"),
            (["-f", "*.PDF", details("it")], "No files matched filter(s): *.PDF"),
            # The single file of a download address is selected first, then filtered out.
            (["-f", "!*.txt", dl + "a.txt"], "No files matched filter(s): !*.txt"),
            (["-f", "*", details("void")], "No files matched filter(s): *"),
        ]
        with FakeArchive(scenario) as fake:
            for args, text in cases:
                with self.subTest(args=args):
                    self.assert_error(run(fake, "--list", *args), text)


class Preparation(ErrorRuns):
    """Errors met before any request: the service never hears from the binary."""

    def test_filters_that_do_not_compile(self):
        cases = [  # (patterns, error text)
            (["[abc"], "'[abc': error parsing glob '[abc': unclosed character class; missing ']'"),
            (["!x\\"], "'!x\\': error parsing glob 'x\\': dangling '\\'"),
            ([""], "'': pattern cannot be empty"),
            (["!"], "'!': negated pattern cannot be empty"),
            (["*.txt", "!{a,{b,c}}"],
             "'!{a,{b,c}}': error parsing glob '{a,{b,c}}': nested alternate groups are not allowed"),
            (["[z-a]"], "'[z-a]': error parsing glob '[z-a]': invalid range; 'z' > 'a'"),
            (["a}"], "'a}': error parsing glob 'a}': unopened alternate group; missing '{' "
                     "(maybe escape '}' with '[}]'?)"),
            (["{a"], "'{a': error parsing glob '{a': unclosed alternate group; missing '}' "
                     "(maybe escape '{' with '[{]'?)"),
        ]
        with FakeArchive() as fake:
            for patterns, text in cases:
                with self.subTest(patterns=patterns):
                    args = [a for p in patterns for a in ("-f", p)]
                    self.assert_error(run(fake, *args, "--list", details("x")),
                                      "Invalid filter pattern " + text)
            self.assertEqual(fake.events("connect"), [])

    def test_invalid_proxy_variables(self):
        base = "Invalid proxy configuration in "
        cases = [  # (environment, error text); the address given is not a valid one either
            ({"https_proxy": "proxy:8080"},
             base + "https_proxy ('proxy:8080'): proxy URL must include a scheme followed by "
                    "'://'"),
            ({"HTTPS_PROXY": "FTP://proxy:21"},
             base + "HTTPS_PROXY ('FTP://proxy:21'): unsupported scheme 'ftp'; expected one of "
                    "http, https, socks4, socks4a, socks5, socks5h"),
            ({"http_proxy": " http://alice:s3cret@proxy:0 "},
             base + "http_proxy ('http://<redacted>@proxy:0'): proxy port must not be 0"),
            ({"ALL_PROXY": "socks5h://pro xy:1080"},
             base + "ALL_PROXY ('socks5h://pro xy:1080'): proxy URL must not contain whitespace "
                    "or control characters"),
            # The first bad variable in the order http, https, all is the one reported.
            ({"all_proxy": "bad", "HTTP_PROXY": "http:/x", "https_proxy": "nope"},
             base + "HTTP_PROXY ('http:/x'): proxy URL must include a scheme followed by '://'"),
        ]
        with FakeArchive() as fake:
            for env, text in cases:
                with self.subTest(env=env):
                    r = run(fake, "--list", "not-a-url", proxy=None, **env)
                    self.assert_error(r, text)
                    self.assertNotIn(b"s3cret", r.stderr)

    def test_proxies_the_client_cannot_use(self):
        # Valid to the URL rules, refused by the HTTP client: the run ends before any request,
        # without retries, and no password appears anywhere, also not in the verbose lines.
        base = "Invalid proxy configuration in "
        bad_host = "): Unsupported proxy syntax: Bad hostname"
        with FakeArchive() as fake:
            cases = [  # (environment, error text)
                ({"HTTPS_PROXY": "http://user:s3cret@a!b:8080"},
                 base + "HTTPS_PROXY ('http://<redacted>@a!b:8080/'" + bad_host),
                ({"HTTPS_PROXY": "https://user:s3cret@a$b"},
                 base + "HTTPS_PROXY ('https://<redacted>@a$b/'" + bad_host),
                ({"https_proxy": "socks5h://user:s3cret@a!b:1080"},
                 base + "HTTPS_PROXY ('socks5h://<redacted>@a!b:1080'" + bad_host),
                ({"HTTPS_PROXY": "socks5://user:s3cret@a%20b:1080"},
                 base + "HTTPS_PROXY ('socks5://<redacted>@a%20b:1080'" + bad_host),
                ({"HTTPS_PROXY": "socks5h://user:s3cret@pr\u00f8xy.local:1080"},
                 base + "HTTPS_PROXY ('socks5h://<redacted>@pr%C3%B8xy.local:1080'): "
                        "Unsupported proxy syntax: the host name is not ASCII"),
                # An unusable entry no request would use still ends the run.
                ({"HTTPS_PROXY": fake.proxy_url, "ALL_PROXY": "socks5://user:s3cret@a!b"},
                 base + "ALL_PROXY ('socks5://<redacted>@a!b'" + bad_host),
            ]
            for env, text in cases:
                for flags in ([], ["-v"]):
                    with self.subTest(env=env, flags=flags):
                        r = run(fake, *flags, "--list", details("abc"), proxy=None, **env)
                        self.assertEqual(r.returncode, 1, r.stderr)
                        self.assertEqual(r.stdout, b"")
                        self.assertEqual(stderr_lines(r)[-1], "Error: " + text)
                        self.assertNotIn(b"s3cret", r.stderr)
                        self.assertNotIn("retry:", r.stderr.decode())
            self.assertEqual(fake.events("connect"), [])

    def test_bad_cookie_values(self):
        bad_file = DATA / "not-utf8-cookies.txt"
        cases = [  # (-b value, error text)
            ("sid=1\x01", "Network error: Invalid cookie header: failed to parse header value"),
            (str(DATA), f"File operation failed: Cookie path is a directory: {DATA}"),
            (str(bad_file), "File operation failed: stream did not contain valid UTF-8"),
        ]
        with FakeArchive() as fake:
            for value, text in cases:
                with self.subTest(value=value):
                    self.assert_error(run(fake, "-b", value, "--list", details("x")), text)
            self.assertEqual(fake.events("connect"), [])


class CookiesGoOnlyWhereTheyBelong(unittest.TestCase):
    # The metadata request is sent on through a data node, a mirror, a host whose name merely
    # ends in the service's name, and an address host.
    HOSTS = ["archive.org", NODE_HOST, MIRROR_HOST, "evilarchive.org", "127.0.0.1"]

    def scenario(self, identifier):
        paths = [metadata_path(identifier)] + [f"/{n}/{identifier}_files.xml"
                                               for n in range(1, len(self.HOSTS))]
        routes = {f"{host}{path}": {"status": 302, "headers": {
            "Location": f"https://{next_host}{next_path}"}}
            for host, path, next_host, next_path in zip(self.HOSTS, paths, self.HOSTS[1:],
                                                        paths[1:])}
        routes[f"{self.HOSTS[-1]}{paths[-1]}"] = {"body": files_xml([("a", 1)])}
        return {"routes": routes}

    def test_cookie_header_text_and_cookies_file(self):
        user_and_sig = "logged-in-user=alice%40example.com; logged-in-sig=s1g"
        cases = [  # (-b value, the Cookie header each host receives)
            ("sid=1; tok=2", ["sid=1; tok=2", "sid=1; tok=2", None, None, None]),
            (str(DATA / "cookies.txt"),
             ["item=ck; " + user_and_sig, user_and_sig, "m=1", None, "ip=4"]),
        ]
        with FakeArchive(self.scenario("ck"), extra_hosts=self.HOSTS[2:]) as fake:
            for value, expected in cases:
                with self.subTest(cookies=value):
                    seen = len(fake.requests())
                    r = run(fake, "-v", "-b", value, "--list", details("ck"))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    sent = fake.requests()[seen:]
                    self.assertEqual([q["host"] for q in sent], self.HOSTS)
                    self.assertEqual([q["cookie"] for q in sent], expected)
                    flags = [line.rsplit("(cookies=", 1)[1] for line in verbose_lines(r)
                             if line.startswith("[verbose] http: -> ")]
                    self.assertEqual(flags, ["yes)" if c else "no)" for c in expected])


if __name__ == "__main__":
    unittest.main()
