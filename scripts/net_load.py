#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Keeps the station's network listeners busy: the web throttle (--http) and the DCC-EX
protocol (--dccex), on loopback, within the servers' limits, until SIGTERM or --seconds.

  net_load.py --http http://127.0.0.1:PORT/ --token-file FILE --dccex 127.0.0.1:PORT
              [--locos 90-99] [--summary FILE] [counts and rates below]

Workers (each a thread with its own connection, reconnecting when the server closes it):
  --fetchers N     fetch the login page and its assets, post the token to /login, fetch
                   the throttle page with the cookie and its assets; a round every 0.2 s
  --pages N        throttle pages: log in, open the WebSocket /ws (cookie and Origin as a
                   browser sends them), read every push, answer pings, and send
                   locomotive messages at --page-rate a second (the server allows 40)
  --http-idle N    connections that send nothing (the server closes them after 30 s)
  --http-slow N    requests sent a byte at a time, each whole within 3 s (the server
                   allows 5 s from the first byte), one after the other
  --dccex-fast N   DCC-EX clients sending --dccex-rate commands a second (the server
                   closes a client at more than 200 within a second): queries (<s>, <#>,
                   <JR>, <t CAB>) and, --dccex-write-rate a second, speeds and functions
                   of the load's locomotives; at most --dccex-outstanding commands
                   unanswered, so that a server held up for a while never receives a
                   burst over its limit
The writes are few by default (one a second in all): the station takes one mailbox per
poll, and in the standard cycle one pending at every poll (a writer more often than once
a stream) would keep the stored stream off the line.
  --dccex-idle N   DCC-EX clients that only read what the server sends
  --dccex-slow N   DCC-EX clients sending "<s>" a byte every 0.2 s
Only the locomotives of --locos are driven, and never the emergency stop or the reset.
With --control, the lines "hold" and "go" on standard input hold the commands that
write command files (queries go on) and let them go again, in the order given: the soak
holds them around its emergency stops. At the end (SIGTERM, or after --seconds) the
counts go to --summary as JSON and to standard output as one line.
Python 3 standard library only.
"""
import argparse
import base64
import http.client
import json
import os
import random
import signal
import socket
import sys
import threading
import time
import urllib.parse

CONNECT_TIMEOUT_S = 5.0
RECONNECT_PAUSE_S = 0.5
ANSWER_WAIT_S = 5.0  # longer than any hold-up the soak makes (the window stalled 2 s)
# The first letter of the server's answer to each command a fast client sends: <T ...>
# to <t 1 CAB SPEED DIR>, <# 99>, <jR>, <iDCC-EX ...> (after <p1>) to <s>, <X>.
ANSWERS = (b"T", b"#", b"j", b"i", b"X")


def close(sock):
    """Shuts the socket down first: that wakes a thread blocked reading it."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


class Outstanding:
    """Commands sent and not yet answered, at most `most`."""

    def __init__(self, most):
        self.most, self.count = most, 0
        self.cond = threading.Condition()

    def take(self, stop, timeout):
        """Waits for a free place; False when none came within `timeout` (the count then
        starts again: an answer that never comes must not stop the client for good)."""
        end = time.monotonic() + timeout
        with self.cond:
            while self.count >= self.most and not stop.is_set():
                left = end - time.monotonic()
                if left <= 0:
                    self.count = 1
                    return False
                self.cond.wait(min(left, 0.2))
            self.count += 1
            return True

    def give(self):
        with self.cond:
            self.count = max(0, self.count - 1)
            self.cond.notify()


class Counts:
    """Counts shared by the workers, by name."""

    def __init__(self):
        self.lock = threading.Lock()
        self.values = {}

    def add(self, name, n=1):
        with self.lock:
            self.values[name] = self.values.get(name, 0) + n

    def snapshot(self):
        with self.lock:
            return dict(sorted(self.values.items()))


class Load:
    def __init__(self, args):
        self.args = args
        url = urllib.parse.urlsplit(args.http) if args.http else None
        self.http_host = url.hostname if url else None
        self.http_port = url.port if url else None
        self.host_field = "%s:%d" % (self.http_host, self.http_port) if url else None
        if args.dccex:
            host, _, port = args.dccex.rpartition(":")
            self.dccex = (host, int(port))
        else:
            self.dccex = None
        self.token = open(args.token_file).read().strip() if args.token_file else None
        first, _, last = args.locos.partition("-")
        self.locos = list(range(int(first), int(last or first) + 1))
        self.stop = threading.Event()
        self.writes_allowed = threading.Event()
        self.writes_allowed.set()
        self.counts = Counts()

    # --- shared pieces ---
    def wait(self, seconds):
        """Sleeps unless the load is ending; True when it is."""
        return self.stop.wait(seconds)

    def connect(self, address):
        sock = socket.create_connection(address, timeout=CONNECT_TIMEOUT_S)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock

    def forever(self, name, body):
        """Runs body() again after each lost connection, until the end."""
        while not self.stop.is_set():
            try:
                body()
            except (OSError, http.client.HTTPException, ConnectionError, ValueError) as e:
                if self.stop.is_set():
                    break
                self.counts.add("%s: %s" % (name, type(e).__name__))
            self.wait(RECONNECT_PAUSE_S)

    def login(self, conn):
        """Posts the token; returns the session cookie ("name=value")."""
        conn.request("POST", "/login", body="token=" + self.token,
                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        answer = conn.getresponse()
        answer.read()
        self.counts.add("http %d" % answer.status)
        cookie = answer.getheader("Set-Cookie")
        if answer.status != 303 or not cookie:
            raise ValueError("login refused: %d" % answer.status)
        return cookie.split(";", 1)[0]

    def http_connection(self):
        return http.client.HTTPConnection(self.http_host, self.http_port, timeout=10)

    # --- the web throttle ---
    def fetcher(self):
        conn = self.http_connection()
        try:
            while not self.stop.is_set():
                cookie = None
                for step in ("/", "/login", "/login.js", "/style.css", "/favicon.svg", "login",
                             "/", "/app.js", "/style.css"):
                    if step == "login":
                        cookie = self.login(conn)
                        continue
                    conn.request("GET", step, headers={"Cookie": cookie} if cookie else {})
                    answer = conn.getresponse()
                    answer.read()
                    self.counts.add("http %d" % answer.status)
                if self.wait(0.2):
                    break
        finally:
            conn.close()

    def page(self, number):
        conn = self.http_connection()
        try:
            cookie = self.login(conn)
        finally:
            conn.close()
        sock = self.connect((self.http_host, self.http_port))
        try:
            key = base64.b64encode(os.urandom(16)).decode()
            sock.sendall(("GET /ws HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://%s\r\n"
                          "Cookie: %s\r\n\r\n" % (self.host_field, key, self.host_field, cookie)).encode())
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = sock.recv(4096)
                if not chunk:
                    raise ConnectionError("closed during the upgrade")
                head += chunk
            head, rest = head.split(b"\r\n\r\n", 1)
            if not head.startswith(b"HTTP/1.1 101"):
                raise ValueError("upgrade refused: " + head.split(b"\r\n", 1)[0].decode("latin-1"))
            self.counts.add("ws opened")
            sock.settimeout(60)  # pushes come four times a second, pings every 15 s
            socket_lock = threading.Lock()
            reader = threading.Thread(target=self.page_reader, args=(sock, rest, socket_lock), daemon=True)
            reader.start()
            rng = random.Random(number)
            period = 1.0 / self.args.page_rate if self.args.page_rate > 0 else None
            while reader.is_alive() and not self.stop.is_set():
                if period is None or not self.writes_allowed.is_set():
                    self.wait(0.1)
                    continue
                loco = rng.choice(self.locos)
                kind = rng.random()
                if kind < 0.5:
                    message = {"op": "loco", "number": loco, "speed": rng.randrange(0, 16)}
                elif kind < 0.7:
                    message = {"op": "loco", "number": loco, "direction": rng.choice(["forward", "reverse"])}
                else:
                    message = {"op": "loco", "number": loco, "function": rng.randrange(0, 9),
                               "on": rng.random() < 0.5}
                with socket_lock:
                    send_frame(sock, 0x1, json.dumps(message).encode())
                self.counts.add("ws sent")
                self.wait(period)
            if reader.is_alive():
                with socket_lock:
                    send_frame(sock, 0x8, b"\x03\xe8")
        finally:
            close(sock)

    def page_reader(self, sock, pending, socket_lock):
        buffer = bytearray(pending)
        try:
            while True:
                frame = take_frame(buffer)
                if frame is None:
                    chunk = sock.recv(65536)
                    if not chunk:
                        if not self.stop.is_set():
                            self.counts.add("ws closed by the server")
                        return
                    buffer += chunk
                    continue
                opcode, payload = frame
                if opcode == 0x9:  # ping: the page answers, or it is dropped after 45 s
                    with socket_lock:
                        send_frame(sock, 0xA, payload)
                    self.counts.add("ws pings answered")
                elif opcode == 0x8:
                    if not self.stop.is_set():
                        self.counts.add("ws closed by the server")
                    return
                elif opcode in (0x1, 0x0):
                    kind = "other"
                    try:
                        kind = json.loads(payload).get("type", "other")
                    except ValueError:
                        pass
                    self.counts.add("ws received " + kind)
        except OSError:
            if not self.stop.is_set():
                self.counts.add("ws reader: connection lost")

    def http_idle(self):
        sock = self.connect((self.http_host, self.http_port))
        try:
            sock.settimeout(None)
            self.counts.add("http idle opened")
            while not self.stop.is_set():
                sock.settimeout(0.5)
                try:
                    if not sock.recv(4096):
                        self.counts.add("http idle closed by the server")
                        return
                except socket.timeout:
                    pass
        finally:
            close(sock)

    def http_slow(self):
        sock = self.connect((self.http_host, self.http_port))
        try:
            request = ("GET /style.css HTTP/1.1\r\nHost: %s\r\n\r\n" % self.host_field).encode()
            gap = 3.0 / len(request)  # whole within 3 s of its first byte (the limit is 5 s)
            while not self.stop.is_set():
                for k in range(len(request)):
                    sock.sendall(request[k:k + 1])
                    if self.wait(gap):
                        return
                sock.settimeout(10)
                answer = http.client.HTTPResponse(sock)
                answer.begin()
                answer.read()
                self.counts.add("http slow %d" % answer.status)
        finally:
            close(sock)

    # --- the DCC-EX protocol ---
    def dccex_fast(self, number):
        sock = self.connect(self.dccex)
        sock.settimeout(None)
        window = Outstanding(self.args.dccex_outstanding)
        reader = threading.Thread(target=self.dccex_reader, args=(sock, window, "dccex fast"), daemon=True)
        reader.start()
        rng = random.Random(1000 + number)
        sent = []  # times of the last commands: at most `rate` within any second
        rate = self.args.dccex_rate
        next_at = time.monotonic()
        write_every = 1.0 / self.args.dccex_write_rate if self.args.dccex_write_rate > 0 else None
        next_write = next_at + rng.uniform(0, write_every or 0)
        try:
            while reader.is_alive() and not self.stop.is_set():
                now = time.monotonic()
                if len(sent) >= rate and now - sent[-rate] < 1.0:
                    self.wait(1.0 - (now - sent[-rate]))
                    continue
                if not window.take(self.stop, ANSWER_WAIT_S):
                    self.counts.add("dccex answers missing")  # given up on: go on
                loco = rng.choice(self.locos)
                if write_every is not None and time.monotonic() >= next_write and self.writes_allowed.is_set():
                    next_write = max(next_write + write_every, time.monotonic() - write_every)
                    if rng.random() < 0.6:
                        # <t REG CAB SPEED DIR> is answered at once with <T REG SPEED DIR>
                        command = "<t 1 %d %d %d>" % (loco, rng.randrange(0, 127), rng.randrange(2))
                    else:
                        # a function change has no answer of its own: <#> answers the pair
                        command = "<F %d %d %d><#>" % (loco, rng.randrange(0, 9), rng.randrange(2))
                    self.counts.add("dccex writes sent")
                else:
                    # <t CAB> is answered with <l ...>, which every client also gets for
                    # each change: <#> answers it unmistakably
                    command = rng.choice(["<s>", "<#>", "<JR>", "<t %d><#>" % loco])
                    self.counts.add("dccex queries sent")
                sock.sendall(command.encode())
                now = time.monotonic()
                sent.extend([now] * command.count("<"))
                del sent[:-rate]
                # An even pace: the next command when its turn comes, not a pause after each.
                next_at = max(next_at + command.count("<") / rate, now - 0.1)
                self.wait(next_at - now)
        finally:
            close(sock)
            reader.join(timeout=2)

    def dccex_reader(self, sock, window, name):
        """Reads the server's lines; each answer to one of this client's commands (not
        the broadcasts <l ...>, <p0>, <p1>) frees a place in `window`."""
        buffer = b""
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    if not self.stop.is_set():
                        self.counts.add("%s closed by the server" % name)
                    return
                buffer += chunk
                while b">" in buffer:
                    reply, buffer = buffer.split(b">", 1)
                    reply = reply[reply.rfind(b"<") + 1:]
                    self.counts.add("dccex replies")
                    if reply[:1] in ANSWERS:
                        window.give()
        except OSError:
            if not self.stop.is_set():
                self.counts.add("%s: connection lost" % name)

    def dccex_idle(self):
        sock = self.connect(self.dccex)
        sock.settimeout(None)
        try:
            self.counts.add("dccex idle opened")
            self.dccex_reader_until_stop(sock, "dccex idle")
        finally:
            close(sock)

    def dccex_reader_until_stop(self, sock, name):
        while not self.stop.is_set():
            sock.settimeout(0.5)
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                self.counts.add("%s closed by the server" % name)
                return
            self.counts.add("%s bytes" % name, len(chunk))

    def dccex_slow(self):
        sock = self.connect(self.dccex)
        try:
            sock.settimeout(0.01)
            while not self.stop.is_set():
                for byte in b"<s>":
                    sock.sendall(bytes([byte]))
                    if self.wait(0.2):
                        return
                    try:
                        if sock.recv(65536) == b"":
                            self.counts.add("dccex slow closed by the server")
                            return
                    except socket.timeout:
                        pass
                self.counts.add("dccex slow commands")
        finally:
            close(sock)

    def control(self):
        """Reads "hold" and "go" lines from standard input until it ends."""
        for line in sys.stdin:
            if line.strip() == "hold":
                self.writes_allowed.clear()
            elif line.strip() == "go":
                self.writes_allowed.set()
            self.counts.add("control: " + line.strip())

    def run(self):
        a = self.args
        if a.control:
            threading.Thread(target=self.control, daemon=True).start()
        workers = []
        if self.http_host:
            workers += [("fetcher", self.fetcher)] * a.fetchers
            workers += [("page", lambda k=k: self.page(k)) for k in range(a.pages)]
            workers += [("http idle", self.http_idle)] * a.http_idle
            workers += [("http slow", self.http_slow)] * a.http_slow
        if self.dccex:
            workers += [("dccex fast", lambda k=k: self.dccex_fast(k)) for k in range(a.dccex_fast)]
            workers += [("dccex idle", self.dccex_idle)] * a.dccex_idle
            workers += [("dccex slow", self.dccex_slow)] * a.dccex_slow
        threads = [threading.Thread(target=self.forever, args=(name, body), daemon=True) for name, body in workers]
        started = time.monotonic()
        for t in threads:
            t.start()
        end = started + a.seconds if a.seconds else None
        while not self.stop.is_set():
            if end is not None and time.monotonic() >= end:
                break
            self.stop.wait(0.2)
        self.stop.set()
        for t in threads:
            t.join(timeout=5)
        summary = {"seconds": round(time.monotonic() - started, 1), "workers": len(workers),
                   "counts": self.counts.snapshot()}
        if a.summary:
            with open(a.summary, "w") as f:
                json.dump(summary, f)
        print("net_load: " + json.dumps(summary), flush=True)


def send_frame(sock, opcode, payload):
    """One masked frame, as a client must send (RFC 6455)."""
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
    mask = os.urandom(4)
    sock.sendall(head + mask + bytes(b ^ mask[k % 4] for k, b in enumerate(payload)))


def take_frame(buffer):
    """The first whole (unmasked, server) frame out of `buffer`: (opcode, payload), or None."""
    if len(buffer) < 2:
        return None
    n, at = buffer[1] & 0x7F, 2
    if n == 126:
        if len(buffer) < 4:
            return None
        n, at = int.from_bytes(buffer[2:4], "big"), 4
    elif n == 127:
        if len(buffer) < 10:
            return None
        n, at = int.from_bytes(buffer[2:10], "big"), 10
    if buffer[1] & 0x80:
        at += 4  # a server never masks; tolerated all the same
    if len(buffer) < at + n:
        return None
    opcode, payload = buffer[0] & 0x0F, bytes(buffer[at:at + n])
    del buffer[:at + n]
    return opcode, payload


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--http", help="the web throttle's address, http://127.0.0.1:PORT/")
    p.add_argument("--token-file")
    p.add_argument("--dccex", help="the DCC-EX listener, 127.0.0.1:PORT")
    p.add_argument("--locos", default="90-99", help="the locomotives driven, FIRST-LAST")
    p.add_argument("--seconds", type=float, default=0, help="how long; 0: until SIGTERM")
    p.add_argument("--summary", help="where the counts go (JSON)")
    p.add_argument("--control", action="store_true", help='read "hold" and "go" lines from standard input')
    p.add_argument("--fetchers", type=int, default=1)
    p.add_argument("--pages", type=int, default=2)
    p.add_argument("--page-rate", type=float, default=0.25, help="locomotive messages a second per page")
    p.add_argument("--http-idle", type=int, default=2)
    p.add_argument("--http-slow", type=int, default=2)
    p.add_argument("--dccex-fast", type=int, default=2)
    p.add_argument("--dccex-rate", type=int, default=180, help="commands a second per fast client (limit 200)")
    p.add_argument("--dccex-write-rate", type=float, default=0.25,
                   help="commands a second per fast client that write command files (the rest are queries)")
    p.add_argument("--dccex-outstanding", type=int, default=8)
    p.add_argument("--dccex-idle", type=int, default=2)
    p.add_argument("--dccex-slow", type=int, default=1)
    args = p.parse_args()
    for host in filter(None, [urllib.parse.urlsplit(args.http).hostname if args.http else None,
                              args.dccex.rpartition(":")[0] if args.dccex else None]):
        if host not in ("127.0.0.1", "localhost", "[::1]", "::1"):
            sys.exit("net_load: loopback addresses only, not %s" % host)
    if args.dccex_rate > 195:
        sys.exit("net_load: --dccex-rate above 195 risks the server's limit of 200 a second")
    if args.http and not args.token_file:
        sys.exit("net_load: --http needs --token-file")
    load = Load(args)
    signal.signal(signal.SIGTERM, lambda *_: load.stop.set())
    signal.signal(signal.SIGINT, lambda *_: load.stop.set())
    # A caller may start it with SIGTERM blocked, so that an early one waits for the
    # handler and the counts still go out (scripts/soak.py does).
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM})
    load.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
