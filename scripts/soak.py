#!/usr/bin/env python3
"""Soak of the station: the writing program's side, and the check afterwards.

  soak.py run --station BIN --workdir DIR --capture FILE --log FILE --minutes M
      Starts BIN --port sim --capture FILE in DIR (its window on $DISPLAY) and plays the
      program that writes the command files for M minutes, as a well-behaved writer: it
      waits until the station has taken its last mailbox (the marker is back) or, for a
      mailbox the station rightly refuses, until the refusal is reported or a time-out
      passes; then, at a random moment, it renames the next mailbox into place. Mailboxes
      name random locomotives 0 to 99, sometimes "Notaus", sometimes garbage, nothing,
      binary bytes, very long lines or locomotives whose files are missing; between
      mailboxes it rewrites speed and function files. After each stop it clicks
      "Notaus-Reset" with xdotool, and it closes each error box (Return) as a person
      would. Everything it does and sees goes to the log, one JSON object a line; the
      station's standard error is read line by line with the time each line came.
  soak.py check --log FILE --capture FILE --dccline BIN
      Decodes the capture with `dccline decode --capture` and checks it against the log:
      every mailbox examined (its locomotives' packets on the line with the files of
      that moment) or refused with the station's message; every packet on the line one
      that some state of the files explains; no bit error while the signal runs but the
      one after each synchronous start or reset write; the idle line time between
      streams; the station's memory. Prints the figures; exit status 1 on a finding.

Times in the log are time.monotonic() seconds, the clock the station's line counts from
as well (steady_clock); the check finds the line's zero from the reset clicks.
"""
import argparse
import bisect
import json
import os
import random
import re
import subprocess
import sys
import threading
import time

MARKER = b"Lok 3\r\n"
MAILBOX = "aktuell.txt"
FRAME_US = 1e6 / 19200 * 10  # one 8N1 frame at 19200 baud
LINE_BIT_US = FRAME_US / 10

# The form's window and its reset button (left, top, width, height in the client area).
FORM_TITLE = "Form1"
RESET_BUTTON = (240, 704, 121, 57)

IDLE_PACKET = bytes([0xFF, 0x00, 0xFF])


# ----------------------------------------------------------------------------------
# What the station makes of the files (the writer's oracle, from the station's rules).

def split_lines(data):
    """CR LF, CR and LF each end a line; text after the last line end is one more."""
    lines, cur, i = [], bytearray(), 0
    while i < len(data):
        c = data[i]
        if c in (0x0D, 0x0A):
            lines.append(bytes(cur))
            cur = bytearray()
            if c == 0x0D and i + 1 < len(data) and data[i + 1] == 0x0A:
                i += 1
        else:
            cur.append(c)
        i += 1
    if cur:
        lines.append(bytes(cur))
    return lines


def char_at(line, pos):
    """Character at position pos (from 1); code 0 past the end."""
    return line[pos - 1] if pos <= len(line) else 0


def convert_number(text):
    """The number conversion: None when it fails."""
    text = text.split(b"\0", 1)[0]
    pos, base, neg = 0, 10, False
    while pos < len(text) and text[pos] == 0x20:
        pos += 1
    if pos < len(text) and text[pos] in b"+-$":
        neg = text[pos] == ord("-")
        base = 16 if text[pos] == ord("$") else 10
        pos += 1
    if pos == len(text):
        return None
    digits = "0123456789abcdefABCDEF" if base == 16 else "0123456789"
    value = 0
    for c in text[pos:]:
        if chr(c) not in digits:
            return None
        value = value * base + int(chr(c), 16)
    return -value if neg else value


def integer_message(field):
    return b"'" + field.split(b"\0", 1)[0] + "' ist kein gültiger Integerwert.".encode()


def open_message(name):
    return ("Datei %s kann nicht geöffnet werden." % name).encode()


def speed_name(n):
    return "Lok%dS.txt" % n


def function_name(n):
    return "Lok%dF.txt" % n


def loco_packets(n, speed_file, function_file):
    """Speed, group-one and group-two packets (address, instruction, error byte)."""
    speed_line = (split_lines(speed_file) or [b""])[0]
    flines = split_lines(function_file)
    flag = lambda k: (flines[k] if k < len(flines) else b"")[:1] == b"1"  # FL=0, F1..F8
    speed = convert_number(bytes([char_at(speed_line, 2), char_at(speed_line, 3)]))
    speed = min(max(speed, 0), 15)
    instr = 0x40 | speed | (0x20 if char_at(speed_line, 1) == ord("+") else 0) | (0x10 if flag(0) else 0)
    g1 = 0x80 | (0x10 if flag(0) else 0)
    for k in range(1, 5):
        g1 |= (1 << (k - 1)) if flag(k) else 0
    g2 = 0xB0
    for k in range(5, 9):
        g2 |= (1 << (k - 5)) if flag(k) else 0
    return [bytes([n, i, n ^ i]) for i in (instr, g1, g2)]


def predict(mailbox, files):
    """What a poll does with `mailbox` given the locomotive files `files` (name -> bytes)."""
    lines = split_lines(mailbox)
    out = {"stop": False, "names": [], "refusal": None}
    if len(lines) < 2:
        out["stop"] = lines == [b"Notaus"]
        return out
    named = set()
    for line in lines:
        if line == b"Notaus":
            out["stop"] = True
        elif line[:1] == b"L":
            field = bytes([char_at(line, 4), char_at(line, 5)])
            number = convert_number(field)
            if number is None:
                out["refusal"] = integer_message(field).decode("latin-1")
                return out
            if number >= 0:
                named.add(number)
    for n in sorted(x for x in named if x >= 1):
        for name in (speed_name(n), function_name(n)):
            if name not in files:
                out["refusal"] = open_message(name).decode("latin-1")
                return out
    out["names"] = sorted(named)
    return out


# ----------------------------------------------------------------------------------
# The writer.

class Writer:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.log = open(args.log, "w", buffering=1)  # a line at a time: the log survives a kill
        self.files = {}  # locomotive file name -> bytes now on disk
        self.lines = []  # (time, bytes) of the station's standard error, from the reader
        self.lines_lock = threading.Lock()
        self.seen_lines = 0
        self.form = None
        self.station = None
        self.next_rss = 0.0
        self.cycle_s = 0.1

    def note(self, **entry):
        entry.setdefault("t", time.monotonic())
        self.log.write(json.dumps(entry) + "\n")

    def path(self, name):
        return os.path.join(self.args.workdir, name)

    def put(self, name, data):
        tmp = self.path(name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.rename(tmp, self.path(name))

    # --- locomotive files ---
    def random_speed(self):
        sign = self.rng.choice("++++---x")
        kind = self.rng.random()
        if kind < 0.1:
            return (sign + str(self.rng.randrange(10))).encode() + b"\r\n"  # "+5": one digit
        if kind < 0.15:
            return (sign + "%02d" % self.rng.randrange(16, 100)).encode() + b"\r\n"  # held to 15
        return (sign + "%02d" % self.rng.randrange(16)).encode() + b"\r\n"

    def random_functions(self):
        count = self.rng.choice([9, 9, 9, 9, 3, 12, 0])
        return b"".join(self.rng.choice([b"1", b"0", b"0", b"x", b"1 on"]) + b"\r\n" for _ in range(count))

    def write_loco(self, n):
        for name, data in ((speed_name(n), self.random_speed()), (function_name(n), self.random_functions())):
            self.put(name, data)
            self.files[name] = data
            self.note(ev="file", name=name, data=data.hex())

    def remove_loco(self, n):
        for name in (speed_name(n), function_name(n)):
            if name in self.files:
                os.remove(self.path(name))
                del self.files[name]
                self.note(ev="file", name=name, data=None)

    def change_files(self):
        for _ in range(self.rng.choice([0, 0, 0, 1, 2, 5])):
            n = self.rng.randrange(1, 100)
            if self.rng.random() < 0.08 and n != 1:
                self.remove_loco(n)
            else:
                self.write_loco(n)

    # --- mailboxes ---
    def loco_line(self, n):
        form = self.rng.random()
        if form < 0.6:
            return b"Lok%02d" % n
        if form < 0.8:
            return b"Lok%2d" % n
        if form < 0.9 and n < 10:
            return b"Lok%d" % n
        return b"Lxx%02d and more" % n

    def random_mailbox(self):
        kind = self.rng.choices(
            ["locos", "stop", "garbage", "empty", "binary", "long", "bad number", "missing", "one line"],
            [60, 5, 6, 3, 5, 4, 5, 6, 6])[0]
        end = self.rng.choice([b"\r\n", b"\r\n", b"\n", b"\r"])
        names = [self.rng.randrange(0, 100) for _ in range(self.rng.choice([1, 2, 2, 3, 5, 8]))]
        lines = [self.loco_line(n) for n in names]
        if kind == "stop":
            lines = [self.loco_line(n) for n in names
                     if n == 0 or (speed_name(n) in self.files and function_name(n) in self.files)]
            lines.insert(self.rng.randrange(len(lines) + 1), b"Notaus")
            if self.rng.random() < 0.3:
                lines.append(b"Notaus")
        elif kind == "garbage":
            lines = [self.rng.choice([b"hello", b"lok07", b" Lok07", b"Notaus ", b"notaus", b"", b"#"])
                     for _ in range(self.rng.randrange(2, 6))]
        elif kind == "empty":
            return kind, b""
        elif kind == "binary":
            data = bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(1, 200)))
            return kind, data
        elif kind == "long":
            lines.append(self.rng.choice([b"L", b"x"]) + b"ok12" + b"y" * self.rng.randrange(1000, 20000))
        elif kind == "bad number":
            lines.insert(self.rng.randrange(len(lines) + 1),
                         self.rng.choice([b"Lok7x", b"Lok", b"LokAB", b"Lok-", b"Lok $", b"Lok+"]))
        elif kind == "missing":
            n = self.rng.randrange(2, 100)
            self.remove_loco(n)
            lines.append(b"Lok%02d" % n)
        elif kind == "one line":
            lines = lines[:1] if self.rng.random() < 0.8 else [b"Notaus"]
        text = end.join(lines)
        if self.rng.random() < 0.8:
            text += end
        return kind, text

    # --- the station ---
    def start_station(self):
        self.note(ev="launch")
        self.station = subprocess.Popen(
            [self.args.station, "--port", "sim", "--capture", self.args.capture],
            cwd=self.args.workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            preexec_fn=self.priority)
        threading.Thread(target=self.read_stderr, daemon=True).start()

    def priority(self):
        """In the station's process before it starts: the priority asked for."""
        if self.args.nice:
            os.nice(self.args.nice)
        if self.args.realtime:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(self.args.realtime))

    def read_stderr(self):
        for raw in self.station.stderr:
            with self.lines_lock:
                self.lines.append((time.monotonic(), raw.rstrip(b"\n")))

    def new_lines(self):
        with self.lines_lock:
            fresh = self.lines[self.seen_lines:]
            self.seen_lines = len(self.lines)
        for t, line in fresh:
            self.note(t=t, ev="stderr", line=line.decode("latin-1"))
        return fresh

    def xdotool(self, *words):
        return subprocess.run(["xdotool", *words], capture_output=True, text=True).stdout

    def find_form(self):
        while self.form is None:
            ids = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % FORM_TITLE).split()
            if ids:
                geometry = self.xdotool("getwindowgeometry", ids[0])
                x, y = map(int, re.search(r"Position: (\d+),(\d+)", geometry).groups())
                self.form = (x, y)
                self.note(ev="form", x=x, y=y)
            else:
                time.sleep(0.1)

    def close_boxes(self):
        """Presses Return in each open error box, as a person clicks OK."""
        self.note(ev="close boxes")
        for box in self.xdotool("search", "--onlyvisible", "--name", "^dccstation$").split():
            self.xdotool("windowfocus", "--sync", box, "key", "Return")
        self.note(ev="boxes closed")

    def click_reset(self):
        left, top, width, height = RESET_BUTTON
        x = self.form[0] + left + self.rng.randrange(10, width - 10)
        y = self.form[1] + top + self.rng.randrange(10, height - 10)
        self.note(ev="click")
        self.xdotool("mousemove", str(x), str(y), "click", "1")
        self.note(ev="clicked")

    def sample_rss(self):
        now = time.monotonic()
        if now < self.next_rss:
            return
        self.next_rss = now + 5
        try:
            with open("/proc/%d/status" % self.station.pid) as f:
                status = f.read()
            kb = {k: int(re.search(k + r":\s+(\d+)", status).group(1))
                  for k in ("VmRSS", "RssAnon", "RssFile", "RssShmem")}
            self.note(ev="rss", kb=kb["VmRSS"], anon=kb["RssAnon"], file=kb["RssFile"], shmem=kb["RssShmem"])
            with open("/proc/loadavg") as f:
                self.note(ev="load", load=f.read().split()[0])
        except (OSError, AttributeError):
            pass

    def mailbox_now(self):
        try:
            with open(self.path(MAILBOX), "rb") as f:
                return f.read()
        except OSError:
            return None

    def wait(self, seconds, until=None):
        """Waits, reading standard error and sampling memory; returns early when until()."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.station.poll() is not None:
                raise SystemExit("soak: the station ended (status %d)" % self.station.returncode)
            self.sample_rss()
            result = until() if until else None
            if result:
                return result
            time.sleep(0.002)
        return None

    def run(self):
        self.put(MAILBOX, MARKER)
        for n in range(1, 100):
            self.write_loco(n)
        self.start_station()
        self.find_form()
        end = time.monotonic() + self.args.minutes * 60
        mailbox_id = 0
        last_taken = time.monotonic()
        while time.monotonic() < end:
            self.change_files()
            kind, data = self.random_mailbox()
            if mailbox_id == 0:  # locomotive 1 leads every stored stream from now on
                kind, data = "locos", b"Lok01\r\nLok02\r\n"
            expect = predict(data, self.files)
            # A random moment of the cycle: the station polls once per stream. Mostly at
            # once, within the short stream that follows a fresh poll, as a program with
            # a queue of commands writes.
            self.wait(self.rng.uniform(0, 0.02 if self.rng.random() < 0.75 else 0.6))
            self.put(MAILBOX, data)
            written = time.monotonic()
            mailbox_id += 1
            self.note(t=written, ev="mailbox", id=mailbox_id, kind=kind, data=data.hex(),
                      expect=expect,
                      packets={n: [p.hex() for p in loco_packets(n, self.files[speed_name(n)],
                                                                 self.files[function_name(n)])]
                               for n in expect["names"] if n >= 1})
            self.new_lines()
            if expect["refusal"] is None:
                got = self.wait(max(10.0, 4 * self.cycle_s), lambda: self.mailbox_now() == MARKER)
                self.note(ev="taken" if got else "not taken", id=mailbox_id)
                if got:
                    self.cycle_s = max(0.05, min(5.0, time.monotonic() - last_taken))
                    last_taken = time.monotonic()
            else:
                message = expect["refusal"]
                seen = self.wait(max(4.0, 3 * self.cycle_s),
                                 lambda: any(l.decode("latin-1") == "dccstation: " + message
                                             for _, l in self.new_lines()))
                self.note(ev="refused" if seen else "refusal time-out", id=mailbox_id)
            for _ in self.new_lines():
                pass
            if expect["refusal"] is not None or self.lines_since_close():
                self.close_boxes()
            if expect["stop"]:
                self.wait(self.rng.uniform(0.3, 1.5))  # a person sees the stop, reaches for the button
                self.click_reset()
        self.put(MAILBOX, MARKER)
        self.wait(2 * self.cycle_s + 1)
        self.new_lines()
        self.sample_rss()
        self.note(ev="end", mailboxes=mailbox_id)
        self.station.terminate()
        self.station.wait(timeout=30)
        self.note(ev="ended", status=self.station.returncode)
        self.log.close()

    def lines_since_close(self):
        with self.lines_lock:
            count = len(self.lines)
        seen, self.closed_at = count > getattr(self, "closed_at", 0), count
        return seen


# ----------------------------------------------------------------------------------
# The check.

DECODED = re.compile(r"^(\d+) us[:,] (.*)$")
PACKET = re.compile(r"^preamble (\d+), ([0-9A-F ]+), error byte (ok|wrong)(, too short)?: ")


def percentile(sorted_values, q):
    if not sorted_values:
        return 0.0
    return sorted_values[min(len(sorted_values) - 1, int(q * len(sorted_values)))]


def read_capture_frames(path):
    """Segments of the line: from each OPEN or BAUD to the next CLOSE, OPEN or BAUD,
    with the start time of each frame."""
    segments, current = [], None
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            us, what = int(parts[0]), parts[1]
            if what in ("OPEN", "BAUD"):
                current = {"start": us, "frames": []}
                segments.append(current)
            elif what == "CLOSE":
                current = None
            elif what == "TX" and current is not None:
                current["frames"].append(us)
    return segments


def check(args):
    entries = [json.loads(l) for l in open(args.log)]
    decoded = subprocess.run([args.dccline, "decode", "--capture", args.capture],
                             capture_output=True, text=True)
    if decoded.returncode == 2:
        sys.exit("soak: dccline: " + decoded.stderr.strip())

    packets, events, bit_errors, broken = [], [], [], []
    for line in decoded.stdout.splitlines():
        m = DECODED.match(line)
        if not m:
            continue
        us, rest = int(m.group(1)), m.group(2)
        p = PACKET.match(rest)
        if p:
            packets.append((us, bytes.fromhex(p.group(2)), p.group(3) == "ok" and not p.group(4)))
        elif rest.startswith(("OPEN", "CLOSE", "BAUD", "DTR", "RTS")):
            events.append((us, rest.split()[0]))
        elif ": bit error" in line:
            bit_errors.append(us)
        elif "packet broken" in rest and "the input ends" not in rest:
            broken.append(us)
    packet_times = [p[0] for p in packets]

    # The line's zero on the writer's clock: each click opens the line after it.
    launch = next(e["t"] for e in entries if e["ev"] == "launch")
    opens = [us for us, what in events if what == "OPEN"]
    closes = [us for us, what in events if what == "CLOSE"]
    clicks = [e["t"] for e in entries if e["ev"] == "click"]
    def matches(zero, early, late):
        found = []
        for c in clicks:
            k = bisect.bisect_left(opens, (c - zero - early) * 1e6)
            if k < len(opens) and opens[k] / 1e6 <= c - zero + late:
                found.append(c - opens[k] / 1e6)
        return found
    # The line begins while the program starts, well within 2 s of the launch; an
    # opening follows its click within the time of one synchronous write.
    rough = matches(launch + 1.0, 1.0, 3.0)
    zero = sorted(rough)[len(rough) // 2] if rough else launch
    close = matches(zero, 0.05, 2.0)
    zero = max(close) if close else zero
    to_us = lambda t: (t - zero) * 1e6

    # Files as they were: every version of each file.
    versions, initial = {}, {}
    for e in entries:
        if e["ev"] == "file" and e["data"] is not None:
            versions.setdefault(e["name"], set()).add(bytes.fromhex(e["data"]))
    allowed = {IDLE_PACKET}
    for n in range(1, 100):
        for s in versions.get(speed_name(n), ()):
            for f in versions.get(function_name(n), ()):
                allowed.update(loco_packets(n, s, f))

    # Mailboxes.
    mailboxes = {e["id"]: e for e in entries if e["ev"] == "mailbox"}
    outcome = {e["id"]: e["ev"] for e in entries if e.get("id") in mailboxes and e["ev"] != "mailbox"}
    outcome_t = {e["id"]: e["t"] for e in entries if e.get("id") in mailboxes and e["ev"] != "mailbox"}
    stderr_lines = [(e["t"], e["line"]) for e in entries if e["ev"] == "stderr"]
    close_starts = [e["t"] for e in entries if e["ev"] == "close boxes"]
    order = sorted(mailboxes)
    examined = refused = lost = 0
    problems = []
    for k, mid in enumerate(order):
        m = mailboxes[mid]
        expect = m["expect"]
        t_w = m["t"]
        t_next = mailboxes[order[k + 1]]["t"] if k + 1 < len(order) else float("inf")
        if expect["refusal"] is None:
            if outcome.get(mid) != "taken":
                lost += 1
                problems.append("mailbox %d (%s) not taken" % (mid, m["kind"]))
                continue
            t_end = outcome_t[mid] + 5.0
            if expect["stop"]:
                later = [c for c in clicks if c > t_w]
                t_end = (later[0] if later else t_end) + 5.0
            # A stop taken before the fresh stream went out discards it with the rest of
            # the line; the locomotives' new status then goes out after the reset, in the
            # stored stream that the reset writes.
            for c in clicks:
                if t_w < c <= t_end:
                    t_end = max(t_end, c + 5.0)
            lo = bisect.bisect_left(packet_times, to_us(t_w))
            hi = bisect.bisect_right(packet_times, to_us(t_end))
            seen = {p[1] for p in packets[lo:hi] if p[2]}
            missing = [(n, h) for n, hs in m["packets"].items() for h in hs if bytes.fromhex(h) not in seen]
            if missing:
                lost += 1
                problems.append("mailbox %d: packets not on the line: %s" % (mid, missing[:3]))
            else:
                examined += 1
        else:
            text = "dccstation: " + expect["refusal"]
            reported = any(t_w <= t <= t_next + 0.5 and l == text for t, l in stderr_lines)
            if not reported:  # its box was open still: the box stands for its repeats
                before = [t for t, l in stderr_lines if l == text and t < t_w]
                if before and any(c >= t_w for c in close_starts if c > before[-1]) and \
                        not any(before[-1] < c < t_w for c in close_starts):
                    reported = True
            if reported:
                refused += 1
            else:
                lost += 1
                problems.append("mailbox %d (%s) refused without its message %r" % (mid, m["kind"], text))

    # Packets no state of the files explains.
    unexplained = [(us, b.hex()) for us, b, ok in packets if ok and b not in allowed]
    invalid = [(us, b.hex()) for us, b, ok in packets if not ok]

    # Idle line time and the boundary after each synchronous write.
    segments = read_capture_frames(args.capture)
    sync_gaps, gaps, sync_windows = [], [], []
    for seg in segments:
        frames = seg["frames"]
        first_idle = True
        for a, b in zip(frames, frames[1:]):
            gap = b - (a + FRAME_US)
            if gap < LINE_BIT_US / 2:
                continue  # times are cut to whole microseconds
            if first_idle:
                sync_gaps.append(gap)
                sync_windows.append((a, b + FRAME_US))
                first_idle = False
            else:
                gaps.append(gap)
    # Every stored stream opens with locomotive 1's speed packet in slot 1 (the first
    # mailbox names it and its files stay); a fresh stream opens with the speed packet of
    # the lowest locomotive its mailbox named, which is 1 or another one.
    starts = sum(1 for us, b, ok in packets if ok and b[0] == 1 and (b[1] & 0xC0) == 0x40)
    fresh_without_1 = sum(1 for m in mailboxes.values()
                          if outcome.get(m["id"]) == "taken" and m["packets"] and "1" not in m["packets"])
    boundaries = starts + fresh_without_1 - len(sync_gaps)
    gaps.sort()
    padded = [0.0] * max(0, boundaries - len(gaps)) + gaps
    stray_errors = [us for us in bit_errors
                    if not any(lo - FRAME_US <= us <= hi for lo, hi in sync_windows)]

    rss = [(e["t"], e["kb"]) for e in entries if e["ev"] == "rss"]
    t0 = rss[0][0] if rss else 0
    after_minute = [kb for t, kb in rss if t - t0 >= 60]
    at_minute = after_minute[0] if after_minute else None

    load = sorted(float(e["load"]) for e in entries if e["ev"] == "load")
    duration = (entries[-1]["t"] - launch) / 60
    print("soak: %.1f minutes, line zero %.3f s after the launch, %d resets clicked" %
          (duration, zero - launch, len(clicks)))
    print("mailboxes: written %d, examined %d, refused %d, lost %d" % (len(order), examined, refused, lost))
    kinds = {}
    for m in mailboxes.values():
        kinds[m["kind"]] = kinds.get(m["kind"], 0) + 1
    print("  by kind: " + ", ".join("%s %d" % kv for kv in sorted(kinds.items())))
    print("packets on the line: %d, unexplained %d, invalid %d" % (len(packets), len(unexplained), len(invalid)))
    print("bit errors while the signal runs: %d (and %d at the %d boundaries after a synchronous write);"
          " broken packets %d" % (len(stray_errors), len(bit_errors) - len(stray_errors), len(sync_gaps), len(broken)))
    print("idle line between streams: %d boundaries, %d with idle time; p50 %.0f us, p99 %.0f us, max %.0f us"
          % (boundaries, len(gaps), percentile(padded, 0.5), percentile(padded, 0.99), gaps[-1] if gaps else 0))
    if sync_gaps:
        print("  after each synchronous start or reset write: %d, median %.1f ms" %
              (len(sync_gaps), sorted(sync_gaps)[len(sync_gaps) // 2] / 1000))
    if rss:
        print("memory (VmRSS): %d kB at the start, %s kB at 1 min, %d kB at the end, max after 1 min %d kB;"
              " growth after the first minute %+d kB" %
              (rss[0][1], at_minute, rss[-1][1], max(after_minute or [0]),
               (max(after_minute) - at_minute) if at_minute else 0))
    anon = [(e["t"], e["anon"]) for e in entries if e["ev"] == "rss" and "anon" in e]
    anon_after = [kb for t, kb in anon if t - t0 >= 60]
    if anon_after:
        print("  of it anonymous (RssAnon, the heap): %d kB at 1 min, %d kB at the end, growth %+d kB" %
              (anon_after[0], anon_after[-1], max(anon_after) - anon_after[0]))
    # A sample may catch memory in use for the moment (a long mailbox shown): growth is
    # what stays, the median of the last five minutes against that of minutes 1 to 3.
    early = sorted(kb for t, kb in rss if 60 <= t - t0 < 180)
    late_from = rss[-1][0] - 300 if rss else 0
    late = sorted(kb for t, kb in rss if t >= late_from and t - t0 >= 180)
    settled = 0
    if early and late:
        before, after = early[len(early) // 2], late[len(late) // 2]
        settled = after - before
        print("  settled (median of the last 5 min against minutes 1 to 3): %d kB -> %d kB, growth %+d kB" %
              (before, after, settled))
    if load:
        print("load average (1 min) during the run: min %.2f, median %.2f, max %.2f" %
              (load[0], load[len(load) // 2], load[-1]))
    for line in problems[:20]:
        print("  " + line)
    for us, h in unexplained[:10]:
        print("  unexplained packet at %d us: %s" % (us, h))
    for us in stray_errors[:10]:
        print("  bit error at %d us" % us)
    failed = lost or unexplained or stray_errors or settled >= 1024
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run")
    run.add_argument("--station", required=True)
    run.add_argument("--workdir", required=True)
    run.add_argument("--capture", required=True)
    run.add_argument("--log", required=True)
    run.add_argument("--minutes", type=float, required=True)
    run.add_argument("--seed", type=int, default=None)
    run.add_argument("--nice", type=int, default=0, help="niceness change for the station")
    run.add_argument("--realtime", type=int, default=0, help="SCHED_FIFO priority for the station")
    chk = sub.add_parser("check")
    chk.add_argument("--log", required=True)
    chk.add_argument("--capture", required=True)
    chk.add_argument("--dccline", required=True)
    args = parser.parse_args()
    if args.command == "run":
        for name in ("station", "workdir", "capture", "log"):
            setattr(args, name, os.path.abspath(getattr(args, name)))
        Writer(args).run()
        return 0
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
