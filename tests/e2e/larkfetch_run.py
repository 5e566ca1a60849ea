"""Shared helpers of the end-to-end tests that drive the real binary against the fake service.

Not a test module itself (its name does not start with test_)."""

import os
import subprocess
import sys
from pathlib import Path
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fakearchive import FakeArchive  # noqa: E402,F401  (re-exported for the test modules)

BIN = os.environ.get("LARKFETCH_BIN", "larkfetch")
DATA = Path(__file__).resolve().parents[1] / "data" / "e2e"
RUN_TIMEOUT = 60  # seconds; every run of the binary is bounded, generously for a busy machine

URL_FORMAT_HELP = (". Expected format: https://archive.org/details/<identifier>[/] or "
                   "https://archive.org/download/<identifier>/<path>")


def details(identifier):
    return f"https://archive.org/details/{identifier}"


def metadata_path(identifier):
    return f"/download/{identifier}/{identifier}_files.xml"


def metadata_address(identifier):
    return "https://archive.org" + metadata_path(identifier)


def files_xml(records):
    """A _files.xml document from (name, size) pairs; a size of None leaves the element out.
    Each record also gets the children the service writes, which the program must pass over."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<files>\n']
    for name, size in records:
        out.append(f"  <file name={quoteattr(name)} source=\"original\">\n"
                   "    <mtime>1325376000</mtime>\n")
        if size is not None:
            out.append(f"    <size>{size}</size>\n")
        out.append(f"    <md5>{'0' * 32}</md5>\n    <format>{escape('Data')}</format>\n"
                   "  </file>\n")
    out.append("</files>\n")
    return "".join(out)


def run(fake, *args, timeout=RUN_TIMEOUT, **env):
    """Runs the binary with the fake's pinned environment (C.UTF-8, TERM=dumb, NO_COLOR=1,
    HOME inside the fake's directory) plus `env`; standard output and error are captured, so
    the program never sees a terminal."""
    return subprocess.run([BIN, *args], env=fake.env(**env), cwd=fake.workdir,
                          capture_output=True, timeout=timeout)


def stderr_lines(result):
    return result.stderr.decode().splitlines()


def verbose_lines(result):
    return [line for line in stderr_lines(result) if line.startswith("[verbose] ")]
