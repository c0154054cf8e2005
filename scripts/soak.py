#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Soak of the station: the writing program's side, and the check afterwards.

  soak.py run --station BIN --workdir DIR --capture FILE --log FILE --minutes M [--station-args ARGS]
      Starts BIN --port sim --capture FILE [ARGS] in DIR (its window on $DISPLAY) and plays the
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
      With --load (the station serving --http and --dccex) it also starts
      scripts/net_load.py on the addresses the station prints, which drives locomotives
      90 to 99 through the network (the writer keeps to 1 to 89 and lists 90 to 99 in
      its first mailbox), and writes now and then a 16 MB mailbox or locomotive file;
      it leaves error boxes open a while, and holds the network's writes around stops.
  soak.py check --log FILE --capture FILE --dccline BIN [--summary FILE]
      Decodes the capture with `dccline decode --capture` and checks it against the log:
      every mailbox taken, or refused with the station's message and left as it was;
      every packet one that its locomotive's state at that moment explains (between a
      mailbox naming it and its new packets' first showing the old or the new state,
      after that the new one only), and the new packets kept on the line until the next
      mailbox naming it; no packet with a wrong error byte, no broken packet but where
      the line closes, no bits skipped before a preamble; each "Notaus" kept (DTR low,
      then the port closed before the marker returns, nothing until the reset click,
      the line open again soon after it); no bit error while the signal runs but the one
      the rest after each opening's synchronous write makes; the idle line time between
      streams; the station's memory. Prints the figures; exit status 1 on a finding.
      The station options in the log choose the model: with --quick-cycle the line goes
      in pieces, a poll before each: the stored stream in thirds of a group of slots,
      a mailbox's locomotives as the next piece of up to a group; the stored stream is
      rebuilt at that poll, so old packets leave the line within two of the longest
      pieces of it, and each stored locomotive comes again within the cycle's refresh
      bound (in line time two rounds of the stored stream and one fresh piece).
      Under load the network's locomotives' packets and mailbox lines are left aside.
      --summary writes the figures as JSON as well.

Times in the log are time.monotonic() seconds, the clock the station's line counts from
as well (steady_clock); the check places the line's zero by the emergency stops and the
reset clicks, and fails when they do not agree.
"""
import argparse
import bisect
import json
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import threading
import time

MARKER = b"Lok 3\r\n"
END_MARKER = "end marker"  # the kind of the writer's last mailbox: the marker put back
END_WAIT_S = 8.0  # the least the writer waits after it before it ends the station
MAILBOX = "aktuell.txt"
FRAME_US = 1e6 / 19200 * 10  # one 8N1 frame at 19200 baud
LINE_BIT_US = FRAME_US / 10
kMaxPacketUs = 20 * FRAME_US  # a packet of six bytes and its preamble

# The form's window and its reset button (left, top, width, height in the client area).
FORM_TITLE = "Form1"
RESET_BUTTON = (240, 704, 121, 57)

IDLE_PACKET = bytes([0xFF, 0x00, 0xFF])

# The station's size limits: a larger file is refused whole after limit + 1 bytes are
# read, so a file over its limit is modelled by those bytes (the soak's 16 MB files).
MAILBOX_LIMIT = 65536
LOCO_FILE_LIMIT = 4096
HUGE_BYTES = 16 * 1024 * 1024
HUGE_EVERY_S = 15.0  # under load, at most one 16 MB file in this time
# Under load (--load) the network's command writer drives these locomotives and merges
# its lines into the mailbox; the writer names only those below them.
NETWORK_LOCOS = list(range(90, 100))
BOX_CLOSE_SHARE = 0.3  # under load, the share of refusals after which the boxes are closed
BOX_CLOSE_EVERY_S = 20.0  # and at least this often while boxes wait
NET_HOLD_S = 0.3  # under load: the network's file writes held this long before a stop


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


def too_large_message(name, limit):
    return ("Datei %s ist größer als %d Bytes." % (name, limit)).encode()


def as_read(data, limit):
    """What the model keeps of a file: a file over its limit by its first limit + 1 bytes."""
    return data if len(data) <= limit else data[:limit + 1]


def logged_data(data, limit):
    """A file's bytes for the log: hex, with a file over its limit cut to limit + 1 bytes
    (a 16 MB file would not fit the log's lines); "size" gives the whole length."""
    if len(data) <= limit:
        return {"data": data.hex()}
    return {"data": as_read(data, limit).hex(), "size": len(data)}


def names_locomotive(line, numbers):
    """Whether the station takes mailbox line `line` to name one of `numbers`."""
    if line[:1] != b"L":
        return False
    return convert_number(bytes([char_at(line, 4), char_at(line, 5)])) in numbers


def keeps_meaning_when_merged(data, network):
    """Whether the mailbox `data` says the same after the command writer merges a line
    naming a network locomotive into it: a lone line becomes one of two, which the
    station examines, and a line naming a network locomotive would be superseded."""
    if len(data) > MAILBOX_LIMIT:
        return True  # refused whole, merged or not
    lines = split_lines(data)
    if len(lines) == 1 and lines[0] != b"Notaus":
        return False
    return not any(names_locomotive(line, network) for line in lines)


def merged_from(now, data, network):
    """Whether the mailbox `now` is `data` with lines naming network locomotives
    appended by the command writer (which ends every line with CR LF)."""
    if now is None:
        return False
    if now == data:
        return True
    if len(data) > MAILBOX_LIMIT or len(now) > MAILBOX_LIMIT:
        return False
    ours, lines = split_lines(data), split_lines(now)
    if lines[:len(ours)] != ours or len(lines) == len(ours):
        return False
    return all(names_locomotive(line, network) for line in lines[len(ours):])


def speed_name(n):
    return "Lok%dS.txt" % n


def function_name(n):
    return "Lok%dF.txt" % n


def loco_packets(n, speed_file, function_file):
    """Speed, group-one and group-two packets (address, instruction, error byte)."""
    speed_line = (split_lines(speed_file[:LOCO_FILE_LIMIT + 1]) or [b""])[0]
    flines = split_lines(function_file[:LOCO_FILE_LIMIT + 1])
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
    out = {"stop": False, "names": [], "refusal": None, "read": [], "named": []}
    if len(mailbox) > MAILBOX_LIMIT:
        out["refusal"] = too_large_message(MAILBOX, MAILBOX_LIMIT).decode("latin-1")
        return out
    lines = split_lines(mailbox)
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
    out["named"] = sorted(named)
    for n in sorted(x for x in named if x >= 1):
        for name in (speed_name(n), function_name(n)):
            if name not in files or len(files[name]) > LOCO_FILE_LIMIT:
                # The locomotives read before the failing file keep what was read.
                out["refusal"] = (open_message(name) if name not in files else
                                  too_large_message(name, LOCO_FILE_LIMIT)).decode("latin-1")
                return out
        out["read"].append(n)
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
        self.state = {}  # locomotive -> its packets as the station last read them
        self.frozen = set()  # named by the refused mailbox that stands: their files stay
        # Under load: the network's locomotives, and the writer's numbers below them.
        self.network = NETWORK_LOCOS if args.load else []
        self.top = NETWORK_LOCOS[0] if args.load else 100
        self.net_load = None  # the load client's process
        self.next_huge = 0.0
        self.last_close = time.monotonic()
        self.boxes_waiting = False
        self.printed_since_close = set()  # standard error lines since the boxes were closed

    def note(self, **entry):
        entry.setdefault("t", time.monotonic())
        self.log.write(json.dumps(entry) + "\n")

    def path(self, name):
        return os.path.join(self.args.workdir, name)

    def put(self, name, data):
        """Renames the file into place; returns the time just before the rename, from
        which the station may see it (the writer may be held up right after it: the
        station that polls then can run at a real-time priority)."""
        tmp = self.path(name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        before = time.monotonic()
        os.rename(tmp, self.path(name))
        return before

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

    def write_huge(self, n):
        """One of n's files 16 MB long, its lines good: the station refuses it after
        reading its first 4 KB."""
        name = self.rng.choice([speed_name(n), function_name(n)])
        head = b"+05\r\n" if name == speed_name(n) else b"1\r\n" * 9
        data = head + b"0" * (HUGE_BYTES - len(head))
        self.put(name, data)
        self.files[name] = as_read(data, LOCO_FILE_LIMIT)
        self.note(ev="file", name=name, **logged_data(data, LOCO_FILE_LIMIT))

    def remove_loco(self, n):
        for name in (speed_name(n), function_name(n)):
            if name in self.files:
                os.remove(self.path(name))
                del self.files[name]
                self.note(ev="file", name=name, data=None)

    def make_a_change(self, data):
        """Most mailboxes naming locomotives change one of them: a mailbox whose packets
        are on the line already proves nothing."""
        if self.rng.random() < 0.1:
            return
        expect = predict(data, self.files)
        named = [n for n in expect["names"] if n >= 1]
        if not named or expect["refusal"] is not None:
            return
        n = self.rng.choice(named)
        if n in self.frozen:
            return
        for _ in range(20):
            self.write_loco(n)
            if loco_packets(n, self.files[speed_name(n)], self.files[function_name(n)]) != self.state.get(n):
                return

    def change_files(self):
        for _ in range(self.rng.choice([0, 0, 0, 1, 2, 5])):
            n = self.rng.randrange(1, self.top)
            if n in self.frozen:
                continue
            if self.rng.random() < 0.08 and n != 1:
                self.remove_loco(n)
            else:
                self.write_loco(n)

    # --- mailboxes ---
    def readable(self, n):
        """Whether the station can read both of n's files."""
        return all(name in self.files and len(self.files[name]) <= LOCO_FILE_LIMIT
                   for name in (speed_name(n), function_name(n)))

    def loco_line(self, n):
        form = self.rng.random()
        if form < 0.6:
            return b"Lok%02d" % n
        if form < 0.8:
            return b"Lok%2d" % n
        if form < 0.9 and n < 10:
            return b"Lok%d" % n
        return b"Lxx%02d and more" % n

    def next_mailbox(self):
        """A random mailbox; under load one whose meaning a merged network line keeps."""
        while True:
            kind, data = self.random_mailbox()
            if not self.network or keeps_meaning_when_merged(data, self.network):
                return kind, data

    def random_mailbox(self):
        if self.network:  # under load: now and then a 16 MB mailbox or locomotive file
            kind = self.rng.choices(
                ["locos", "stop", "garbage", "empty", "binary", "long", "bad number", "missing", "one line",
                 "huge mailbox", "huge file"],
                [60, 5, 6, 3, 5, 4, 5, 6, 6, 1, 1])[0]
            if kind.startswith("huge"):
                if time.monotonic() < self.next_huge:
                    kind = "locos"
                else:
                    self.next_huge = time.monotonic() + HUGE_EVERY_S
        else:
            kind = self.rng.choices(
                ["locos", "stop", "garbage", "empty", "binary", "long", "bad number", "missing", "one line"],
                [60, 5, 6, 3, 5, 4, 5, 6, 6])[0]
        end = self.rng.choice([b"\r\n", b"\r\n", b"\n", b"\r"])
        names = [self.rng.randrange(0, self.top) for _ in range(self.rng.choice([1, 2, 2, 3, 5, 8]))]
        lines = [self.loco_line(n) for n in names]
        if kind == "stop":
            # Only locomotives the station reads: a stop in a refused mailbox would stop
            # the signal again at every poll after the reset, until the next mailbox.
            lines = [self.loco_line(n) for n in names if n == 0 or self.readable(n)]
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
            n = self.rng.randrange(2, self.top)
            if n not in self.frozen:
                self.remove_loco(n)
            lines.append(b"Lok%02d" % n)
        elif kind == "huge file":
            n = self.rng.randrange(2, self.top)
            if n not in self.frozen:
                self.write_huge(n)
            lines.append(b"Lok%02d" % n)
        elif kind == "huge mailbox":
            text = end.join(lines) + end
            return kind, text + b"y" * (HUGE_BYTES - len(text))
        elif kind == "one line":
            lines = lines[:1] if self.rng.random() < 0.8 else [b"Notaus"]
        text = end.join(lines)
        if self.rng.random() < 0.8:
            text += end
        return kind, text

    # --- the station ---
    def start_station(self):
        extra = shlex.split(self.args.station_args)
        self.note(ev="launch", args=extra, **({"network_locos": self.network} if self.network else {}))
        self.station = subprocess.Popen(
            [self.args.station, "--port", "sim", "--capture", self.args.capture] + extra,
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
            self.printed_since_close.add(line)
        return fresh

    def xdotool(self, *words):
        return subprocess.run(["xdotool", *words], capture_output=True, text=True).stdout

    def find_form(self):
        while self.form is None:
            if self.station.poll() is not None:
                time.sleep(0.5)  # the reader thread takes the last lines
                last = [l.decode("latin-1") for _, l in self.new_lines()][-5:]
                raise SystemExit("soak: the station ended before its window showed (status %d)%s" %
                                 (self.station.returncode, "".join("\n  " + l for l in last)))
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
        self.printed_since_close = set()
        self.last_close = time.monotonic()
        self.boxes_waiting = False
        for box in self.xdotool("search", "--onlyvisible", "--name", "^dccstation$").split():
            self.xdotool("windowfocus", "--sync", box, "key", "Return")
        # A window that may be asleep (--stall-window) closes its boxes when it wakes; a
        # failure met before that finds its box still open and is not shown again. A
        # person sees the boxes go before going on.
        stall_s = window_stall_s(shlex.split(self.args.station_args))
        end = time.monotonic() + stall_s + 1.0
        while stall_s and time.monotonic() < end and self.xdotool(
                "search", "--onlyvisible", "--name", "^dccstation$").split():
            self.wait(0.05)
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

    # --- the load on the network listeners ---
    def start_net_load(self):
        """Starts scripts/net_load.py on the addresses the station printed."""
        with self.lines_lock:
            text = "\n".join(l.decode("latin-1") for _, l in self.lines)
        web = re.search(r"web throttle at (http://\S+) \(token in (.+)\)$", text, re.M)
        dccex = re.search(r"DCC-EX protocol on (\S+)$", text, re.M)
        if not web or not dccex:
            raise SystemExit("soak: the station did not print the addresses of --http and --dccex")
        run_dir = os.path.dirname(self.args.log)
        command = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "net_load.py"),
                   "--http", web.group(1), "--token-file", web.group(2), "--dccex", dccex.group(1),
                   "--locos", "%d-%d" % (self.network[0], self.network[-1]),
                   "--summary", os.path.join(run_dir, "net_load.json"), "--control"] + \
            shlex.split(self.args.net_load_args)
        self.note(ev="net load", command=command)
        # SIGTERM stays blocked until it has its handler: it then still writes its counts.
        self.net_load = subprocess.Popen(command, stdin=subprocess.PIPE,
                                         stdout=open(os.path.join(run_dir, "net_load.out"), "w"),
                                         stderr=subprocess.STDOUT,
                                         preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM}))

    def hold_net_writes(self, hold):
        """Holds (or lets go again) the network's writes of command files: around a stop,
        so that the marker the station leaves after taking it stays in place to be seen
        (no poll comes while the signal is stopped to leave another). Lines on its
        standard input, which keep their order (signals sent one right after the other
        would be handled in the order of their numbers)."""
        if self.net_load is not None and self.net_load.poll() is None:
            try:
                self.net_load.stdin.write(b"hold\n" if hold else b"go\n")
                self.net_load.stdin.flush()
            except OSError:
                return
            self.note(ev="net writes held" if hold else "net writes go")
            if hold:
                self.wait(NET_HOLD_S)  # the writes under way, and those queued in the station

    def stop_net_load(self):
        if self.net_load is None:
            return
        self.net_load.stdin.close()
        self.net_load.terminate()
        try:
            self.net_load.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.net_load.kill()
            self.net_load.wait()
        summary = None
        try:
            with open(os.path.join(os.path.dirname(self.args.log), "net_load.json")) as f:
                summary = json.load(f)
        except (OSError, ValueError):
            pass
        self.note(ev="net load ended", status=self.net_load.returncode, summary=summary)
        self.net_load = None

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
            kind, data = self.next_mailbox()
            if mailbox_id == 0:  # locomotive 1 leads every stored stream from now on
                kind, data = "locos", b"Lok01\r\nLok02\r\n"
                # Under load the network's locomotives are listed from the start, after
                # the writer's: their places in the stream never move the writer's.
                data += b"".join(b"Lok%02d\r\n" % n for n in self.network)
            self.make_a_change(data)
            expect = predict(data, self.files)
            if expect["stop"]:
                self.hold_net_writes(True)
            # A random moment of the cycle: the station polls once per stream. Mostly at
            # once, within the short stream that follows a fresh poll, as a program with
            # a queue of commands writes.
            self.wait(self.rng.uniform(0, 0.02 if self.rng.random() < 0.75 else 0.6))
            written = self.put(MAILBOX, data)
            self.frozen = set()
            mailbox_id += 1
            self.note(t=written, ev="mailbox", id=mailbox_id, kind=kind, **logged_data(data, MAILBOX_LIMIT),
                      expect=expect,
                      packets={n: [p.hex() for p in loco_packets(n, self.files[speed_name(n)],
                                                                 self.files[function_name(n)])]
                               for n in expect["names"] if n >= 1 and n not in self.network})
            self.new_lines()
            if expect["refusal"] is None:
                got = self.wait(max(10.0, 4 * self.cycle_s), lambda: self.mailbox_now() == MARKER)
                self.note(ev="taken" if got else "not taken", id=mailbox_id)
                for n in expect["names"]:
                    if n >= 1:
                        self.state[n] = loco_packets(n, self.files[speed_name(n)], self.files[function_name(n)])
                if got:
                    self.cycle_s = max(0.05, min(5.0, time.monotonic() - last_taken))
                    last_taken = time.monotonic()
            else:
                message = expect["refusal"]
                wanted = ("dccstation: " + message).encode("latin-1")
                # Under load boxes stay open a while: one open with this message already
                # keeps the station from showing it again.
                shown = self.network and wanted in self.printed_since_close
                seen = self.wait(max(0.3, 2 * self.cycle_s) if shown else max(4.0, 3 * self.cycle_s),
                                 lambda: any(l == wanted for _, l in self.new_lines()))
                self.note(ev="refused" if seen else "refusal time-out", id=mailbox_id)
                # A refused mailbox is left as it was: the next poll meets it again. (The
                # network's command writer may have merged its lines into it meanwhile.)
                now = self.mailbox_now()
                same = merged_from(now, data, self.network) if self.network else now == data
                if same or not self.network:
                    self.note(ev="left", id=mailbox_id, same=same)
                else:  # under load: what came instead, for the finding
                    self.note(ev="left", id=mailbox_id, same=same,
                              now=None if now is None else as_read(now, MAILBOX_LIMIT).hex())
                for n in expect["read"]:
                    self.state.pop(n, None)  # read from the files of some moment until the next mailbox
                # Until the next mailbox replaces it, the station meets this one at every
                # poll: completing its failing file now would let a poll take it after all.
                self.frozen = set(expect["named"])
            for _ in self.new_lines():
                pass
            if not self.network:
                if expect["refusal"] is not None or self.lines_since_close():
                    self.close_boxes()
            else:  # under load the boxes are closed now and then
                self.boxes_waiting |= expect["refusal"] is not None or self.lines_since_close()
                if self.boxes_waiting and (self.rng.random() < BOX_CLOSE_SHARE or
                                           time.monotonic() - self.last_close > BOX_CLOSE_EVERY_S):
                    self.close_boxes()
            if expect["stop"]:
                self.wait(self.rng.uniform(0.3, 1.5))  # a person sees the stop, reaches for the button
                self.click_reset()
                # A window that may be asleep (--stall-window) takes the click when it
                # wakes: a person waits to see the station come back before going on.
                stall_s = window_stall_s(shlex.split(self.args.station_args))
                if stall_s:
                    self.wait(stall_s + 0.5)
                self.hold_net_writes(False)
            if self.network and mailbox_id == 1 and self.net_load is None:
                self.start_net_load()
        if self.network:
            self.stop_net_load()
            self.close_boxes()  # every box left open is closed before the end
        # The marker put back is a mailbox as well: the station's next poll meets it and
        # rebuilds the stored stream, which then carries what a refused mailbox before it
        # had read. The station leaves a marker as it is, so nothing shows it was taken.
        written = self.put(MAILBOX, MARKER)
        mailbox_id += 1
        self.note(t=written, ev="mailbox", id=mailbox_id, kind=END_MARKER, data=MARKER.hex(),
                  expect=predict(MARKER, self.files), packets={})
        # Long enough for every locomotive of the last mailboxes to show: two streams, or
        # in the quick cycle the fresh pieces still waiting and a round of the stored
        # stream with as much line of fresh pieces (99 locomotives: about 4.3 s).
        self.wait(max(2 * self.cycle_s + 1, END_WAIT_S))
        self.note(ev="taken", id=mailbox_id)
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
PACKET = re.compile(r"^preamble (\d+), ([0-9A-F ]+), error byte (ok|wrong)(, too short)?"
                    r"(?:, longest \"0\" half [0-9.]+ us)?: ")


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


# The rest after a synchronous write (at the start and after each reset) used to lengthen
# the stop bit of its last frame into a bit error, one per opening. The start and reset
# writes return at the transmit reserve now, so the line no longer rests there: none is
# excused (the machinery stays, to be set again should a rest come back).
SYNC_WRITE_BIT_ERRORS = 0
# Bounds of the check, in seconds.
REOPEN_S = 1.0        # from a reset click to the line open again
PLACE_SLACK_S = 0.005  # how far the line's zero may miss the writer's clock
PERSIST_S = 60.0      # longest a locomotive's packet may be missing while the line is open
SLOT_S = 0.007        # line time of one slot (a packet of up to three bytes), generous
LONGEST_PIECE_SLOTS = 9  # the quick cycle's longest piece, a fresh one: a group of slots
STORED_PIECE_SLOTS = 3   # its stored pieces: a third of a group
SLOT_TABLE_SIZE = 312  # slots of the station's table: no stream is longer
QUICK_SLACK_S = 1.0   # beyond the quick cycle's refresh bound: a stall, the poll of a long mailbox
# Station options the check models: any other option that shapes the line makes the
# run's check refuse rather than guess.
SHAPE_OPTIONS = ("--baud", "--preamble", "--power-on-resets")


def option_value(station_args, name):
    """The value of a station option given as "NAME VALUE" or "NAME=VALUE"; None if absent."""
    for k, a in enumerate(station_args):
        if a == name and k + 1 < len(station_args):
            return station_args[k + 1]
        if a.startswith(name + "="):
            return a.split("=", 1)[1]
    return None


def window_stall_s(station_args):
    """How long the window thread may sleep at a time (--stall-window MS/PERIOD_MS): a click
    that meets the sleep is handled when it ends, so the reset may come that much later."""
    value = option_value(station_args, "--stall-window")
    return int(value.split("/")[0]) / 1000.0 if value else 0.0


def read_decoded(text):
    """The decoded capture: packets, line events and faults, with their times in us."""
    out = {"packets": [], "preambles": [], "events": [], "bit_errors": [], "faults": []}
    for line in text.splitlines():
        m = DECODED.match(line)
        if not m:
            continue
        us, rest = int(m.group(1)), m.group(2)
        p = PACKET.match(rest)
        if p:
            out["packets"].append((us, bytes.fromhex(p.group(2)), p.group(3) == "ok" and not p.group(4)))
            out["preambles"].append(int(p.group(1)))
        elif rest.startswith(("OPEN", "CLOSE", "BAUD", "DTR", "RTS")):
            words = rest.split()
            out["events"].append((us, words[0], words[1] if len(words) > 1 else None))
        elif ": bit error" in line:
            out["bit_errors"].append(us)
        elif "packet broken" in rest:
            out["faults"].append((us, rest))
        elif "bits skipped until a preamble" in rest:
            out["faults"].append((us, rest))
    return out


# The kinds of finding, by the words of the check's messages, for the summary.
FINDING_KINDS = (
    ("lost", ("not taken", "refused without its message")),
    ("refused mailbox altered", ("not left as it was",)),
    ("packets never shown", ("never all on the line",)),
    ("refresh late", ("missing from the line",)),
    ("broken packets", ("invalid packet", "packet broken", "bits skipped")),
    ("stop not kept", ("(Notaus)", "reset clicks")),
    ("line not placed", ("cannot be placed",)),
)


def finding_kinds(problems, unexplained, stray_errors, settled):
    kinds = {}
    for text in problems:
        kind = next((k for k, words in FINDING_KINDS if any(w in text for w in words)), "other")
        kinds[kind] = kinds.get(kind, 0) + 1
    for kind, n in (("unexplained packets", len(unexplained)), ("bit errors", len(stray_errors)),
                    ("memory growth", 1 if settled >= 1024 else 0)):
        if n:
            kinds[kind] = n
    return kinds


def altered(data, now_hex, before, network):
    """What a refused mailbox held instead, when the writer logged it (under load);
    `before`: the mailbox it replaced (id, bytes), whose lines may have come back."""
    if now_hex is None:
        return ""
    ours, lines = split_lines(data), split_lines(bytes.fromhex(now_hex))
    gained = [l for l in lines if l not in ours]
    lost = [l for l in ours if l not in lines]
    text = ": it lost %d of its lines and gained %d (%s)" % (
        len(lost), len(gained), b" | ".join(gained[:6]).decode("latin-1"))
    if before is not None:
        theirs = split_lines(before[1])
        back = [l for l in gained if l in theirs]
        if back and all(l in theirs or names_locomotive(l, network) for l in gained):
            text += ", %d of them the lines of mailbox %d, which it replaced" % (len(back), before[0])
    return text


def place_line(entries, events, mailboxes, clicks):
    """The line's zero on the writer's clock, from the emergency stops (the port closes
    between the mailbox write and the marker's return) and the reset clicks (the line
    opens after the click). None with the reason when the line cannot be placed."""
    closes = [us / 1e6 for us, what, _ in events if what == "CLOSE"]
    opens = [us / 1e6 for us, what, _ in events if what == "OPEN"]
    stops = [m for m in mailboxes if m["expect"]["stop"]]
    if not stops:
        return None, "no emergency stop to place the line by"
    if len(closes) < len(stops):
        return None, "%d emergency stops written, %d closings on the line" % (len(stops), len(closes))
    lo, hi = -float("inf"), float("inf")
    for m, close in zip(stops, closes):
        lo = max(lo, m["t"] - close)
        if m.get("done") is not None:
            hi = min(hi, m["done"] - close)
    # Each reset click opens the line after it: the k-th reopening follows the k-th click.
    for c, opened in zip(clicks, opens[1:]):
        lo = max(lo, c - opened)
    if lo > hi + PLACE_SLACK_S:
        return None, "the stops and clicks place the line inconsistently (%.3f s apart)" % (lo - hi)
    return (lo if hi == float("inf") else min(lo, hi)), None


def check(args):
    entries = [json.loads(l) for l in open(args.log)]
    decoded = subprocess.run([args.dccline, "decode", "--capture", args.capture],
                             capture_output=True, text=True)
    if decoded.returncode == 2:
        sys.exit("soak: dccline: " + decoded.stderr.strip())
    line = read_decoded(decoded.stdout)
    packets, events, bit_errors = line["packets"], line["events"], line["bit_errors"]
    problems = []

    launch_entry = next(e for e in entries if e["ev"] == "launch")
    launch = launch_entry["t"]
    station_args = launch_entry.get("args", [])
    quick = "--quick-cycle" in station_args
    reopen_s = REOPEN_S + window_stall_s(station_args)
    # Under load: the network's locomotives, whose packets and mailbox lines the check
    # leaves aside (it holds their places in the stream only).
    network = set(launch_entry.get("network_locos", []))
    shaped = [a for a in station_args if a.split("=")[0] in SHAPE_OPTIONS]
    if shaped:
        sys.exit("soak: the check does not model the line that %s makes" % " ".join(shaped))
    cycle_name = ("quick cycle (stored pieces of %d slots, fresh ones up to %d)" % (STORED_PIECE_SLOTS, LONGEST_PIECE_SLOTS)
                  if quick else "standard cycle (whole streams)")
    end_t = next((e["t"] for e in entries if e["ev"] == "end"), entries[-1]["t"])
    clicks = [e["t"] for e in entries if e["ev"] == "click"]
    mailboxes = {e["id"]: dict(e) for e in entries if e["ev"] == "mailbox"}
    outcome, outcome_t, left_same, left_now = {}, {}, {}, {}
    for e in entries:
        if e.get("id") in mailboxes and e["ev"] in ("taken", "not taken", "refused", "refusal time-out"):
            outcome[e["id"]], outcome_t[e["id"]] = e["ev"], e["t"]
        elif e.get("id") in mailboxes and e["ev"] == "left":
            left_same[e["id"]] = e["same"]
            left_now[e["id"]] = e.get("now")
    order = sorted(mailboxes)
    for k, mid in enumerate(order):
        m = mailboxes[mid]
        m["done"] = outcome_t.get(mid) if outcome.get(mid) == "taken" else None
        m["next"] = mailboxes[order[k + 1]]["t"] if k + 1 < len(order) else end_t

    # --- The line placed on the writer's clock ---
    zero, why = place_line(entries, events, [mailboxes[i] for i in order], clicks)
    if zero is None:
        problems.append("the line's start cannot be placed: " + why)
        zero = launch
    to_us = lambda t: (t - zero) * 1e6
    to_s = lambda us: zero + us / 1e6

    # Under load the network's command writer may put its line over the marker a stop
    # mailbox left before the writer saw it (it holds its writes around stops, but one
    # under way may still land). Only a poll that read the mailbox's "Notaus" closes the
    # line, so a closing after its write and before the next mailbox shows it taken.
    stops_seen_by_line = 0
    if network:
        close_s = [to_s(us) for us, what, _ in events if what == "CLOSE"]
        for mid in order:
            m = mailboxes[mid]
            if m["expect"]["stop"] and m["expect"]["refusal"] is None and outcome.get(mid) == "not taken" and \
                    any(m["t"] - PLACE_SLACK_S <= c <= m["next"] for c in close_s):
                outcome[mid] = "taken"
                stops_seen_by_line += 1

    # --- Faults the monitor reports: only the break where the line closes is expected ---
    faults = [(us, text) for us, text in line["faults"] if "the input ends" not in text]
    invalid = [(us, b.hex()) for us, b, ok in packets if not ok]
    for us, h in invalid[:10]:
        problems.append("at %d us: invalid packet %s" % (us, h))

    # --- Openings, closings, emergency stops and resets ---
    stops = [mailboxes[i] for i in order if mailboxes[i]["expect"]["stop"]]
    closings = [(us, k) for k, (us, what, _) in enumerate(events) if what == "CLOSE"]
    tx_us = [us for us, _, _ in packets]
    for m, (cus, k) in zip(stops, closings):
        before = [what + (" " + v if v else "") for _, what, v in events[:k]][-1:]
        if before != ["DTR 0"]:
            problems.append("mailbox %d (Notaus): the event before the closing is %s, not DTR 0" % (m["id"], before))
        if to_s(cus) < m["t"] - PLACE_SLACK_S or (m["done"] is not None and to_s(cus) > m["done"] + PLACE_SLACK_S):
            problems.append("mailbox %d (Notaus): the port closed %.3f s after the write, not before the marker"
                            % (m["id"], to_s(cus) - m["t"]))
        later = [c for c in clicks if c > m["t"]]
        click = later[0] if later else end_t
        reopen = next((us for us, what, _ in events if what == "OPEN" and us > cus), None)
        if reopen is not None and to_s(reopen) < click:
            problems.append("mailbox %d (Notaus): the line opened again %.3f s before the click"
                            % (m["id"], click - to_s(reopen)))
        if later and (reopen is None or to_s(reopen) > click + reopen_s):
            problems.append("mailbox %d (Notaus): the line not open again within %.1f s of the click%s"
                            % (m["id"], reopen_s, "" if reopen is None else " (%.3f s)" % (to_s(reopen) - click)))
        quiet_end = reopen if reopen is not None else float("inf")
        sent = bisect.bisect_left(tx_us, quiet_end) - bisect.bisect_right(tx_us, cus)
        if sent > 0:
            problems.append("mailbox %d (Notaus): %d packets on the line while stopped" % (m["id"], sent))
    for m in stops[len(closings):]:
        problems.append("mailbox %d (Notaus): the port never closed" % m["id"])
    opens_after_clicks = len([1 for _, what, _ in events if what == "OPEN"]) - 1
    if opens_after_clicks < len(clicks):
        problems.append("%d reset clicks, %d openings after the start" % (len(clicks), opens_after_clicks))
    closed = []  # (from, to) in us: the line closed
    for cus, k in closings:
        reopen = next((us for us, what, _ in events[k:] if what == "OPEN"), float("inf"))
        closed.append((cus, reopen))

    # --- Bit errors: only the rest after each opening's synchronous write ---
    segments = read_capture_frames(args.capture)
    sync_gaps, gaps, excused = [], [], []
    # The synchronous write at an opening is one piece, or one stream of at most the
    # whole slot table: a first gap later than that is no seam of it.
    first_write_us = SLOT_S * 1e6 * (LONGEST_PIECE_SLOTS if quick else SLOT_TABLE_SIZE)
    for seg in segments:
        frames = seg["frames"]
        first_idle = True
        for a, b in zip(frames, frames[1:]):
            gap = b - (a + FRAME_US)
            if gap < LINE_BIT_US / 2:
                continue  # times are cut to whole microseconds
            if first_idle and a - frames[0] > first_write_us:
                first_idle = False
            if first_idle:  # right after the opening's synchronous write
                sync_gaps.append(gap)
                excused.append([a, a + FRAME_US, SYNC_WRITE_BIT_ERRORS])  # the write's last frame
                first_idle = False
            gaps.append(gap)
    stray_errors, excused_at = [], []
    for us in bit_errors:
        slot = next((x for x in excused if x[0] <= us < x[1] and x[2] > 0), None)
        if slot:
            slot[2] -= 1
            excused_at.append(us)
        else:
            stray_errors.append(us)
    # The excused bit error breaks the packet whose end bit it is: that break goes with it.
    broken_by_rest = [(us, text) for us, text in faults if "by a bit error" in text and
                      any(us <= e <= us + kMaxPacketUs for e in excused_at)]
    faults = [f for f in faults if f not in broken_by_rest]
    for us, text in faults[:10]:
        problems.append("at %d us: %s" % (us, text))
    is_speed = lambda b: b != IDLE_PACKET and (b[1] & 0xC0) == 0x40
    if quick:
        # A group of the slot layout starts at a speed packet that follows no speed packet
        # (its first place always holds a locomotive). A stored group goes in three pieces,
        # a fresh one in one: three seams a group is an estimate from above.
        boundaries = 3 * sum(1 for k, (us, b, ok) in enumerate(packets)
                             if ok and is_speed(b) and (k == 0 or not is_speed(packets[k - 1][1])))
    else:
        starts = sum(1 for us, b, ok in packets if ok and b[0] == 1 and is_speed(b))
        fresh_without_1 = sum(1 for m in mailboxes.values()
                              if outcome.get(m["id"]) == "taken" and m["packets"] and "1" not in m["packets"])
        boundaries = starts + fresh_without_1
    gaps.sort()
    padded = [0.0] * max(0, boundaries - len(gaps)) + gaps

    # --- What each locomotive may show and must keep showing, mailbox by mailbox ---
    file_log = [(e["t"], e["name"], bytes.fromhex(e["data"]) if e["data"] is not None else None)
                for e in entries if e["ev"] == "file"]

    def versions(n, t_from, t_to):
        """The packets of every state of n's files from t_from to t_to."""
        names, now, out = (speed_name(n), function_name(n)), {}, []
        def current():
            if now.get(names[0]) is not None and now.get(names[1]) is not None:
                out.append(tuple(loco_packets(n, now[names[0]], now[names[1]])))
        for t, name, data in file_log:
            if t > t_to:
                break
            if name not in names:
                continue
            if t >= t_from and not out:
                current()  # as it was at t_from
            now[name] = data
            if t >= t_from:
                current()
        current()
        return out

    def late_take(m):
        """A refused mailbox whose failing file the writer completed while it stood: a
        later poll may have taken it after all. The packets of its locomotives then, or None."""
        if m["expect"]["refusal"] is None or not m["expect"]["refusal"].startswith("Datei "):
            return None  # only a missing file can come while the mailbox stands
        data, files = bytes.fromhex(m["data"]), {}
        for t, name, content in file_log:
            if t > m["next"]:
                break
            if content is None:
                files.pop(name, None)
            else:
                files[name] = content
            if t < m["t"]:
                continue
            expect = predict(data, files)
            if expect["refusal"] is None:
                return {n: tuple(loco_packets(n, files[speed_name(n)], files[function_name(n)]))
                        for n in expect["names"] if n >= 1}
        return None

    by_loco = {}  # n -> [(us, bytes)] in line order
    for us, b, ok in packets:
        if ok and b != IDLE_PACKET and b[0] not in network:
            by_loco.setdefault(b[0], []).append((us, b))

    def first_all_seen(n, wanted, t0_us):
        """When the last of `wanted` has first been on the line from t0_us on."""
        seen = set()
        for us, b in by_loco.get(n, []):
            if us >= t0_us and b in wanted and b not in seen:
                seen.add(b)
                if len(seen) == len(wanted):
                    return us
        return None

    # The changes of each locomotive's state: a mailbox that takes it sets its packets;
    # a refused mailbox may leave it with what its files held at any poll that met it.
    changes = {}  # n -> [(us, "set", packets) or (us, "loose", packets)]
    state = {}
    changed = unchanged = 0
    for mid in order:
        m = mailboxes[mid]
        w_us = to_us(m["t"])
        if outcome.get(mid) == "taken":
            news = {int(n): tuple(bytes.fromhex(h) for h in hs) for n, hs in m["packets"].items()}
            if news:
                if all(state.get(n) == new for n, new in news.items()):
                    unchanged += 1
                else:
                    changed += 1
            for n, new in news.items():
                changes.setdefault(n, []).append((w_us, "set", set(new)))
                state[n] = new
        elif m["expect"]["refusal"] is not None and outcome.get(mid) in ("refused", "refusal time-out"):
            # A time-out: the station showed the message late (a box with the same text,
            # reopened by a poll of the mailbox before, was still open); it refused all
            # the same, and read what it read.
            if not left_same.get(mid, False):
                k = order.index(mid)
                before = (order[k - 1], bytes.fromhex(mailboxes[order[k - 1]]["data"])) if k else None
                problems.append("mailbox %d (%s): the refused mailbox was not left as it was%s" %
                                (mid, m["kind"], altered(bytes.fromhex(m["data"]), left_now.get(mid), before,
                                                         network)))
            late = late_take(m) or {}
            for n in set(m["expect"]["read"]) | set(late):
                candidates = set()
                for v in versions(n, m["t"], m["next"]):
                    candidates.update(v)
                changes.setdefault(n, []).append((w_us, "loose", candidates))
                state.pop(n, None)
    line_end_us = max([us for us, _, _ in events] + [p[0] for p in packets] + [0]) + 1

    # Per locomotive: spans (from_us, to_us, its packets so far, packets that must keep
    # coming or None): from the first showing of all its new packets until the next
    # mailbox naming it, the station must keep sending them. (What may show at all comes
    # from the model of the streams below.)
    spans = {}
    for n, cs in changes.items():
        allowed, out = set(), []
        for k, (w, kind, new) in enumerate(cs):
            w_next = cs[k + 1][0] if k + 1 < len(cs) else line_end_us
            if kind == "loose":
                allowed = allowed | new
                out.append((w, w_next, allowed, None))
                continue
            settle = first_all_seen(n, new, w)
            if settle is None:
                # A stop discards the streams still queued: a mailbox naming n again (the
                # stop's own, or one after it) may then have replaced these packets before
                # they ever went out.
                stopped = any(w <= c <= w_next + 5e6 for c, _ in closed) and k + 1 < len(cs)
                # The quick cycle's fresh packets wait per locomotive and take the latest
                # status: a mailbox naming n again before they went out replaces them.
                superseded = quick and k + 1 < len(cs)
                if not stopped and not superseded:
                    problems.append("locomotive %d: its packets from the mailbox at %d us never all on the line"
                                    % (n, w))
                settle = line_end_us
            out.append((w, min(settle, w_next), allowed | new, None))
            if settle < w_next:
                out.append((settle, w_next, new, new))
                allowed = new
            else:
                allowed = allowed | new
        spans[n] = out

    # The station's streams, modelled as it builds them: the slot table outlives builds,
    # so the last, partly written group of a stream carries what earlier builds left in
    # its slots. Uncertain slots (a refused mailbox may leave a locomotive with any state
    # its files had while it stood; a stored build may or may not come between two
    # mailboxes) hold every packet they may hold.
    slots = [set() for _ in range(SLOT_TABLE_SIZE)]
    for k in range(1, 301):
        slots[k] = {IDLE_PACKET}
    count, slot_counts = [0], []
    stored, listed = {}, set()  # n -> set of packet triples it may hold; names ever listed

    def build(entries, fresh, merged=0):
        """merged: up to this many more locomotives after those of `entries` (network
        lines the command writer may have merged into the mailbox): their packets are
        left aside, but the stream may reach as far as they would take it."""
        composed, new_count = 0, (count[0] if fresh else 0)
        for n, triples in entries:
            composed += 1
            base, pos = 9 * ((composed - 1) // 3), (composed - 1) % 3
            for offset, k in ((1, 0), (4, 1), (7, 2)):
                slots[base + pos + offset] = {t[k] for t in triples}
            new_count = base + pos + 7
        if merged:
            reach = composed + merged
            new_count = max(new_count, 9 * ((reach - 1) // 3) + (reach - 1) % 3 + 7)
        count[0] = max(new_count, 9)
        slot_counts.append(count[0])
        return set().union(*slots[1:count[0] + 1])

    def stored_build():
        if quick:
            # The quick cycle rebuilds the stored stream at every poll that builds, and its
            # slots past the last locomotive were never written by a fresh build (those
            # name no more locomotives than the stored stream holds): idle packets.
            return {IDLE_PACKET}.union(*(set(t) for n in listed if n in stored for t in stored[n]))
        return build([(n, stored[n]) for n in sorted(listed) if n in stored], fresh=False)

    def fresh_build(named_packets):
        """named_packets: [(n, set of triples)]. The quick cycle's fresh pieces hold those
        locomotives' packets and idle packets only."""
        if quick:
            return {IDLE_PACKET}.union(*(set(t) for _, triples in named_packets for t in triples))
        named_net = {n for n, _ in named_packets if n in network}
        return build(named_packets, fresh=True, merged=len(network - named_net))

    builds = {0: stored_build()}  # mailbox -> packets its builds may put on the line
    listed_counts = [(-float("inf"), 0)]  # (from us, locomotives a stored stream carries)
    for mid in order:
        m = mailboxes[mid]
        lines = split_lines(bytes.fromhex(m["data"]))
        expect = m["expect"]
        on_line = set()
        if outcome.get(mid) == "taken":
            if len(lines) >= 2:
                named = [int(n) for n in m["packets"]]
                listed.update(named)
                for n in named:
                    stored[n] = {tuple(bytes.fromhex(h) for h in m["packets"][str(n)])}
                # The network's locomotives take their places; what they hold is left aside.
                for n in network.intersection(expect["names"]):
                    listed.add(n)
                    stored[n] = set()
                    named.append(n)
                on_line |= fresh_build([(n, stored[n]) for n in sorted(named)])
                # The poll that meets the marker may come before the next mailbox or not.
                after_fresh, fresh_count = [set(x) for x in slots], count[0]
                on_line |= stored_build()
                for k in range(len(slots)):
                    slots[k] |= after_fresh[k]
                count[0] = max(count[0], fresh_count)
            else:
                on_line |= stored_build()
        elif expect["refusal"] is not None:
            for n in expect["read"]:
                listed.add(n)
                stored[n] = stored.get(n, set()) | set(versions(n, m["t"], m["next"]))
            late = late_take(m) if outcome.get(mid) == "refused" else None
            if late:  # taken by a later poll, or not
                before, before_count = [set(x) for x in slots], count[0]
                listed.update(late)
                for n, packets_n in late.items():
                    stored[n] = stored.get(n, set()) | {packets_n}
                if len(lines) >= 2:
                    on_line |= fresh_build([(n, {late[n]}) for n in sorted(late)])
                on_line |= stored_build()
                for k in range(len(slots)):
                    slots[k] |= before[k]
                count[0] = max(count[0], before_count)
        builds[mid] = on_line
        listed_counts.append((to_us(m["t"]), len([n for n in listed if n in stored])))
    # A mailbox's streams go out from its write on, until the streams of the next mailbox
    # that builds any are queued (by the time it is taken) and two of the longest streams
    # (about 7 ms a slot) have passed.
    # In the quick cycle the poll that takes a mailbox rebuilds the stored stream: what
    # was queued before it (a piece, the reserve) goes out within two pieces.
    stream_s = 2 * SLOT_S * (LONGEST_PIECE_SLOTS if quick else max(slot_counts + [9])) + 0.1
    with_builds = [mid for mid in order if builds[mid]]
    windows = [(-float("inf"), to_us(mailboxes[with_builds[0]]["t"] if with_builds else end_t) + stream_s * 1e6,
                builds[0])]
    for k, mid in enumerate(with_builds):
        nxt = with_builds[k + 1] if k + 1 < len(with_builds) else None
        until = outcome_t.get(nxt, end_t) if nxt is not None else float("inf")
        windows.append((to_us(mailboxes[mid]["t"]), to_us(until + stream_s) if nxt is not None else float("inf"),
                        builds[mid]))
    starts_us = [a for a, _, _ in windows]
    unexplained = []
    for us, b, ok in packets:
        if not ok or b == IDLE_PACKET or b[0] in network:
            continue
        k = bisect.bisect_right(starts_us, us)
        if not any(a <= us <= z and b in allowed for a, z, allowed in windows[max(0, k - 40):k]):
            unexplained.append((us, b.hex()))

    # Persistence: a settled locomotive's packets keep coming while the line is open.
    def open_time(a, z):
        t = z - a
        for c, o in closed:
            t -= max(0.0, min(z, o) - max(a, c))
        return t
    # Fresh streams carry only the locomotives their mailbox named, and mailboxes written
    # one right after the other keep the stored stream off the line meanwhile: so the
    # test is per stored stream. Locomotive 1 (named first, its files never removed)
    # opens every stored stream; a stretch from one of its speed packets to the next that
    # carries the speed packets of nearly every locomotive a stored stream holds then is
    # taken for a stored stream. A packet missing from two of them was forgotten. Beyond
    # that, no packet may be missing from the open line for PERSIST_S.
    opener = sorted(us for us, b in by_loco.get(1, []) if (b[1] & 0xC0) == 0x40)
    speeds = sorted((us, b[0]) for us, b, ok in packets if ok and b != IDLE_PACKET and (b[1] & 0xC0) == 0x40)
    speed_us = [us for us, _ in speeds]
    count_us = [a for a, _ in listed_counts]
    stored_streams = []
    for a, z in zip(opener, opener[1:]):
        held = listed_counts[bisect.bisect_right(count_us, a) - 1][1]
        addresses = {n for _, n in speeds[bisect.bisect_left(speed_us, a):bisect.bisect_left(speed_us, z)]}
        # A stream cut short by a stop, or by the rest after a synchronous write (which
        # takes its last packet), is no whole stored stream.
        cut = bisect.bisect_left(excused_at, a) < bisect.bisect_left(excused_at, z) or \
            any(c < z and o > a for c, o in closed)
        if held >= 4 and len(addresses) >= max(held - 2, 0.9 * held) and not cut:
            stored_streams.append((a, z))
    stream_starts = [a for a, _ in stored_streams]

    def refresh_bound_s(x, y):
        """The quick cycle's bound on the time between two refreshes of a locomotive: in
        line time two rounds of the stored stream of G groups (fresh pieces take at most
        as much line as the stored pieces between them) and one fresh piece of a group,
        and some slack; a stop in between starts the round again after the reset, so each
        adds another bound."""
        held = listed_counts[bisect.bisect_right(count_us, y) - 1][1]
        groups = max(1, (held + 2) // 3)
        stops_between = sum(1 for c, _ in closed if x < c < y)
        return ((2 * groups + 1) * LONGEST_PIECE_SLOTS * SLOT_S + QUICK_SLACK_S) * (1 + stops_between)

    longest, stale, closest = 0.0, [], 0.0  # closest: the largest gap / bound, quick cycle
    times_of = {}
    for n, seen in by_loco.items():
        for us, b in seen:
            times_of.setdefault(b, []).append(us)
    for n, ss in spans.items():
        for a, z, _, required in ss:
            if not required:
                continue
            for b in required:
                times = times_of.get(b, [])
                marks = [a] + times[bisect.bisect_left(times, a):bisect.bisect_right(times, z)] + [z]
                for x, y in zip(marks, marks[1:]):
                    gap = open_time(x, y) / 1e6
                    longest = max(longest, gap)
                    k = bisect.bisect_right(stream_starts, x)
                    missed = 0
                    while k < len(stored_streams) and stored_streams[k][1] < y:
                        missed, k = missed + 1, k + 1
                    bound = refresh_bound_s(x, y) if quick else PERSIST_S
                    closest = max(closest, gap / bound)
                    if missed >= 2 or gap > PERSIST_S or gap > bound:
                        stale.append((n, b.hex(), x, gap, missed, bound))
                        break
    for n, h, x, gap, openings, bound in stale[:10]:
        problems.append("locomotive %d: %s missing from the line for %.1f s from %d us, from %d stored streams"
                        " (bound %.1f s)" % (n, h, gap, x, openings, bound))

    # --- Command latency as the writer sees it: from the mailbox's rename to the end bit
    # of the last first packet of its changed locomotives (the next packet's start less
    # its preamble), on the writer's clock through the line's placed zero ---
    preambles = line["preambles"]
    end_of = {}
    for k, (us, b, ok) in enumerate(packets):
        nxt = packets[k + 1][0] - preambles[k + 1] * 2 * LINE_BIT_US if k + 1 < len(packets) else None
        end_of[us] = nxt if nxt is not None and nxt - us < kMaxPacketUs else us + kMaxPacketUs / 2
    latencies, firsts, known = [], [], {}  # firsts: to the first changed locomotive instead
    alone, busy_until = [], -float("inf")  # alone: written when nothing before it still waited
    one_piece = []  # of them, naming at most three locomotives: one fresh piece in the quick cycle
    for mid in order:
        m = mailboxes[mid]
        if outcome.get(mid) == "taken" and m["packets"]:
            w_us, first_end, last, whole = to_us(m["t"]), None, None, not m["expect"]["stop"]
            for n_text, hs in m["packets"].items():
                n, new = int(n_text), tuple(bytes.fromhex(h) for h in hs)
                fresh = set(new) - set(known.get(n, ()))
                known[n] = new
                if not fresh:
                    continue
                first = next((us for us, b in by_loco.get(int(n), []) if us >= w_us and b in fresh), None)
                if first is None or any(w_us <= c <= first for c, _ in closed):
                    whole = False
                    continue
                last = max(last or 0, end_of[first])
                first_end = min(first_end or float("inf"), end_of[first])
            if whole and last is not None:
                latencies.append((last - w_us) / 1000)
                firsts.append((first_end - w_us) / 1000)
                if w_us > busy_until:
                    alone.append((last - w_us) / 1000)
                    if len(m["packets"]) <= 3:
                        one_piece.append((last - w_us) / 1000)
            busy_until = max(busy_until, last if whole and last is not None else w_us + kMaxPacketUs)
        elif m["expect"]["refusal"] is not None:
            for n in set(m["expect"]["read"]) | set(late_take(m) or {}):
                known.pop(n, None)
    latencies.sort()
    firsts.sort()
    alone.sort()
    one_piece.sort()

    # --- Mailboxes taken or refused as the rules say ---
    stderr_lines = [(e["t"], e["line"]) for e in entries if e["ev"] == "stderr"]
    close_starts = [e["t"] for e in entries if e["ev"] == "close boxes"]
    examined = refused = lost = 0
    # The marker the writer puts back at the end only closes the run: not counted.
    counted = [mid for mid in order if mailboxes[mid]["kind"] != END_MARKER]
    for mid in counted:
        m = mailboxes[mid]
        expect = m["expect"]
        if expect["refusal"] is None:
            if outcome.get(mid) != "taken":
                lost += 1
                problems.append("mailbox %d (%s) not taken" % (mid, m["kind"]))
            else:
                examined += 1
        else:
            text = "dccstation: " + expect["refusal"]
            reported = any(m["t"] <= t <= m["next"] + 0.5 and l == text for t, l in stderr_lines)
            if not reported:  # its box was open still: the box stands for its repeats
                before = [t for t, l in stderr_lines if l == text and t < m["t"]]
                if before and any(c >= m["t"] for c in close_starts if c > before[-1]) and \
                        not any(before[-1] < c < m["t"] for c in close_starts):
                    reported = True
            if reported:
                refused += 1
            else:
                lost += 1
                problems.append("mailbox %d (%s) refused without its message %r" % (mid, m["kind"], text))

    rss = [(e["t"], e["kb"]) for e in entries if e["ev"] == "rss"]
    t0 = rss[0][0] if rss else 0
    after_minute = [kb for t, kb in rss if t - t0 >= 60]
    at_minute = after_minute[0] if after_minute else None

    load = sorted(float(e["load"]) for e in entries if e["ev"] == "load")
    duration = (entries[-1]["t"] - launch) / 60
    print("soak: %.1f minutes, line zero %.3f s after the launch, %d resets clicked; the %s" %
          (duration, zero - launch, len(clicks), cycle_name))
    print("mailboxes: written %d, examined %d, refused %d, lost %d" % (len(counted), examined, refused, lost))
    print("  naming locomotives: %d changed what is on the line, %d changed nothing (they prove nothing)"
          % (changed, unchanged))
    kinds = {}
    for m in mailboxes.values():
        kinds[m["kind"]] = kinds.get(m["kind"], 0) + 1
    print("  by kind: " + ", ".join("%s %d" % kv for kv in sorted(kinds.items())))
    print("packets on the line: %d, unexplained %d, invalid %d; other monitor faults %d (and %d packets"
          " broken by the rest after a synchronous write)" %
          (len(packets), len(unexplained), len(invalid), len(faults), len(broken_by_rest)))
    if stops_seen_by_line:
        print("  stops whose marker the writer did not see, taken as the line's closing shows: %d"
              % stops_seen_by_line)
    print("emergency stops %d, closings %d, openings after the start %d; longest a settled packet was"
          " missing while the line was open %.2f s (bound: %s)" %
          (len(stops), len(closings), opens_after_clicks, longest,
           "two rounds of G groups, a group and %.1f s, at most %.0f%% of it used"
           % (QUICK_SLACK_S, 100 * closest) if quick else "two stored streams, or %.0f s" % PERSIST_S))
    if latencies:
        print("command latency (rename to the end bit of the last changed locomotive's first new packet):"
              " %d mailboxes, p50 %.0f ms, p99 %.0f ms, max %.0f ms"
              % (len(latencies), percentile(latencies, 0.5), percentile(latencies, 0.99), latencies[-1]))
        print("  to the first changed locomotive's: p50 %.0f ms, p99 %.0f ms, max %.0f ms (a mailbox's"
              " locomotives wait behind what the mailboxes before it queued)"
              % (percentile(firsts, 0.5), percentile(firsts, 0.99), firsts[-1]))
    if alone:
        print("  of them written when every locomotive of the mailboxes before it was on the line:"
              " %d, p50 %.0f ms, p99 %.0f ms, max %.0f ms"
              % (len(alone), percentile(alone, 0.5), percentile(alone, 0.99), alone[-1]))
    if one_piece:
        print("  and of those naming at most three locomotives: %d, p50 %.0f ms, p99 %.0f ms, max %.0f ms"
              % (len(one_piece), percentile(one_piece, 0.5), percentile(one_piece, 0.99), one_piece[-1]))
    print("bit errors while the signal runs: %d (and %d at the %d boundaries after a synchronous write,"
          " at most %d each)" % (len(stray_errors), len(bit_errors) - len(stray_errors), len(sync_gaps),
                                 SYNC_WRITE_BIT_ERRORS))
    print("idle line between %s: %d boundaries, %d with idle time; p50 %.0f us, p99 %.0f us, max %.0f us"
          % ("pieces" if quick else "streams", boundaries, len(gaps), percentile(padded, 0.5),
             percentile(padded, 0.99), gaps[-1] if gaps else 0))
    if sync_gaps:
        print("  of them right after a synchronous start or reset write: %d, median %.1f ms" %
              (len(sync_gaps), sorted(sync_gaps)[len(sync_gaps) // 2] / 1000))
    if rss:
        print("memory (VmRSS): %d kB at the start, %s kB at 1 min, %d kB at the end, max after 1 min %d kB" %
              (rss[0][1], at_minute, rss[-1][1], max(after_minute or [0])))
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
    else:
        print("  growth: not judged, the run is too short (it needs samples after minute 3)")
    if load:
        print("load average (1 min) during the run: min %.2f, median %.2f, max %.2f" %
              (load[0], load[len(load) // 2], load[-1]))
    net = next((e for e in entries if e["ev"] == "net load ended"), None)
    if network:
        counts = ((net or {}).get("summary") or {}).get("counts")
        print("network load (locomotives %d-%d, their packets and mailbox lines left aside): %s" %
              (min(network), max(network),
               ", ".join("%s %d" % kv for kv in counts.items()) if counts else "no summary"))
    for text in problems[:30]:
        print("  " + text)
    for us, h in unexplained[:10]:
        print("  unexplained packet at %d us: %s" % (us, h))
    for us in stray_errors[:10]:
        print("  bit error at %d us" % us)
    failed = problems or unexplained or stray_errors or settled >= 1024
    if args.summary:
        reserve = option_value(station_args, "--tx-reserve") or "10"
        figures = {
            "cycle": "quick" if quick else "standard", "reserve_ms": int(reserve), "args": station_args,
            "minutes": round(duration, 1), "mailboxes": len(counted), "examined": examined,
            "refused": refused, "lost": lost, "unexplained": len(unexplained), "packets": len(packets),
            "idle_seams": len(gaps), "seams": boundaries, "idle_p99_us": percentile(padded, 0.99),
            "idle_max_us": gaps[-1] if gaps else 0, "bit_errors": len(stray_errors),
            "latency_ms": [percentile(latencies, 0.5), percentile(latencies, 0.99)] if latencies else None,
            "latency_alone_ms": [percentile(alone, 0.5), percentile(alone, 0.99)] if alone else None,
            "memory_growth_kb": settled if early and late else None,
            "anon_growth_kb": (max(anon_after) - anon_after[0]) if anon_after else None,
            "load_median": load[len(load) // 2] if load else None,
            "problems": len(problems), "findings": finding_kinds(problems, unexplained, stray_errors, settled),
            "passed": not failed,
            "net_load": (net or {}).get("summary"),
        }
        with open(args.summary, "w") as f:
            json.dump(figures, f)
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
    run.add_argument("--station-args", default="", help="more station options, one string")
    run.add_argument("--load", action="store_true",
                     help="the station serves --http and --dccex: drive them with scripts/net_load.py")
    run.add_argument("--net-load-args", default="", help="more options for scripts/net_load.py, one string")
    chk = sub.add_parser("check")
    chk.add_argument("--log", required=True)
    chk.add_argument("--capture", required=True)
    chk.add_argument("--dccline", required=True)
    chk.add_argument("--summary", help="also write the figures to this file (JSON)")
    args = parser.parse_args()
    if args.command == "run":
        for name in ("station", "workdir", "capture", "log"):
            setattr(args, name, os.path.abspath(getattr(args, name)))
        Writer(args).run()
        return 0
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
