// SPDX-License-Identifier: GPL-3.0-or-later
// dccthrottle as a user runs it: the built program in a scratch directory, its output
// and exit status; once beside the real station on the simulated line.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_files/text_lines.h"
#include "tests/support/child_process.h"
#include "tests/throttle/throttle_test_support.h"

extern char** environ;

namespace dcc::throttle {
namespace {

using namespace std::chrono_literals;

// A bound that only keeps a broken test from hanging; never a speed claim.
constexpr auto kPatience = 30s;

bool EventuallyHolds(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A program started in `workdir`, its output going to two files in `outdir` (named after
// `tag`). Killed if a test leaves it running.
class Program {
 public:
  Program(const std::filesystem::path& workdir, const std::filesystem::path& outdir,
          const std::string& tag, std::vector<std::string> words)
      : out_(outdir / (tag + ".out")),
        err_(outdir / (tag + ".err")),
        child_(Setup(workdir, words, out_, err_)) {
    EXPECT_TRUE(child_.Started()) << words[0];
  }

  void Signal(int signal) const { child_.Signal(signal); }

  bool Ended() { return child_.Ended(); }
  // The exit status once it has ended; -1 when it did not end by itself in time.
  int Wait() {
    if (!EventuallyHolds([&] { return Ended(); })) return -1;
    return child_.ExitCode().value_or(-1);
  }

  std::string Out() const { return ReadWhole(out_); }
  std::string Err() const { return ReadWhole(err_); }

 private:
  static dcc::test::ChildProcess::Setup Setup(const std::filesystem::path& workdir, std::vector<std::string> words,
                                         const std::filesystem::path& out, const std::filesystem::path& err) {
    dcc::test::ChildProcess::Setup setup;
    setup.words = std::move(words);
    setup.out = out;
    setup.err = err;
    setup.workdir = workdir;
    return setup;
  }
  static std::string ReadWhole(const std::filesystem::path& path) {
    return test::ReadFileIn(path.parent_path(), path.filename().string());
  }

  std::filesystem::path out_;
  std::filesystem::path err_;
  dcc::test::ChildProcess child_;
};

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Plays the station's part in the mailbox while it lives: a mailbox of two or more lines
// is taken and rewritten with the marker.
class StandInStation {
 public:
  explicit StandInStation(std::filesystem::path dir)
      : dir_(std::move(dir)), thread_([this] {
          while (!stop_) {
            if (SplitLines(test::ReadFileIn(dir_, "aktuell.txt")).size() >= 2) {
              test::WriteFileIn(dir_, "aktuell.txt", test::kMarker);
            }
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~StandInStation() {
    stop_ = true;
    thread_.join();
  }
  StandInStation(const StandInStation&) = delete;
  StandInStation& operator=(const StandInStation&) = delete;

 private:
  std::filesystem::path dir_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DccthrottleTest : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dccthrottle-out-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    outputs_ = pattern;  // the programs' output, apart from the command files
  }
  void TearDown() override {
    std::filesystem::remove_all(outputs_);
    ScratchDirTest::TearDown();
  }

  // dccthrottle with --dir and the scratch directory, then `args`.
  ToolRun Throttle(std::vector<std::string> args) {
    std::vector<std::string> words{DCCTHROTTLE_PATH, "--dir", Dir().string()};
    words.insert(words.end(), args.begin(), args.end());
    Program program(outputs_, outputs_, "dccthrottle", words);
    ToolRun run;
    run.status = program.Wait();
    run.out = program.Out();
    run.err = program.Err();
    return run;
  }

  const std::filesystem::path& Outputs() const { return outputs_; }

 private:
  std::filesystem::path outputs_;
};

using NameSet = std::set<std::string>;

TEST_F(DccthrottleTest, Helps) {
  const ToolRun run = Throttle({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("usage: dccthrottle [--dir DIR] [--wait SECONDS] LOCO"));
  EXPECT_EQ(run.err, "");
}

TEST_F(DccthrottleTest, RefusesABadCommandLineWithOneLineAndTouchesNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* error_part;
  };
  // clang-format off
  const Case cases[] = {
    {{},                                  "which locomotive? (a number from 1 to 99)"},
    {{"seven"},                           "'seven' is not a locomotive number"},
    {{"0"},                               "locomotive 0: numbers run from 1 to 99"},
    {{"100", "--step", "1"},              "locomotive 100: numbers run from 1 to 99"},
    {{"7", "--speed", "16"},              "locomotive 7: speed value 16 is outside 0 to 15"},
    {{"7", "--speed", "-1"},              "locomotive 7: speed value -1 is outside 0 to 15"},
    {{"7", "--speed", "fast"},            "--speed: 'fast' is not a number"},
    {{"7", "--step", "15"},               "--step: '15' is not a speed step from 0 to 14"},
    {{"7", "--f9", "on"},                 "unknown option '--f9'"},
    {{"7", "--fl", "yes"},                "--fl: 'yes' is neither on nor off"},
    {{"7", "--f3"},                       "--f3 needs a value"},
    {{"7", "--speed", "3", "--step", "2"},"--speed and --step exclude each other"},
    {{"7", "--forward", "--reverse"},     "--forward and --reverse exclude each other"},
    {{"7", "--f1", "on", "--f1", "off"},  "--f1 is given twice"},
    {{"7", "8"},                          "one locomotive at a time: '8'"},
    {{"7", "--wait", "-1"},               "--wait: '-1' is not a number of seconds from 0 to 86400"},
    {{"7", "--wait", "soon"},             "--wait: 'soon' is not a number of seconds"},
    {{"--stop", "7"},                     "--stop stops the whole signal: it takes no locomotive or change"},
    {{"--stop", "--fl", "on"},            "--stop stops the whole signal"},
    {{"--stop", "--show"},                "--stop and --show exclude each other"},
    {{"--show", "--wait", "1"},           "--show writes nothing, so it has nothing to wait for"},
    {{"--show", "7", "--step", "3"},      "--show changes nothing: it takes no change"},
    {{"--show", "0"},                     "locomotive 0: numbers run from 1 to 99"},
    // Extended locomotives and orders.
    {{"--dcc", "0"},                      "locomotive 0: numbers run from 1 to 10239"},
    {{"--dcc", "10240", "--step", "1"},   "locomotive 10240: numbers run from 1 to 10239"},
    {{"--dcc", "x"},                      "--dcc: 'x' is not a locomotive number"},
    {{"--dcc", "300", "--speed", "128"},  "locomotive 300: speed code 128 is outside 0 to 127 for 128 steps"},
    {{"--dcc", "300", "--steps", "28", "--step", "29"},
     "locomotive 300: speed code 30 is outside 0 to 29 for 28 steps"},
    {{"--dcc", "300", "--step", "127"},   "--step: '127' is not a speed step from 0 to 126"},
    {{"--dcc", "300", "--steps", "20"},   "locomotive 300: 20 speed steps are not possible (only 14, 28 or 128)"},
    {{"--dcc", "300", "--short"},         "locomotive 300: a short address runs from 1 to 127"},
    {{"--dcc", "300", "--f29", "on"},     "unknown option '--f29'"},
    {{"--dcc", "300", "--short", "--long"}, "--short and --long exclude each other"},
    {{"7", "--steps", "28"},              "--steps belongs to --dcc"},
    {{"7", "--f0", "on", "--long"},       "--long belongs to --dcc"},
    {{"7", "--dcc", "8"},                 "one locomotive at a time: 7 and --dcc"},
    {{"--turnout", "2041", "--thrown"},   "turnout 2041: address 2041 is outside 1 to 2040"},
    {{"--turnout", "12"},                 "--turnout needs --thrown or --closed"},
    {{"--turnout", "12", "--thrown", "--closed"}, "--thrown and --closed exclude each other"},
    {{"--turnout", "12", "--closed", "7"}, "--turnout takes no locomotive"},
    {{"--signal", "2044", "--aspect", "0"}, "signal 2044: address 2044 is outside 1 to 2043"},
    {{"--signal", "5", "--aspect", "32"}, "signal 5: aspect 32 is outside 0 to 31"},
    {{"--signal", "5"},                   "--signal needs --aspect"},
    {{"--signal", "5", "--turnout", "5"}, "one order at a time: --turnout, --signal or --cv"},
    {{"--aspect", "5"},                   "--aspect belongs to --signal"},
    {{"--cv", "3", "--value", "10"},      "--cv needs a locomotive: LOCO or --dcc N"},
    {{"3", "--cv", "1025", "--value", "1"}, "locomotive 3: CV 1025 is outside 1 to 1024"},
    {{"3", "--cv", "1", "--value", "3"},  "locomotive 3: there is neither Dcc3.txt nor a speed or function file"},
    {{"3", "--cv", "3", "--value", "256"}, "locomotive 3: CV 3: value 256 is outside 0 to 255"},
    {{"3", "--cv", "1008", "--value", "247"}, "locomotive 3: CV 1008 = 247 cannot be sent: "},
    {{"--dcc", "3", "--cv", "3", "--value", "1", "--step", "2"}, "takes no locomotive change"},
    {{"--show", "--clear-mailbox"},       "--show and --clear-mailbox exclude each other"},
    {{"--clear-mailbox", "--wait", "1"},  "--clear-mailbox alone writes no command, so it has nothing to wait for"},
  };
  // clang-format on
  Write("aktuell.txt", test::kMarker);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_part);
    const ToolRun run = Throttle(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, c.error_part)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Names(), NameSet{"aktuell.txt"});
    EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
  }
}

TEST_F(DccthrottleTest, LeavesACommandNotTakenInTheMailboxAndSaysSo) {
  Write("aktuell.txt", test::kMarker);
  const ToolRun run = Throttle({"--wait", "0", "7", "--fl", "on", "--step", "4", "--reverse"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Lok 7: reverse, step 4 (-05), FL on, F1 off, F2 off, F3 off, F4 off, F5 off, F6 off, "
            "F7 off, F8 off\n");
  EXPECT_EQ(run.err,
            "dccthrottle: the station has not taken the mailbox within 0 s: it is not running or "
            "its signal is stopped; the command is still in the mailbox and takes effect when "
            "the station reads it\n");
  EXPECT_EQ(Read("aktuell.txt"), "Lok07\r\nLok07\r\n");
  EXPECT_EQ(Read("Lok7S.txt"), "-05\r\n");
  EXPECT_EQ(Read("Lok7F.txt"), "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
}

TEST_F(DccthrottleTest, TakesBackAStopThatWasNotTaken) {
  Write("Lok5S.txt", "+00\r\n");  // another program's locomotive
  Write("Lok5F.txt", "0\r\n");
  Write("aktuell.txt", "Lok05\r\nLok05\r\n");
  const ToolRun run = Throttle({"--stop", "--wait", "0.25"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "within 0.25 s: it is not running or its signal is stopped; the "
                                "stop has been taken back out of the mailbox"))
      << run.err;
  EXPECT_EQ(Read("aktuell.txt"), "Lok05\r\nLok05\r\n");  // as it was, no "Notaus" in wait

  Write("aktuell.txt", test::kMarker);
  EXPECT_EQ(Throttle({"--wait", "0", "--stop"}).status, 1);
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
}

TEST_F(DccthrottleTest, EndsWithZeroOnceTheMailboxIsTaken) {
  Write("aktuell.txt", test::kMarker);
  const StandInStation station(Dir());
  const ToolRun command = Throttle({"12", "--speed", "9", "--f8", "on"});
  EXPECT_EQ(command.status, 0) << command.err;
  EXPECT_EQ(command.err, "");
  EXPECT_EQ(Read("Lok12S.txt"), "+09\r\n");
  const ToolRun stop = Throttle({"--stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "");
}

TEST_F(DccthrottleTest, ShowsWhatTheFilesHold) {
  Write("Lok7S.txt", "-01\r\n");
  Write("Lok7F.txt", "0\r\n1\r\n");
  Write("Lok12S.txt", "+15\r\n");
  const ToolRun all = Throttle({"--show"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "Lok 7: reverse, emergency stop (-01), FL off, F1 on, F2 off, F3 off, F4 off, F5 off, "
            "F6 off, F7 off, F8 off\n"
            "Lok 12: forward, step 14 (+15), FL off, F1 off, F2 off, F3 off, F4 off, F5 off, "
            "F6 off, F7 off, F8 off\n");
  const ToolRun one = Throttle({"--show", "3"});
  EXPECT_EQ(one.out,
            "Lok 3: forward, stop (+00), FL off, F1 off, F2 off, F3 off, F4 off, F5 off, F6 off, "
            "F7 off, F8 off\n");
  EXPECT_EQ(Names(), (NameSet{"Lok7S.txt", "Lok7F.txt", "Lok12S.txt"}));
}

TEST_F(DccthrottleTest, DrivesAnExtendedLocomotiveAndWritesOrders) {
  Write("aktuell.txt", test::kMarker);
  const ToolRun created = Throttle({"--wait", "0", "--dcc", "300", "--step", "63", "--f0", "on", "--f28", "on"});
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.out, "Dcc 300: forward, step 63 (+64), 128 steps, long address, functions on: F0, F28\n");
  EXPECT_EQ(Read("aktuell.txt"), "Dcc 300\r\nDcc 300\r\n");

  const ToolRun changed = Throttle({"--wait", "0", "--dcc", "300", "--steps", "28", "--reverse", "--f0", "off"});
  EXPECT_EQ(changed.out, "Dcc 300: reverse, step 14 (-15), 28 steps, long address, functions on: F28\n");
  EXPECT_TRUE(Read("Dcc300.txt").starts_with("-15\r\n28\r\nlang\r\n0\r\n"));

  Write("aktuell.txt", test::kMarker);
  const ToolRun turnout = Throttle({"--wait", "0", "--turnout", "12", "--thrown"});
  EXPECT_EQ(turnout.status, 1);
  EXPECT_EQ(turnout.out, "");
  EXPECT_TRUE(Contains(turnout.err, "the order is still in the mailbox")) << turnout.err;
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\n");
  EXPECT_EQ(Throttle({"--wait", "0", "--signal", "5", "--aspect", "2"}).status, 1);
  EXPECT_EQ(Throttle({"--wait", "0", "--dcc", "300", "--cv", "3", "--value", "10"}).status, 1);
  EXPECT_EQ(Throttle({"--wait", "0", "7", "--cv", "29", "--value", "6"}).status, 2);  // no files
  Write("Lok7F.txt", "1\r\n");
  EXPECT_EQ(Throttle({"--wait", "0", "7", "--cv", "29", "--value", "6"}).status, 1);
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\nSignal 5 2\r\nCV 300 3 10\r\nCV 7 29 6\r\n");
  EXPECT_EQ(Names(), (NameSet{"Dcc300.txt", "Lok7F.txt", "aktuell.txt"}));

  const StandInStation station(Dir());
  const ToolRun taken = Throttle({"--turnout", "12", "--closed"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.err, "");
}

TEST_F(DccthrottleTest, ShowsExtendedLocomotivesAfterTheOthers) {
  Write("Lok7S.txt", "+05\r\n");
  Write("Dcc3.txt", "+0\r\n14\r\nkurz\r\n");
  Write("Dcc1234.txt", "-1\r\n28\r\nlang\r\n0\r\n1\r\n");
  const ToolRun all = Throttle({"--show"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "Lok 7: forward, step 4 (+05), FL off, F1 off, F2 off, F3 off, F4 off, F5 off, F6 off, "
            "F7 off, F8 off\n"
            "Dcc 3: forward, stop (+0), 14 steps, short address, all functions off\n"
            "Dcc 1234: reverse, emergency stop (-1), 28 steps, long address, functions on: F1\n");
  const ToolRun one = Throttle({"--show", "--dcc", "9"});
  EXPECT_EQ(one.out, "Dcc 9: forward, stop (+0), 128 steps, short address, all functions off\n");

  Write("Dcc3.txt", "+0\r\n14\r\n");
  const ToolRun bad = Throttle({"--show"});
  EXPECT_EQ(bad.status, 3);
  EXPECT_EQ(bad.err, "dccthrottle: Datei Dcc3.txt: Zeile 3 fehlt\n");
  EXPECT_EQ(Names(), (NameSet{"Lok7S.txt", "Dcc3.txt", "Dcc1234.txt"}));
}

TEST_F(DccthrottleTest, ReportsFilesThatCannotBeWrittenWithStatusThree) {
  std::vector<std::string> words{DCCTHROTTLE_PATH, "--dir", (Dir() / "missing").string(), "7"};
  Program program(Outputs(), Outputs(), "dccthrottle", words);
  EXPECT_EQ(program.Wait(), 3);
  EXPECT_EQ(program.Err(), "dccthrottle: cannot write Lok7S.txt: No such file or directory\n");

  Write("Lok7S.txt", "+x5\r\n");
  const ToolRun run = Throttle({"--show"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "dccthrottle: Lok7S.txt holds no speed value ('x5' ist kein gültiger "
                     "Integerwert)\n");
}

// Another program's mailbox holds a line the station refuses: dccthrottle says so at once
// and writes nothing, and --clear-mailbox moves the line aside and merges the command in
// the same write of the mailbox.
TEST_F(DccthrottleTest, SaysWhatBlocksTheMailboxAndClearsItWhenAsked) {
  Write("Lok8S.txt", "+00\r\n");
  Write("Lok8F.txt", "0\r\n");
  Write("aktuell.txt", "Lok 8\r\nLok7x\r\n");
  const ToolRun blocked = Throttle({"--wait", "5", "7", "--step", "4"});
  EXPECT_EQ(blocked.status, 4);
  EXPECT_EQ(blocked.out, "");
  EXPECT_TRUE(Contains(blocked.err, "dccthrottle: aktuell.txt holds a line the station refuses, so the station "
                                    "takes no mailbox until it is gone: line 2 \"Lok7x\": the station cannot "
                                    "read a locomotive number in it ('7x' ist kein gültiger Integerwert)."))
      << blocked.err;
  EXPECT_TRUE(Contains(blocked.err, "--clear-mailbox")) << blocked.err;
  EXPECT_EQ(Names(), (NameSet{"Lok8S.txt", "Lok8F.txt", "aktuell.txt"})) << "nothing written";
  EXPECT_EQ(Read("aktuell.txt"), "Lok 8\r\nLok7x\r\n");
  EXPECT_EQ(Throttle({"--wait", "0", "--stop"}).status, 4);
  EXPECT_EQ(Read("aktuell.txt"), "Lok 8\r\nLok7x\r\n");

  const ToolRun cleared = Throttle({"--wait", "0", "--clear-mailbox", "7", "--step", "4"});
  EXPECT_EQ(cleared.status, 1) << cleared.err;  // no station here to take it
  EXPECT_TRUE(Contains(cleared.out, "moved 1 line that the station refuses out of aktuell.txt into "
                                    "aktuell-refused.txt:\n  line 2 \"Lok7x\": the station cannot read"))
      << cleared.out;
  EXPECT_TRUE(Contains(cleared.out, "Lok 7: forward, step 4 (+05)")) << cleared.out;
  // One write: the command's line is the company of "Lok 8", no clear in between.
  EXPECT_EQ(Read("aktuell.txt"), "Lok 8\r\nLok07\r\n");
  EXPECT_TRUE(Contains(Read("aktuell-refused.txt"), "\r\nLok7x\r\n"));

  const ToolRun nothing = Throttle({"--clear-mailbox"});
  EXPECT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "aktuell.txt holds nothing the station refuses: left as it is\n");
  EXPECT_EQ(Read("aktuell.txt"), "Lok 8\r\nLok07\r\n");
}

// The real station on the simulated line takes what dccthrottle writes, and the packets
// follow on the line; its emergency stop stops the signal, and a stop sent while the
// signal is off is taken back.
TEST_F(DccthrottleTest, DrivesTheRunningStation) {
  Write("aktuell.txt", test::kMarker);
  Program station(Dir(), Outputs(), "station",
                  {DCCSTATION_PATH, "--port", "sim", "--monitor", "-platform", "offscreen"});

  const ToolRun command =
      Throttle({"--wait", "30", "7", "--step", "4", "--fl", "on", "--f2", "on"});
  ASSERT_EQ(command.status, 0) << command.err << station.Err();
  ASSERT_TRUE(EventuallyHolds([&] {
    return Contains(station.Out(), "loco 7 speed: forward, step 4, light on");
  })) << station.Out();
  ASSERT_TRUE(EventuallyHolds([&] {
    return Contains(station.Out(), "loco 7 group one: FL on, F1 off, F2 on, F3 off, F4 off");
  })) << station.Out();

  const ToolRun stop = Throttle({"--wait", "30", "--stop"});
  ASSERT_EQ(stop.status, 0) << stop.err;
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(station.Out(), "line closed"); }));

  // The signal is off now, so the station takes no mailbox: the second stop is taken back.
  const ToolRun second = Throttle({"--wait", "0.2", "--stop"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);

  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(), 0) << station.Err();
}

// A bad line from another program beside the real station: the station reports it at
// every poll and leaves the mailbox (as it must); dccthrottle says so at once, and after
// --clear-mailbox its command reaches the line and the side file holds the bad line.
TEST_F(DccthrottleTest, ClearsABlockedMailboxBesideTheRunningStation) {
  Write("aktuell.txt", test::kMarker);
  Program station(Dir(), Outputs(), "station",
                  {DCCSTATION_PATH, "--port", "sim", "--monitor", "-platform", "offscreen"});
  // A good mailbox first, taken once the signal runs: the bad one must not meet the start.
  Write("Lok8S.txt", "+03\r\n");
  Write("Lok8F.txt", "0\r\n");
  Write("aktuell.txt", "Lok 8\r\nLok 8\r\n");
  ASSERT_TRUE(EventuallyHolds([&] { return Read("aktuell.txt") == test::kMarker; })) << station.Err();
  Write("aktuell.txt", "Lok7x\r\nsome note\r\n");
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(station.Err(), "'7x' ist kein gültiger Integerwert"); }))
      << station.Err();

  const ToolRun blocked = Throttle({"--wait", "30", "7", "--step", "4"});
  EXPECT_EQ(blocked.status, 4);
  EXPECT_TRUE(Contains(blocked.err, "line 1 \"Lok7x\"")) << blocked.err;
  EXPECT_EQ(Read("aktuell.txt"), "Lok7x\r\nsome note\r\n") << "the station leaves it, and so does dccthrottle";

  const ToolRun cleared = Throttle({"--wait", "30", "--clear-mailbox", "7", "--step", "4"});
  ASSERT_EQ(cleared.status, 0) << cleared.err << station.Err();
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(station.Out(), "loco 7 speed: forward, step 4"); }))
      << station.Out();
  EXPECT_TRUE(Contains(Read("aktuell-refused.txt"), "\r\nLok7x\r\n"));

  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(), 0) << station.Err();
}

// The real station with --extended takes an extended locomotive and a turnout order that
// dccthrottle writes: the monitor reads them back off the simulated line.
TEST_F(DccthrottleTest, DrivesAnExtendedLocomotiveOnTheRunningStation) {
  Write("aktuell.txt", test::kMarker);
  Program station(Dir(), Outputs(), "station",
                  {DCCSTATION_PATH, "--port", "sim", "--monitor", "--extended", "-platform",
                   "offscreen"});

  const ToolRun command =
      Throttle({"--wait", "30", "--dcc", "1234", "--steps", "28", "--step", "14", "--f13", "on"});
  ASSERT_EQ(command.status, 0) << command.err << station.Err();
  ASSERT_TRUE(EventuallyHolds([&] {
    return Contains(station.Out(), "loco 1234 (long) speed: forward, step 14 (28 steps)");
  })) << station.Out();
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(station.Out(), "loco 1234 (long) F13-F20: F13 on"); }))
      << station.Out();

  const ToolRun turnout = Throttle({"--wait", "30", "--turnout", "12", "--thrown"});
  ASSERT_EQ(turnout.status, 0) << turnout.err;
  ASSERT_TRUE(EventuallyHolds([&] {
    return Contains(station.Out(), "accessory 12 (decoder 3, pair 3): output 1 on");
  })) << station.Out();

  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(), 0) << station.Err();
}

}  // namespace
}  // namespace dcc::throttle
