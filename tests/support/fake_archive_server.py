#!/usr/bin/env python3
"""The fake archive service: a loopback proxy that plays archive.org for end-to-end tests.

Started by fakearchive.FakeArchive (see there for the scenario format); run by hand with
`fake_archive_server.py CONFIG.json`. One port speaks three proxy protocols, told apart by the
first byte a client sends: HTTP CONNECT, SOCKS5 and SOCKS4a. With "proxy_tls" in the config a
second port speaks the same behind TLS (an https:// proxy), with the certificate and key given
there. A tunnel is granted only to
archive.org, its subdomains and the config's extra hosts, on port 443; inside it the service
terminates TLS with a certificate from the test CA and answers HTTP/1.1 requests from the
scenario. Every connection, handshake and request is logged as one JSON line.

Safety: binds to 127.0.0.1 only, every loop is bounded, and the process exits by itself once
its deadline has passed.
"""

import asyncio
import base64
import hashlib
import http
import ipaddress
import json
import os
import socket
import ssl
import struct
import sys
import time

SERVICE_HOST = "archive.org"
MAX_HEAD_BYTES = 64 * 1024
MAX_REQUESTS_PER_CONNECTION = 10000
WRITE_PIECE = 64 * 1024

# Generated bodies repeat with a prime period, so that a transfer resumed at a wrong offset
# (programs err by powers of two) shows up as a digest mismatch.
PATTERN_PERIOD = 65521


def pattern_block(seed):
    out = bytearray()
    i = 0
    while len(out) < PATTERN_PERIOD:
        out += hashlib.sha256(f"{seed}:{i}".encode()).digest()
        i += 1
    return bytes(out[:PATTERN_PERIOD])


_blocks = {}


def generated_pieces(seed, start, end, piece=WRITE_PIECE):
    """Yields the bytes [start, end) of the generated body with this seed, in pieces."""
    block = _blocks.get(seed)
    if block is None:
        block = _blocks[seed] = pattern_block(seed) * 2
    view = memoryview(block)
    pos = start
    while pos < end:
        off = pos % PATTERN_PERIOD
        n = min(piece, end - pos, PATTERN_PERIOD)
        yield view[off:off + n]
        pos += n


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")
        self.t0 = time.monotonic()

    def write(self, event, **fields):
        fields = {"event": event, "time": round(time.monotonic() - self.t0, 6), **fields}
        self.file.write(json.dumps(fields) + "\n")
        self.file.flush()


class Scenario:
    """Per-route step sequences; each request takes the next step, the last one repeats."""

    def __init__(self, data):
        self.routes = data.get("routes", {})
        self.default = data.get("default", {"status": 404, "body": "no such route\n"})
        self.used = {}

    def next_step(self, host, target):
        path = target.split("?", 1)[0]
        for key in (host + target, target, host + path, path):
            steps = self.routes.get(key)
            if steps is None:
                continue
            if isinstance(steps, dict):
                steps = [steps]
            i = self.used.get(key, 0)
            self.used[key] = i + 1
            return steps[min(i, len(steps) - 1)], key
        return self.default, None


def host_allowed(host, extra_hosts):
    host = host.lower()
    return host == SERVICE_HOST or host.endswith("." + SERVICE_HOST) or host in extra_hosts


class Service:
    def __init__(self, config):
        self.config = config
        self.log = Log(config["log"])
        self.scenario = Scenario(config.get("scenario", {}))
        self.extra_hosts = {h.lower() for h in config.get("hosts", [])}
        self.proxy_auth = config.get("proxy_auth")
        self.deadline = time.monotonic() + float(config.get("deadline", 120))
        self.next_conn = 0
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(config["cert"], config["key"])
        # Offer h2 first: a client that asks for HTTP/1.1 only must still end up with it.
        self.tls.set_alpn_protocols(["h2", "http/1.1"])
        self.sni = {}
        self.tls.sni_callback = lambda obj, name, ctx: self.sni.__setitem__(id(obj), name)
        self.proxy_tls = None
        if config.get("proxy_tls"):
            self.proxy_tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.proxy_tls.load_cert_chain(config["proxy_tls"]["cert"],
                                           config["proxy_tls"]["key"])
            self.proxy_tls.sni_callback = self.tls.sni_callback

    def remaining(self):
        return max(0.0, self.deadline - time.monotonic())

    # --- Proxy front ends -------------------------------------------------------------------

    async def handle_tls(self, reader, writer):
        await self.handle(reader, writer, proxy_tls=True)

    async def handle(self, reader, writer, proxy_tls=False):
        self.next_conn += 1
        conn = self.next_conn
        try:
            if proxy_tls:
                # The listener did the handshake itself: upgrading after the accept would lose
                # a ClientHello that arrived before this task first ran.
                obj = writer.get_extra_info("ssl_object")
                self.log.write("proxy_tls", conn=conn, sni=self.sni.pop(id(obj), None),
                               version=obj.version())
            first = await asyncio.wait_for(reader.readexactly(1), self.remaining())
            if first == b"\x05":
                target = await self.socks5(conn, reader, writer)
            elif first == b"\x04":
                target = await self.socks4a(conn, reader, writer)
            else:
                target = await self.http_connect(conn, first, reader, writer)
            if target:
                await self.tunnel(conn, target, reader, writer, proxy_tls)
        except (asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError, OSError,
                ssl.SSLError) as e:
            self.log.write("closed", conn=conn, reason=type(e).__name__)
        finally:
            writer.close()

    def grant(self, conn, via, host, port, **extra):
        allowed = host_allowed(host, self.extra_hosts) and port == 443
        self.log.write("connect", conn=conn, via=via, host=host, port=port, allowed=allowed,
                       **extra)
        return allowed

    async def http_connect(self, conn, first, reader, writer):
        head = first + await reader.readuntil(b"\r\n\r\n")
        if len(head) > MAX_HEAD_BYTES:
            return None
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split()
        headers = parse_fields(lines[1:])
        if len(parts) != 3 or parts[0] != "CONNECT":
            writer.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")
            self.log.write("connect", conn=conn, via="http", method=parts[0] if parts else "",
                           allowed=False)
            return None
        host, _, port = parts[1].rpartition(":")
        host = host.strip("[]")
        auth = field(headers, "proxy-authorization")
        if self.proxy_auth is not None:
            expected = "Basic " + base64.b64encode(self.proxy_auth.encode()).decode()
            if auth != expected:
                self.log.write("connect", conn=conn, via="http", host=host, allowed=False,
                               proxy_authorization=auth, status=407)
                writer.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"fake\"\r\n"
                             b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return None
        ok = self.grant(conn, "http", host, int(port) if port.isdigit() else 0,
                        proxy_authorization=auth, user_agent=field(headers, "user-agent"))
        if not ok:
            writer.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")
            return None
        writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        await writer.drain()
        return host

    async def socks5(self, conn, reader, writer):
        (n,) = await reader.readexactly(1)
        methods = await reader.readexactly(n)
        if 0 not in methods:
            writer.write(b"\x05\xff")
            return None
        writer.write(b"\x05\x00")
        _, cmd, _, atyp = await reader.readexactly(4)
        if atyp == 1:
            host = socket.inet_ntop(socket.AF_INET, await reader.readexactly(4))
        elif atyp == 3:
            (size,) = await reader.readexactly(1)
            host = (await reader.readexactly(size)).decode("latin-1")
        elif atyp == 4:
            host = socket.inet_ntop(socket.AF_INET6, await reader.readexactly(16))
        else:
            return None
        (port,) = struct.unpack("!H", await reader.readexactly(2))
        kind = "name" if atyp == 3 else "address"
        if cmd != 1 or not self.grant(conn, "socks5", host, port, target_kind=kind):
            writer.write(b"\x05\x02\x00\x01" + bytes(6))  # connection not allowed by ruleset
            return None
        writer.write(b"\x05\x00\x00\x01" + bytes(6))
        await writer.drain()
        return host

    async def socks4a(self, conn, reader, writer):
        cmd, = await reader.readexactly(1)
        port, ip = struct.unpack("!H4s", await reader.readexactly(6))
        await read_cstring(reader)  # user id
        if ip[:3] == b"\0\0\0" and ip[3] != 0:
            host, kind = (await read_cstring(reader)).decode("latin-1"), "name"
        else:
            host, kind = socket.inet_ntop(socket.AF_INET, ip), "address"
        if cmd != 1 or not self.grant(conn, "socks4a", host, port, target_kind=kind):
            writer.write(b"\x00\x5b" + bytes(6))
            return None
        writer.write(b"\x00\x5a" + bytes(6))
        await writer.drain()
        return host

    # --- Inside the tunnel ------------------------------------------------------------------

    async def tunnel(self, conn, host, reader, writer, proxy_tls=False):
        try:
            await asyncio.wait_for(writer.start_tls(self.tls), min(30.0, self.remaining()))
        except (ssl.SSLError, ConnectionError, OSError, asyncio.TimeoutError) as e:
            self.log.write("tls_failed", conn=conn, host=host, error=str(e))
            return
        obj = writer.get_extra_info("ssl_object")
        sni = self.sni.pop(id(obj), None)
        alpn = obj.selected_alpn_protocol()
        self.log.write("tls", conn=conn, host=host, sni=sni, alpn=alpn, in_tls=proxy_tls)
        if alpn not in (None, "http/1.1"):
            return  # h2 is offered only to see that clients decline it
        for index in range(1, MAX_REQUESTS_PER_CONNECTION + 1):
            try:
                head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), self.remaining())
            except asyncio.IncompleteReadError as e:
                self.log.write("closed", conn=conn, reason="client", pending=len(e.partial))
                return
            except asyncio.LimitOverrunError:
                return
            if not await self.answer(conn, index, host, head, reader, writer):
                return

    async def answer(self, conn, index, host, head, reader, writer):
        """Serves one request; False when the connection must end."""
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        method, target, version = (parts + ["", "", ""])[:3]
        fields = parse_fields(lines[1:])
        step, route = self.scenario.next_step(host, target)
        self.log.write(
            "request", conn=conn, index=index, host=host,
            host_header=field(fields, "host"), method=method, target=target, version=version,
            route=route, range=field(fields, "range"), cookie=field(fields, "cookie"),
            user_agent=field(fields, "user-agent"), accept=field(fields, "accept"),
            accept_encoding=field(fields, "accept-encoding"),
            headers=[[k, v] for k, v in fields])
        reply = Reply(step, field(fields, "range"), index)
        self.log.write("response", conn=conn, index=index, status=reply.status)
        return await reply.send(self, conn, reader, writer)


class Reply:
    """One scripted answer. Step keys (all optional):
    status, reason, headers ({name: value} or [[name, value], ...]), body (text), body_b64,
    body_size + body_seed (generated bytes), ranges (honour Range; default: for a 200),
    content_length (promise this many bytes instead), chunked, truncate_after (send this many
    body bytes, then close), stall_before_head, stall_after (send this many body bytes, then
    hold the connection open without a word), delay_before_head (seconds), rate (body bytes
    per second), close (close after the answer), log_sent (log the body bytes sent so far at
    most this often, in seconds, and at the end), pause_until (a path, relative to the log's
    folder: once the head and at least pause_after body bytes (default 0) are sent, send
    nothing more until it exists)."""

    def __init__(self, step, range_header, index=None):
        self.step = step
        self.index = index
        self.status = int(step.get("status", 200))
        self.headers = list(step.get("headers", {}).items()) if isinstance(
            step.get("headers"), dict) else [tuple(h) for h in step.get("headers", [])]
        if "body_size" in step:
            size, seed = int(step["body_size"]), step.get("body_seed", 0)
            self.pieces = lambda a, b: generated_pieces(seed, a, b)
        else:
            data = base64.b64decode(step["body_b64"]) if "body_b64" in step else \
                step.get("body", "").encode()
            size = len(data)
            self.pieces = lambda a, b: (memoryview(data)[i:min(b, i + WRITE_PIECE)]
                                        for i in range(a, b, WRITE_PIECE))
        self.start, self.end = 0, size
        if range_header and step.get("ranges", self.status == 200):
            self.apply_range(range_header.strip(), size)

    def apply_range(self, value, size):
        if not value.startswith("bytes=") or "," in value:
            return
        first, _, last = value[6:].partition("-")
        try:
            if first == "":
                start, end = max(0, size - int(last)), size
            else:
                start = int(first)
                end = min(size, int(last) + 1) if last else size
        except ValueError:
            return
        if start >= size or start >= end:
            self.status = 416
            self.headers.append(("Content-Range", f"bytes */{size}"))
            self.start = self.end = 0
            return
        self.status = 206
        self.headers.append(("Content-Range", f"bytes {start}-{end - 1}/{size}"))
        self.start, self.end = start, end

    async def send(self, service, conn, reader, writer):
        step = self.step
        if step.get("delay_before_head"):
            await asyncio.sleep(min(float(step["delay_before_head"]), service.remaining()))
        if step.get("stall_before_head"):
            await hold(service, conn, reader)
            return False
        try:
            reason = step.get("reason", http.HTTPStatus(self.status).phrase)
        except ValueError:
            reason = "Unknown"
        chunked = bool(step.get("chunked"))
        close = bool(step.get("close")) or "truncate_after" in step
        head = [f"HTTP/1.1 {self.status} {reason}"]
        head += [f"{k}: {v}" for k, v in self.headers]
        if chunked:
            head.append("Transfer-Encoding: chunked")
        elif self.status not in (204, 304) and not (100 <= self.status < 200):
            head.append(f"Content-Length: {step.get('content_length', self.end - self.start)}")
        if close:
            head.append("Connection: close")
        writer.write(("\r\n".join(head) + "\r\n\r\n").encode("utf-8"))
        await writer.drain()

        limit = self.end
        if "truncate_after" in step:
            limit = min(limit, self.start + int(step["truncate_after"]))
        stall = step.get("stall_after")
        if stall is not None:
            limit = min(limit, self.start + int(stall))
        rate = float(step.get("rate", 0))
        piece = max(1, int(rate / 10)) if rate else WRITE_PIECE
        sent = 0
        every = float(step.get("log_sent", 0))
        logged = time.monotonic()
        pause, pause_after = step.get("pause_until"), int(step.get("pause_after", 0))
        for chunk in self.pieces(self.start, limit) if not rate else \
                split_pieces(self.pieces(self.start, limit), piece):
            if service.remaining() <= 0:
                return False
            if pause and sent >= pause_after:
                service.log.write("paused", conn=conn, sent=sent)
                if not await wait_for_file(service, pause):
                    return False
                pause = None
            if chunked:
                writer.write(f"{len(chunk):x}\r\n".encode())
            writer.write(chunk)
            if chunked:
                writer.write(b"\r\n")
            await writer.drain()
            sent += len(chunk)
            if every and time.monotonic() - logged >= every:
                service.log.write("sent", conn=conn, index=self.index, sent=sent)
                logged = time.monotonic()
            if rate:
                await asyncio.sleep(len(chunk) / rate)
        if every:
            service.log.write("sent", conn=conn, index=self.index, sent=sent)
        if stall is not None:
            service.log.write("stalled", conn=conn, sent=sent)
            await hold(service, conn, reader)
            return False
        if "truncate_after" in step:
            service.log.write("truncated", conn=conn, sent=sent)
            return False
        if chunked:
            writer.write(b"0\r\n\r\n")
            await writer.drain()
        return not close


def split_pieces(pieces, size):
    for p in pieces:
        for i in range(0, len(p), size):
            yield p[i:i + size]


async def hold(service, conn, reader):
    """Keeps a connection open and silent until the client goes or the deadline comes."""
    for _ in range(1_000_000):
        try:
            data = await asyncio.wait_for(reader.read(65536), service.remaining())
        except asyncio.TimeoutError:
            break
        except (ConnectionError, OSError) as e:
            service.log.write("closed", conn=conn, reason=type(e).__name__)
            break
        if not data:
            service.log.write("closed", conn=conn, reason="client")
            break


async def wait_for_file(service, path):
    """Waits until `path` (relative to the log's folder) exists; False when the deadline came
    first."""
    path = os.path.join(os.path.dirname(service.config["log"]), path)
    while not os.path.exists(path):
        if service.remaining() <= 0:
            return False
        await asyncio.sleep(min(0.02, service.remaining()))
    return True


async def read_cstring(reader, limit=255):
    out = bytearray()
    for _ in range(limit):
        b = await reader.readexactly(1)
        if b == b"\0":
            return bytes(out)
        out += b
    raise ConnectionError("string too long")


def parse_fields(lines):
    out = []
    for line in lines:
        if not line:
            continue
        name, _, value = line.partition(":")
        out.append((name.strip(), value.strip()))
    return out


def field(fields, name):
    for k, v in fields:
        if k.lower() == name:
            return v
    return None


async def main(config_path):
    with open(config_path, encoding="utf-8") as f:
        config = json.load(f)
    service = Service(config)
    server = await asyncio.start_server(service.handle, "127.0.0.1", 0, limit=MAX_HEAD_BYTES)
    port = server.sockets[0].getsockname()[1]
    assert ipaddress.ip_address(server.sockets[0].getsockname()[0]).is_loopback
    ready = config["ready"]
    servers = [server]
    info = {"port": port, "pid": os.getpid()}
    if service.proxy_tls:
        tls_server = await asyncio.start_server(service.handle_tls, "127.0.0.1", 0,
                                                limit=MAX_HEAD_BYTES, ssl=service.proxy_tls,
                                                ssl_handshake_timeout=30)
        servers.append(tls_server)
        info["tls_port"] = tls_server.sockets[0].getsockname()[1]
    with open(ready + ".tmp", "w", encoding="utf-8") as f:
        json.dump(info, f)
    os.replace(ready + ".tmp", ready)
    try:
        await asyncio.wait_for(asyncio.gather(*(s.serve_forever() for s in servers)),
                               service.remaining())
    except asyncio.TimeoutError:
        service.log.write("deadline")
    finally:
        for s in servers:
            s.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
