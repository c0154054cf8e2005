#!/usr/bin/env python3
"""Attacks the station's two listeners on loopback, as one person on the network would,
while the owner keeps using them; then checks the station's memory and its line.

usage: scripts/attack.py STATION [--minutes M] [--attacks NAME,...] [--keep DIR]
                         [--station-args=OPTIONS]

STATION is a dccstation program. It runs on the simulated line (--port sim, with
--capture and --monitor) with --http, --dccex and --extended on 127.0.0.1, in a scratch
working directory seeded by scripts/seed_workdir.sh (locomotives 7 and 12);
--station-args=OPTIONS adds options, e.g. --station-args=--quick-cycle. Every
attacker uses its own loopback address (127.0.0.2 and up are loopback too), so that the
owner, 127.0.0.1, is another peer; every attack is bounded in connections and rate.

Attacks (--attacks, default all but resets):
  pipeline   4 keep-alive connections pipelining GET /login without ever reading
  idle-http  16 idle connections to the web throttle, reopened when closed
  guess      a wrong token every 0.5 s
  foreign    a login form posted by a foreign page (Origin: http://evil.example) every
             second, from the owner's own address
  idle-dccex 16 idle connections to the DCC-EX listener, reopened when closed
  flood      8 DCC-EX clients sending turnout orders and new locomotives, 150 commands
             a second each (below the protocol's 200), taking their replies
  resets     "<0><1>" 99 times in one send, every 30 s (stops the signal: the line is
             closed in between, which the line check allows for)

The owner meanwhile: GET /login and a login with the right token from its own page every
2 s (each must be answered within 5 s), one DCC-EX connection asking "<s>" every 2 s
(answered within 5 s), and a speed for locomotive 7 every 10 s, timed until the monitor
shows it on the line.

Checks (exit status 1 when one fails): the owner always served; the station's resident
memory no more than --rss-growth MiB above its level after the first minute; no idle
line between two bytes while the signal runs (the capture's byte times); no bit error
(the monitor). Figures go to standard output.
"""
import argparse
import os
import random
import re
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ALL_ATTACKS = ["pipeline", "idle-http", "guess", "foreign", "idle-dccex", "flood", "resets"]
DEFAULT_ATTACKS = [a for a in ALL_ATTACKS if a != "resets"]
BYTE_US = 10 * 1e6 / 19200  # one 8N1 frame at 19200 baud


class Run:
    """What the threads share: the deadline, the ports, the counters."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.deadline = 0.0
        self.http_port = 0
        self.dccex_port = 0
        self.token = ""
        self.lock = threading.Lock()
        self.counts = {}
        self.owner_failures = []
        self.owner_http_ms = []
        self.owner_dccex_ms = []
        self.line_ms = []

    def running(self):
        return time.monotonic() < self.deadline

    def count(self, name, n=1):
        with self.lock:
            self.counts[name] = self.counts.get(name, 0) + n

    def fail(self, what):
        with self.lock:
            self.owner_failures.append((round(time.monotonic() - self.start, 1), what))


def connect(peer, port, timeout=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((peer, 0))
    s.connect(("127.0.0.1", port))
    return s


def closed(s):
    """Whether the server has closed `s` (nothing is ever read from it otherwise)."""
    try:
        s.setblocking(False)
        data = s.recv(1, socket.MSG_PEEK)
        return data == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        s.setblocking(True)


def http_exchange(run, peer, request, timeout=5.0):
    """The status of the answer to `request` on a new connection, and its text."""
    s = connect(peer, run.http_port, timeout)
    try:
        s.sendall(request.encode())
        data = b""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        text = data.decode("latin-1")
        m = re.match(r"HTTP/1\.1 (\d{3})", text)
        return (int(m.group(1)) if m else 0), text
    finally:
        s.close()


def login(run, token, origin=None):
    body = "token=" + token
    fields = f"Host: 127.0.0.1:{run.http_port}\r\nConnection: close\r\nContent-Length: {len(body)}\r\n"
    if origin:
        fields += f"Origin: {origin}\r\n"
    return f"POST /login HTTP/1.1\r\n{fields}\r\n{body}"


# --- Attacks --------------------------------------------------------------------------


def pipeline(run):
    one = f"GET /login HTTP/1.1\r\nHost: 127.0.0.1:{run.http_port}\r\n\r\n".encode()
    burst = one * 2000
    sockets = []
    while run.running():
        while len(sockets) < 4:
            try:
                s = connect("127.0.0.2", run.http_port)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.setblocking(False)
                sockets.append(s)
                run.count("pipeline connections")
            except OSError:
                run.count("pipeline refused")
                time.sleep(0.2)
                break
        for s in list(sockets):
            try:
                s.send(burst)
                run.count("pipeline bursts")
            except BlockingIOError:
                pass  # the server reads no further: its requests wait on our side
            except OSError:
                sockets.remove(s)
                s.close()
                run.count("pipeline closed by the station")
        time.sleep(0.05)
    for s in sockets:
        s.close()


def idle(run, peer, port_of, name):
    sockets = []
    while run.running():
        for s in list(sockets):
            if closed(s):
                sockets.remove(s)
                s.close()
                run.count(name + " closed by the station")
        while len(sockets) < 16 and run.running():
            try:
                sockets.append(connect(peer, port_of()))
                run.count(name + " connections")
            except OSError:
                run.count(name + " refused")
                break
        time.sleep(0.2)
    for s in sockets:
        s.close()


def guess(run):
    while run.running():
        try:
            status, _ = http_exchange(run, "127.0.0.4", login(run, "%032x" % random.getrandbits(128)))
            run.count(f"guess answered {status}")
        except OSError:
            run.count("guess failed to connect")
        time.sleep(0.5)


def foreign(run):
    while run.running():
        try:
            status, text = http_exchange(run, "127.0.0.1", login(run, "%032x" % random.getrandbits(128),
                                                                  "http://evil.example"))
            run.count(f"foreign form answered {status}" + (" (another site)" if "another site" in text else ""))
        except OSError:
            run.count("foreign form failed to connect")
        time.sleep(1.0)


def flood_client(run, index):
    peer = f"127.0.0.{6 + index}"
    rnd = random.Random(index)
    while run.running():
        try:
            s = connect(peer, run.dccex_port)
        except OSError:
            run.count("flood refused")
            time.sleep(1)
            continue
        s.setblocking(False)
        run.count("flood connections")
        try:
            while run.running():
                t0 = time.monotonic()
                commands = []
                for _ in range(15):  # 15 commands every 0.1 s: 150 a second
                    if rnd.random() < 0.8:
                        commands.append(f"<a {rnd.randint(1, 510)} {rnd.randint(0, 3)} {rnd.randint(0, 1)}>")
                    else:
                        commands.append(f"<t {rnd.randint(100, 10239)} {rnd.randint(1, 126)} 1>")
                s.sendall("".join(commands).encode())
                run.count("flood commands", len(commands))
                try:
                    while s.recv(65536):
                        pass
                except BlockingIOError:
                    pass
                time.sleep(max(0.0, 0.1 - (time.monotonic() - t0)))
        except OSError:
            run.count("flood closed by the station")
        finally:
            s.close()


def resets(run):
    while run.running():
        try:
            s = connect("127.0.0.20", run.dccex_port)
            s.sendall(b"<0><1>" * 99)
            run.count("reset bursts")
            time.sleep(1)
            s.close()
        except OSError:
            run.count("resets failed")
        time.sleep(29)


# --- The owner ------------------------------------------------------------------------


def owner_http(run):
    while run.running():
        t0 = time.monotonic()
        try:
            status, _ = http_exchange(run, "127.0.0.1",
                                      f"GET /login HTTP/1.1\r\nHost: 127.0.0.1:{run.http_port}\r\n"
                                      "Connection: close\r\n\r\n")
            if status != 200:
                run.fail(f"GET /login answered {status}")
            status, _ = http_exchange(run, "127.0.0.1", login(run, run.token, f"http://127.0.0.1:{run.http_port}"))
            if status != 303:
                run.fail(f"login answered {status}")
            with run.lock:
                run.owner_http_ms.append(1000 * (time.monotonic() - t0))
        except OSError as e:
            run.fail(f"web throttle: {e}")
        time.sleep(max(0.0, 2.0 - (time.monotonic() - t0)))


def monitor_shows(run, text, since_offset):
    with open(os.path.join(run.work, "..", "monitor.txt"), "rb") as f:
        f.seek(since_offset)
        return text.encode() in f.read()


def owner_dccex(run):
    s = None
    next_speed = time.monotonic() + 5
    speeds = [(50, 6), (100, 12)]
    turn = 0
    while run.running():
        try:
            if s is None:
                s = connect("127.0.0.1", run.dccex_port)
            t0 = time.monotonic()
            s.sendall(b"<s>")
            data = b""
            while b"<p" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    raise OSError("closed by the station")
                data += chunk
            with run.lock:
                run.owner_dccex_ms.append(1000 * (time.monotonic() - t0))
            if time.monotonic() >= next_speed:
                speed, step = speeds[turn % 2]
                turn += 1
                offset = os.path.getsize(os.path.join(run.work, "..", "monitor.txt"))
                t1 = time.monotonic()
                s.sendall(f"<t 7 {speed} 1>".encode())
                shown = False
                while time.monotonic() < t1 + 30 and run.running():
                    if monitor_shows(run, f"loco 7 speed: forward, step {step},", offset):
                        shown = True
                        break
                    time.sleep(0.01)
                if shown:
                    with run.lock:
                        run.line_ms.append(1000 * (time.monotonic() - t1))
                elif run.running():
                    run.fail(f"<t 7 {speed} 1> not on the line within 30 s")
                next_speed = time.monotonic() + 10
        except (OSError, socket.timeout) as e:
            run.fail(f"DCC-EX: {e}")
            if s is not None:
                s.close()
            s = None
        time.sleep(2)
    if s is not None:
        s.close()


# --- The station and its checks ---------------------------------------------------------


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def line_check(capture):
    """Idle line between bytes while the signal runs, from the capture's byte times."""
    gaps = []
    last = None
    running = False
    with open(capture) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            if parts[1] == "TX":
                t = int(parts[0])
                if running and last is not None:
                    gap = t - last - BYTE_US
                    if gap > 100:
                        gaps.append((t / 1e6, gap / 1000))
                last = t
                running = True
            elif parts[1] in ("OPEN", "CLOSE", "BAUD"):
                running = False  # a stop or the start: the line begins anew
                last = None
    return gaps


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("station")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--attacks", default=",".join(DEFAULT_ATTACKS))
    parser.add_argument("--rss-growth", type=float, default=16, help="MiB allowed after the first minute")
    parser.add_argument("--keep", help="keep the run's files in this directory")
    parser.add_argument("--station-args", default="", help="more station options, e.g. --quick-cycle")
    args = parser.parse_args()
    attacks = [a for a in args.attacks.split(",") if a]
    for a in attacks:
        if a not in ALL_ATTACKS:
            parser.error(f"unknown attack {a}")

    scratch = args.keep or tempfile.mkdtemp(prefix="dcc-attack-")
    os.makedirs(scratch, exist_ok=True)
    work = os.path.join(scratch, "work")
    subprocess.run([os.path.join(HERE, "seed_workdir.sh"), work], check=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    if "XDG_RUNTIME_DIR" not in env:
        env["XDG_RUNTIME_DIR"] = os.path.join(scratch, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    capture = os.path.join(scratch, "capture.txt")
    token_file = os.path.join(scratch, "token")
    out = open(os.path.join(scratch, "monitor.txt"), "wb")
    err = open(os.path.join(scratch, "stderr.txt"), "wb")
    station = subprocess.Popen(
        [os.path.abspath(args.station), "--port", "sim", "--capture", capture, "--monitor",
         "--http", "127.0.0.1:0", "--http-token-file", token_file, "--dccex", "127.0.0.1:0", "--extended",
         *shlex.split(args.station_args), "-platform", "offscreen"], cwd=work, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
    run = Run(args, work)
    status = 1
    try:
        for _ in range(300):
            text = open(os.path.join(scratch, "stderr.txt")).read()
            http = re.search(r"web throttle at http://127\.0\.0\.1:(\d+)/", text)
            dccex = re.search(r"DCC-EX protocol on 127\.0\.0\.1:(\d+)", text)
            if http and dccex:
                break
            time.sleep(0.1)
        else:
            sys.exit("the station did not start:\n" + text)
        run.http_port, run.dccex_port = int(http.group(1)), int(dccex.group(1))
        run.token = open(token_file).read().strip()
        run.start = time.monotonic()
        run.deadline = run.start + 60 * args.minutes

        threads = [threading.Thread(target=owner_http, args=(run,)), threading.Thread(target=owner_dccex, args=(run,))]
        table = {
            "pipeline": [lambda: pipeline(run)],
            "idle-http": [lambda: idle(run, "127.0.0.3", lambda: run.http_port, "idle web")],
            "guess": [lambda: guess(run)],
            "foreign": [lambda: foreign(run)],
            "idle-dccex": [lambda: idle(run, "127.0.0.5", lambda: run.dccex_port, "idle DCC-EX")],
            "flood": [(lambda i: (lambda: flood_client(run, i)))(i) for i in range(8)],
            "resets": [lambda: resets(run)],
        }
        for a in attacks:
            threads += [threading.Thread(target=f) for f in table[a]]
        for t in threads:
            t.daemon = True
            t.start()

        samples = []
        while run.running():
            samples.append((time.monotonic() - run.start, rss_kib(station.pid)))
            if station.poll() is not None:
                run.fail(f"the station ended with status {station.returncode}")
                break
            time.sleep(1)
        for t in threads:
            t.join(timeout=40)
    finally:
        if station.poll() is None:
            station.send_signal(signal.SIGTERM)
            try:
                station.wait(timeout=30)
            except subprocess.TimeoutExpired:
                station.kill()
        out.close()
        err.close()

    after_minute = [kib for t, kib in samples if t >= 60] or [kib for _, kib in samples]
    base = after_minute[0] / 1024
    top = max(after_minute) / 1024
    gaps = line_check(capture)
    monitor = open(os.path.join(scratch, "monitor.txt"), errors="replace").read()
    # The monitor's own lines "<seconds>  bit error", and its summaries at each close.
    bit_errors = len(re.findall(r"^\s*[\d.]+\s+bit error", monitor, re.M))
    summed = sum(int(n) for n in re.findall(r"summary: \d+ packets \(\d+ invalid\), (\d+) bit errors", monitor))
    bit_errors = max(bit_errors, summed)
    files = len([n for n in os.listdir(work) if re.fullmatch(r"Dcc\d+\.txt", n)])
    mailbox = os.path.getsize(os.path.join(work, "aktuell.txt"))

    print(f"attacks: {', '.join(attacks)}; {args.minutes:g} minutes")
    for name in sorted(run.counts):
        print(f"  {name}: {run.counts[name]}")
    print(f"owner: web answers p50 {percentile(run.owner_http_ms, 50):.0f} ms, max {max(run.owner_http_ms or [0]):.0f} ms "
          f"({len(run.owner_http_ms)}); DCC-EX <s> p50 {percentile(run.owner_dccex_ms, 50):.0f} ms, "
          f"max {max(run.owner_dccex_ms or [0]):.0f} ms ({len(run.owner_dccex_ms)}); <t 7 ...> to the line "
          f"p50 {percentile(run.line_ms, 50):.0f} ms, max {max(run.line_ms or [0]):.0f} ms ({len(run.line_ms)})")
    print(f"owner failures: {len(run.owner_failures)}" + "".join(f"\n  at {t} s: {w}" for t, w in run.owner_failures[:20]))
    print(f"station memory (RSS): {samples[0][1] / 1024:.1f} MiB at the start, {base:.1f} MiB after the first minute, "
          f"at most {top:.1f} MiB, {samples[-1][1] / 1024:.1f} MiB at the end")
    print(f"line: {len(gaps)} idle gaps between bytes while running" +
          (f", longest {max(g for _, g in gaps):.1f} ms" if gaps else "") + f"; {bit_errors} bit errors")
    print(f"working directory: {files} files DccN.txt, mailbox {mailbox} bytes")
    ok = not run.owner_failures and top - base <= args.rss_growth and not gaps and bit_errors == 0
    print("result:", "ok" if ok else "FAILED")
    if not args.keep and ok:
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        print("files kept in", scratch)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
