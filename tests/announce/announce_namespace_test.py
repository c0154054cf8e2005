#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The station's announcement proven on a network of its own.

    announce_namespace_test.py ANNOUNCE_PROBE

Makes a network namespace (with its own mount and PID namespaces, so that everything
started in it dies with it), brings up loopback and one link with multicast and an
address of its own (a dummy link, or a veth pair where the kernel has no dummy), and
starts a dbus-daemon on a private socket (DBUS_SYSTEM_BUS_ADDRESS) and an avahi-daemon
that serves that link alone. No packet leaves the namespace. Then, with
announce_probe (tests/announce/announce_probe.cpp) standing in for the station:

  - started before avahi-daemon, it says once that there is none, and announces both
    services (_withrottle._tcp on 0.0.0.0, _http._tcp on the link's address) as soon
    as the daemon has started; avahi-browse -rpt finds them with name, port, address
    and TXT;
  - a second one with the same name gets "NAME #2" for its WiThrottle service and
    leaves its loopback web throttle out, with the reason; when it ends, its service
    is gone from the network;
  - avahi-daemon stopped and started again: the first one says the daemon went, and
    announces itself again.

Never runs in the machine's own network namespace: the part that starts daemons checks
that it is in a new one. Where no namespace can be made (not root, a kernel or sandbox
without them, missing tools), it prints the reason and exits 77, which CTest counts as
skipped. Bounded: every wait has its limit, the whole run 60 s.
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ("unshare", "ip", "mount", "dbus-daemon", "avahi-daemon", "avahi-browse")
NAMESPACES = ["--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc"]
RUN_LIMIT = 60      # s, the whole run inside the namespace
WAIT_LIMIT = 15     # s, any one thing awaited

NAME = "Anlage im Keller"
LINK, PEER = "dcc0", "dcc1"
ADDRESS = "10.203.0.1"  # the link's own: 10.203.0.0/24 exists only inside the namespace
WITHROTTLE_PORT, SECOND_WITHROTTLE_PORT, HTTP_PORT = 12090, 12091, 8080


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


class Failure(Exception):
    pass


# ---------------------------------------------------------------------------- outside

def outside(probe):
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        skip("not installed: " + ", ".join(missing) + " (scripts/setup.sh installs them)")
    if os.geteuid() != 0:
        # A user namespace is not enough: avahi-daemon hands its runtime directory to
        # the user avahi, whom such a namespace does not map.
        skip("not root: a network namespace with an avahi-daemon in it needs root")
    options = list(NAMESPACES)
    try:
        check = subprocess.run(["unshare", *options, "true"], capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        skip("unshare did not return within 10 s")
    if check.returncode != 0:
        skip("cannot make a network namespace here: " + (check.stderr.strip() or f"exit {check.returncode}"))

    own_namespace = str(os.stat("/proc/self/ns/net").st_ino)
    scratch = tempfile.mkdtemp(prefix="dcc-announce-")
    try:
        inner = subprocess.run(
            ["unshare", *options, "--", sys.executable, os.path.abspath(__file__),
             "--inside", probe, scratch, own_namespace],
            timeout=RUN_LIMIT + 15)
        return inner.returncode
    except subprocess.TimeoutExpired:
        print("FAILED: the run in the namespace did not end in time", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# ----------------------------------------------------------------------------- inside

class Process:
    """A program started in the namespace, its output read line by line with limits."""

    def __init__(self, name, words, env, stdin=False, merge_stderr=False):
        self.name = name
        self.lines = []
        self._partial = b""
        self.proc = subprocess.Popen(
            words, env=env, stdout=subprocess.PIPE,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stderr=subprocess.STDOUT if merge_stderr else None)

    def _read_some(self, until):
        left = until - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.proc.stdout], [], [], left)
        if not ready:
            return False
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        if not chunk:
            return None  # ended
        self._partial += chunk
        *whole, self._partial = self._partial.split(b"\n")
        self.lines.extend(line.decode("utf-8", "replace") for line in whole)
        return True

    def expect(self, pattern, what, after=0, limit=WAIT_LIMIT):
        """The first line from index `after` on that matches; its index and match."""
        until = time.monotonic() + limit
        seen = after
        while True:
            for index in range(seen, len(self.lines)):
                found = re.search(pattern, self.lines[index])
                if found:
                    return index, found
            seen = len(self.lines)
            state = self._read_some(until)
            if state is None:
                raise Failure(f"{self.name} ended before {what}")
            if state is False and time.monotonic() >= until:
                raise Failure(f"{self.name}: no {what} within {limit} s")

    def finish_input(self):
        self.proc.stdin.close()

    def wait(self, limit=WAIT_LIMIT):
        until = time.monotonic() + limit
        while self._read_some(until):
            pass
        return self.proc.wait(timeout=max(0.1, until - time.monotonic()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def log(self):
        return f"--- {self.name} ---\n" + "\n".join(self.lines + [self._partial.decode("utf-8", "replace")])


def run(words, what):
    done = subprocess.run(words, capture_output=True, text=True, timeout=WAIT_LIMIT)
    if done.returncode != 0:
        raise Failure(f"{what}: {' '.join(words)}: {done.stderr.strip()}")


def bring_up_link():
    run(["ip", "link", "set", "lo", "up"], "loopback")
    made = subprocess.run(["ip", "link", "add", LINK, "type", "dummy"], capture_output=True, text=True)
    if made.returncode != 0:  # a kernel without the dummy driver: a veth pair, both ends here
        run(["ip", "link", "add", LINK, "type", "veth", "peer", "name", PEER], "a link (no dummy, no veth)")
        run(["ip", "link", "set", PEER, "up"], "the veth peer")
    run(["ip", "link", "set", LINK, "multicast", "on", "up"], "the link")
    run(["ip", "address", "add", ADDRESS + "/24", "dev", LINK], "the link's address")


def write_configs(scratch):
    bus_socket = os.path.join(scratch, "system_bus_socket")
    # A system-like bus for this test alone: anyone in the namespace may own and call.
    with open(os.path.join(scratch, "bus.conf"), "w") as conf:
        conf.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={bus_socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
""")
    # The link alone, IPv4 alone; none of the host's own records but the address that
    # resolving a service needs, under a host name of the test's.
    with open(os.path.join(scratch, "avahi-daemon.conf"), "w") as conf:
        conf.write(f"""[server]
host-name=dcc-announce-test
use-ipv4=yes
use-ipv6=no
allow-interfaces={LINK}
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-aaaa-on-ipv4=no
[reflector]
enable-reflector=no
""")
    return "unix:path=" + bus_socket


def start_avahi(scratch, env):
    daemon = Process("avahi-daemon",
                     ["avahi-daemon", "-f", os.path.join(scratch, "avahi-daemon.conf"),
                      "--no-drop-root", "--no-chroot", "--no-rlimits", "--no-proc-title"],
                     env, merge_stderr=True)
    daemon.expect(r"Server startup complete", "startup")
    return daemon


def stop_avahi(daemon):
    daemon.proc.send_signal(signal.SIGTERM)
    if daemon.wait() != 0:
        raise Failure("avahi-daemon did not stop cleanly")


def unescape(label):
    """avahi-browse -p writes \\DDD for bytes such as the space, \\X for a character."""
    return re.sub(r"\\(\d{3}|.)",
                  lambda m: chr(int(m.group(1))) if m.group(1).isdigit() else m.group(1), label)


def browse(service_type, env):
    """The resolved entries for a type: (name, interface, address, port, txt) tuples."""
    done = subprocess.run(["avahi-browse", "--resolve", "--parsable", "--terminate", service_type],
                          capture_output=True, text=True, env=env, timeout=WAIT_LIMIT)
    if done.returncode != 0:
        raise Failure(f"avahi-browse {service_type}: {done.stderr.strip()}")
    entries = set()
    for line in done.stdout.splitlines():
        fields = line.split(";")
        # =;interface;protocol;name;type;domain;host;address;port;txt
        if fields[0] == "=" and len(fields) >= 10:
            entries.add((unescape(fields[3]), fields[1], fields[7], int(fields[8]), fields[9]))
    return entries


def expect_entries(service_type, env, wanted, what):
    entries = browse(service_type, env)
    if entries != wanted:
        raise Failure(f"{what}: {service_type} gives {sorted(entries)}, not {sorted(wanted)}")


def browse_until(service_type, env, wanted, what):
    """Browses until the entries are `wanted`: a withdrawal reaches browsers within a
    second or so (the records' goodbye), not at once."""
    until = time.monotonic() + WAIT_LIMIT
    while True:
        entries = browse(service_type, env)
        if entries == wanted:
            return
        if time.monotonic() >= until:
            raise Failure(f"{what}: {service_type} gives {sorted(entries)}, not {sorted(wanted)}")


def report_pattern(kind, service_type, name=None):
    name_part = re.escape(name) if name is not None else "[^\t]*"
    return rf"^report\t{kind}\t{re.escape(service_type)}\t{name_part}\t"


def check(condition, what):
    if not condition:
        raise Failure(what)


def out_of_time(*_):
    raise Failure(f"not done within {RUN_LIMIT} s")


def inside(probe, scratch, host_namespace):
    if str(os.stat("/proc/self/ns/net").st_ino) == host_namespace:
        print("FAILED: refusing to start daemons in the machine's own network namespace", file=sys.stderr)
        return 1
    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(RUN_LIMIT)

    # avahi-daemon keeps its pid file and socket in /run/avahi-daemon: a /run of the
    # test's own, in this mount namespace alone.
    private_run = os.path.join(scratch, "run")
    os.makedirs(os.path.join(private_run, "avahi-daemon"))
    run(["mount", "--bind", private_run, "/run"], "a private /run")
    bring_up_link()
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=write_configs(scratch))

    processes = []
    try:
        bus = Process("dbus-daemon", ["dbus-daemon", "--config-file=" + os.path.join(scratch, "bus.conf"),
                                      "--nofork", "--print-address=1"], env)
        processes.append(bus)
        bus.expect(r"^unix:", "its address")

        # 1. Before the daemon: said once; announced when it starts.
        first = Process("first probe", [probe, "--name", NAME, "--retry-ms", "200",
                                        "--withrottle", f"0.0.0.0:{WITHROTTLE_PORT}",
                                        "--http", f"{ADDRESS}:{HTTP_PORT}"], env, stdin=True)
        processes.append(first)
        first.expect(r"^report\tNoDaemon\t\t\tdccstation: --announce: no avahi-daemon", "no-daemon report")
        daemon = start_avahi(scratch, env)
        processes.append(daemon)
        start = len(first.lines)
        first.expect(report_pattern("Announced", "_withrottle._tcp", NAME), "WiThrottle announced", start)
        first.expect(report_pattern("Announced", "_http._tcp", NAME), "web throttle announced", start)
        check(sum(line.startswith("report\tNoDaemon") for line in first.lines) == 1,
              "the missing daemon was reported more than once")
        expect_entries("_withrottle._tcp", env, {(NAME, LINK, ADDRESS, WITHROTTLE_PORT, "")}, "announced")
        expect_entries("_http._tcp", env, {(NAME, LINK, ADDRESS, HTTP_PORT, '"path=/"')}, "announced")

        # 2. The same name again: renamed; its loopback listener left out; withdrawn at its end.
        second = Process("second probe", [probe, "--name", NAME,
                                          "--withrottle", f"0.0.0.0:{SECOND_WITHROTTLE_PORT}",
                                          "--http", f"127.0.0.1:{HTTP_PORT + 1}"], env, stdin=True)
        processes.append(second)
        second.expect(r"^skipped\tdccstation: the web throttle on 127\.0\.0\.1:8081 is not announced: "
                      r"it listens on loopback", "the loopback listener left out")
        second.expect(report_pattern("NameTaken", "_withrottle._tcp", NAME), "the name found taken")
        second.expect(report_pattern("Announced", "_withrottle._tcp", NAME + " #2"), "announced as #2")
        expect_entries("_withrottle._tcp", env, {(NAME, LINK, ADDRESS, WITHROTTLE_PORT, ""),
                                                 (NAME + " #2", LINK, ADDRESS, SECOND_WITHROTTLE_PORT, "")},
                       "with the second probe")
        expect_entries("_http._tcp", env, {(NAME, LINK, ADDRESS, HTTP_PORT, '"path=/"')},
                       "with the second probe's loopback web throttle")
        second.finish_input()
        second.expect(r"^withdrawn$", "the second probe's end")
        check(second.wait() == 0, "the second probe failed")
        browse_until("_withrottle._tcp", env, {(NAME, LINK, ADDRESS, WITHROTTLE_PORT, "")},
                     "after the second probe ended")

        # 3. The daemon restarts: the first probe is announced again.
        stop_avahi(daemon)
        first.expect(r"^report\tDaemonGone\t", "the daemon's end noticed")
        restart = len(first.lines)
        daemon = start_avahi(scratch, env)
        processes.append(daemon)
        first.expect(report_pattern("Announced", "_withrottle._tcp", NAME), "WiThrottle announced again", restart)
        first.expect(report_pattern("Announced", "_http._tcp", NAME), "web throttle announced again", restart)
        expect_entries("_withrottle._tcp", env, {(NAME, LINK, ADDRESS, WITHROTTLE_PORT, "")},
                       "after the restart")
        check(not any("\tFailed\t" in line for line in first.lines + second.lines), "a service failed")
        first.finish_input()
        first.expect(r"^withdrawn$", "the first probe's end")
        check(first.wait() == 0, "the first probe failed")
        browse_until("_http._tcp", env, set(), "after the first probe ended")
        print("announced, renamed, withdrawn and announced again after a restart of avahi-daemon")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        for process in processes:
            print(process.log(), file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        for process in reversed(processes):
            process.stop()


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--inside":
        return inside(*sys.argv[2:])
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    return outside(os.path.abspath(sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
