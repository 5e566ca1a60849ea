"""Helpers of the download end-to-end tests: items built from byte strings, their metadata and
routes, and the file requests the fake service saw.

Not a test module itself (its name does not start with test_)."""

import hashlib
import signal
import subprocess
import time
from xml.sax.saxutils import quoteattr

from larkfetch_run import BIN, metadata_path, run  # noqa: F401  (re-exported)


def body(size, seed=0):
    """size deterministic bytes, different for every seed."""
    block = hashlib.sha256(f"{seed}".encode()).digest()
    return (block * (size // len(block) + 1))[:size]


def md5(data):
    return hashlib.md5(data).hexdigest()


def item_xml(records):
    """records: dicts with name and optional size, md5, private, summation."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<files>\n']
    for r in records:
        out.append(f"  <file name={quoteattr(r['name'])} source=\"original\">\n")
        if r.get("size") is not None:
            out.append(f"    <size>{r['size']}</size>\n")
        if r.get("md5") is not None:
            out.append(f"    <md5>{r['md5']}</md5>\n")
        if r.get("private"):
            out.append("    <private>true</private>\n")
        out.append("  </file>\n")
    out.append("</files>\n")
    return "".join(out)


def file_path(identifier, name):
    return f"/download/{identifier}/{name}"


def scenario(identifier, files, steps=None, with_md5=True):
    """files: {name: bytes}. Every file is served with ranges unless `steps` gives its own
    steps (a step or a list). The metadata gives size and (with_md5) digest of each file."""
    import base64
    steps = steps or {}
    records, routes = [], {}
    for name, data in files.items():
        records.append({"name": name, "size": len(data), "md5": md5(data) if with_md5 else None})
        served = {"body_b64": base64.b64encode(data).decode()}
        given = steps.get(name)
        if given is None:
            routes[file_path(identifier, name)] = served
        else:
            given = given if isinstance(given, list) else [given]
            routes[file_path(identifier, name)] = [
                {**served, **s} if "body" not in s and "body_b64" not in s else s for s in given]
    routes[metadata_path(identifier)] = {"body": item_xml(records)}
    return {"routes": routes}


def file_requests(fake, identifier):
    meta = metadata_path(identifier)
    return [r for r in fake.requests() if r["target"] != meta]


def start(fake, *args, **env):
    """Starts the binary without waiting; output goes to files in the fake's directory."""
    out = open(fake.workdir / "stdout.txt", "wb")
    err = open(fake.workdir / "stderr.txt", "wb")
    proc = subprocess.Popen([BIN, *args], env=fake.env(**env), cwd=fake.workdir, stdout=out,
                            stderr=err, stdin=subprocess.DEVNULL)
    out.close()
    err.close()
    return proc


def wait_for_size(path, size, timeout=60.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if path.exists() and path.stat().st_size >= size:
            return
        time.sleep(0.02)
    raise AssertionError(f"{path} did not reach {size} bytes in {timeout} s")


def stop(proc, sig, timeout=60):
    proc.send_signal(sig)
    return proc.wait(timeout=timeout)


SIGINT, SIGTERM, SIGKILL = signal.SIGINT, signal.SIGTERM, signal.SIGKILL
