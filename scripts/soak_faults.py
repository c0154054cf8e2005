#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Shows that the soak can fail: a short soak against the station with each planted
fault must fail, and the same run against the unchanged station must pass.

  soak_faults.py [--minutes M] [--seed S] [--keep DIR [--prepare]] [FAULT...]
      (default: 3 minutes, every fault; --prepare only copies and builds into DIR)

The faults never reach the product: the tracked files of the source tree are copied to a
scratch directory, built there once (Release, the station only), and each fault is a
small patch applied to that copy, built, soaked and taken back before the next one.
A patch whose anchor is no longer in the source fails loudly: update its row.
Prints, per station, the soak's exit status and the lines that reported a failure.
The soaks take the DCC_SOAK_* settings of the environment (scripts/soak.sh), e.g.
DCC_SOAK_ARGS=--quick-cycle to soak the quick cycle against the same faults; with
DCC_SOAK_LOAD=1 they run under load, with one more fault that only the load meets.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name: (file, anchor, replacement, what it does)
FAULTS = {
    "stored-not-updated": (
        "station/station_core.cpp",
        "    StoredStatus[static_cast<std::size_t>(n)] = std::move(line);\n",
        "    (void)line;  // planted fault: the stored status keeps what it had\n",
        "the stored status is not updated after a fresh read"),
    "byte-dropped": (
        "serial/com_port.cpp",
        "  record.job_->Bytes = bytes;\n",
        "  record.job_->Bytes = bytes;\n"
        "  {  // planted fault: every 40th stream loses a byte from its middle\n"
        "    static int writes = 0;\n"
        "    if (++writes % 40 == 0 && bytes.size() > 2) record.job_->Bytes.erase(bytes.size() / 2, 1);\n"
        "  }\n",
        "one byte of a stream dropped now and then"),
    "notaus-ignored": (
        "controller/station_controller.cpp",
        "void StationController::EmergencyStop() {\n",
        "void StationController::EmergencyStop() {\n"
        "  if (ComPort1.Connected()) return;  // planted fault: Notaus ignored\n",
        "\"Notaus\" ignored"),
    "no-reopen": (
        "controller/station_controller.cpp",
        "      ComPort1.SetConnected(true);  // DTR and RTS stay low",
        "      // planted fault: the port is not opened again  // DTR and RTS stay low",
        "no reopening after \"Notaus-Reset\""),
}


# Faults only a soak under load can meet (DCC_SOAK_LOAD=1: the network's command writer
# merges its lines into the writer's mailboxes); added to the others under load.
LOAD_FAULTS = {
    "merge-drops-lines": (
        "throttle/mailbox_text.cpp",
        "    std::erase_if(pending, [&](const ByteString& line) { return SaysSame(line, entry); });\n",
        "    pending.clear();  // planted fault: a merge drops the lines it found\n",
        "the command writer's merge drops the mailbox it merges into"),
}
if os.environ.get("DCC_SOAK_LOAD") == "1":
    FAULTS.update(LOAD_FAULTS)


def run(cmd, **kw):
    print("+ " + " ".join(cmd), flush=True)
    return subprocess.run(cmd, **kw)


def copy_tree(dest):
    files = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True, check=True).stdout
    for rel in filter(None, files.decode().split("\0")):
        src = os.path.join(ROOT, rel)
        if not os.path.isfile(src):
            continue
        os.makedirs(os.path.dirname(os.path.join(dest, rel)), exist_ok=True)
        shutil.copy2(src, os.path.join(dest, rel))


def build(src):
    build_dir = os.path.join(src, "build")
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        run(["cmake", "-S", src, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DDCC_BUILD_BENCHMARKS=OFF"],
            check=True, stdout=subprocess.DEVNULL)
    run(["nice", "cmake", "--build", build_dir, "-j2", "--target", "dccstation"], check=True,
        stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bin", "dccstation")


def soak(station, minutes, seed, out):
    env = dict(os.environ, DCC_SOAK_STATION=station, DCC_SOAK_DIR=out)
    result = run([os.path.join(ROOT, "scripts", "soak.sh"), str(minutes), str(seed)], env=env,
                 capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def report(name, status, output, expect_fail):
    verdict = ("fails, as it must" if status == 1 else "PASSES: the soak did not catch it") if expect_fail \
        else ("passes" if status == 0 else "FAILS")
    print("== %s: soak exit status %d: %s" % (name, status, verdict))
    for line in output.splitlines():
        if line.startswith(("mailboxes:", "packets on", "emergency", "bit errors", "soak: dccline", "soak: the")) \
                or line.startswith("  ") and not line.startswith(("  by kind", "  of it", "  settled", "  growth",
                                                                  "  after each", "  naming")):
            print("   " + line)
    sys.stdout.flush()
    return (status == 1) if expect_fail else (status == 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--minutes", type=float, default=3)
    parser.add_argument("--seed", type=int, default=4711)
    parser.add_argument("--keep", help="scratch directory to use and keep (default: a new one, removed)")
    parser.add_argument("--prepare", action="store_true", help="only copy and build (with --keep)")
    parser.add_argument("faults", nargs="*", help="of: " + ", ".join(FAULTS))
    args = parser.parse_args()
    faults = args.faults or list(FAULTS)
    for name in faults:
        if name not in FAULTS:
            parser.error("no fault named %s" % name)

    scratch = args.keep or tempfile.mkdtemp(prefix="dccsoak-faults-")
    src = os.path.join(scratch, "src")
    ok = True
    try:
        if not os.path.exists(src):
            copy_tree(src)
        station = build(src)
        if args.prepare:
            return 0
        status, output = soak(station, args.minutes, args.seed, os.path.join(scratch, "unchanged"))
        ok &= report("unchanged station", status, output, expect_fail=False)
        for name in faults:
            path, anchor, replacement, what = FAULTS[name]
            target = os.path.join(src, path)
            original = open(target).read()
            if original.count(anchor) != 1:
                sys.exit("soak_faults: the anchor of %s is not once in %s; update its row" % (name, path))
            try:
                with open(target, "w") as f:
                    f.write(original.replace(anchor, replacement))
                station = build(src)
                status, output = soak(station, args.minutes, args.seed, os.path.join(scratch, name))
            finally:
                with open(target, "w") as f:
                    f.write(original)
            ok &= report("%s (%s)" % (name, what), status, output, expect_fail=True)
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
