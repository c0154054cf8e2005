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
#include <string_view>
#include <thread>
#include <vector>

#include "command_files/text_lines.h"
#include "tests/support/child_process.h"
#include "tests/throttle/throttle_test_support.h"

// Runs the built dccthrottle as a child process on a scratch directory of command files and checks
// its exit status, its output and the files it leaves behind. The fixture's Throttle starts one
// run through Program, waits for its end and hands back what it printed; a station runs in the
// background through a Program of its own, or is played by a thread. The two sides meet in the
// mailbox file aktuell.txt and, when both get the same XDG_RUNTIME_DIR, at the station's control
// socket. A test therefore puts the mailbox in a known state before it starts a station, and polls
// the station's output because packets appear some time after dccthrottle has ended.
extern char** environ;

namespace dcc::throttle {
namespace {

using namespace std::chrono_literals;

// A bound that only keeps a broken test from hanging; never a speed claim.
constexpr auto kPatience = 30s;

// Polls the condition every 5 ms until it is true or the time is up. The clock is looked at after
// a failed check, so a condition that already holds returns without sleeping, and a slow check
// that comes out true still counts. The condition may run many times and must stand repetition;
// several callers start a whole dccthrottle run in it.
bool EventuallyHolds(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A plain substring search, letter for letter, so the texts looked for must match in case and
// spacing.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A program started in `workdir`, its output going to two files in `outdir` (named after
// `tag`). Killed if a test leaves it running.
class Program {
 public:
  // The output files are outdir/tag.out and outdir/tag.err, so two programs that run at the same
  // time in one outdir need different tags, as "live" and "second" have further down.
  Program(const std::filesystem::path& workdir, const std::filesystem::path& outdir,
          const std::string& tag, std::vector<std::string> words,
          std::optional<std::vector<std::string>> env = std::nullopt)
      : out_(outdir / (tag + ".out")),
        err_(outdir / (tag + ".err")),
        child_(Setup(workdir, words, out_, err_, std::move(env))) {
    // A constructor cannot hold a fatal assertion, so a failed start is recorded here and the test
    // goes on. Setup got its own copy of the words, which is why words[0] can still be printed.
    EXPECT_TRUE(child_.Started()) << words[0];
  }

  void Signal(int signal) const { child_.Signal(signal); }

  bool Ended() { return child_.Ended(); }
  // The exit status once it has ended; -1 when it did not end by itself in time.
  int Wait() {
    // Waits for at most kPatience. A test that expects the program to stop on a signal has to send
    // the signal first, or this uses up the full 30 s and gives -1.
    if (!EventuallyHolds([&] { return Ended(); })) return -1;
    // A child that ended without an exit code gives -1 as well; the test that kills a station with
    // SIGKILL counts on that.
    return child_.ExitCode().value_or(-1);
  }

  // Reads the file anew at each call, so while the program runs this is what it has written so
  // far. That is what lets a test poll the output of a running station.
  std::string Out() const { return ReadWhole(out_); }
  std::string Err() const { return ReadWhole(err_); }

 private:
  // Static because it runs in the constructor's initializer list, before child_ exists. An absent
  // env is handed on as absent, not as an empty environment.
  static dcc::test::ChildProcess::Setup Setup(const std::filesystem::path& workdir, std::vector<std::string> words,
                                         const std::filesystem::path& out, const std::filesystem::path& err,
                                         std::optional<std::vector<std::string>> env) {
    dcc::test::ChildProcess::Setup setup;
    setup.words = std::move(words);
    setup.out = out;
    setup.err = err;
    setup.workdir = workdir;
    setup.env = std::move(env);
    return setup;
  }
  // Splits the path into directory and name, the two arguments the support helper takes.
  static std::string ReadWhole(const std::filesystem::path& path) {
    return test::ReadFileIn(path.parent_path(), path.filename().string());
  }

  // Both paths must stay declared before child_: members are built in the order of declaration,
  // and child_'s initializer already reads them.
  std::filesystem::path out_;
  std::filesystem::path err_;
  dcc::test::ChildProcess child_;
};

// The result of one finished run. The status starts as -1, the same value Program::Wait gives for
// a run without an exit status, so it cannot pass for one of the statuses 0 to 7 that the tests
// expect.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Plays the station's part in the mailbox while it lives: a mailbox of two or more lines
// is taken and rewritten with the marker.
class StandInStation {
 public:
  // The thread starts inside the initializer list and works on this object's own members, so the
  // object must stay where it is until the destructor has joined the thread.
  explicit StandInStation(std::filesystem::path dir)
      : dir_(std::move(dir)), thread_([this] {
          while (!stop_) {
            // A mailbox with "Lok07" twice has its two lines and is taken; a single line is left
            // alone until a second one joins it.
            if (SplitLines(test::ReadFileIn(dir_, "aktuell.txt")).size() >= 2) {
              test::WriteFileIn(dir_, "aktuell.txt", test::kMarker);
            }
            // The pause keeps the loop from spinning and also bounds how long the destructor waits
            // for the thread to see stop_.
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~StandInStation() {
    // The flag has to be set before the join, or the join would wait for a loop that does not end.
    // Without the join, destroying the running std::thread would terminate the test program.
    stop_ = true;
    thread_.join();
  }
  // No copies: the thread holds a pointer to this very object.
  StandInStation(const StandInStation&) = delete;
  StandInStation& operator=(const StandInStation&) = delete;

 private:
  // dir_ and stop_ stand before thread_ so that both are ready when the thread first reads them.
  // stop_ is atomic because the destructor sets it from another thread.
  std::filesystem::path dir_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Gives each test two directories: the scratch directory with the command files, and a second one
// for the programs' output and the runtime directory. Keeping them apart lets a test compare the
// complete list of names in the scratch directory and so notice a file that should not have been
// made.
class DccthrottleTest : public test::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    // mkdtemp replaces the six X in place and needs a writable buffer, so the name is built in a
    // string first. The string holds the real directory name after the call, which is why outputs_
    // is set from it afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dccthrottle-out-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    outputs_ = pattern;  // the programs' output, apart from the command files
  }
  void TearDown() override {
    // Undoes SetUp in reverse order. The runtime directory lies inside outputs_ and goes with it,
    // including a socket or lock file left there.
    std::filesystem::remove_all(outputs_);
    ScratchDirTest::TearDown();
  }

  // dccthrottle with --dir and the scratch directory, then `args`.
  ToolRun Throttle(std::vector<std::string> args, std::optional<std::vector<std::string>> env = std::nullopt) {
    // The given words follow --dir, so a test may start them with an option or with a locomotive
    // number.
    std::vector<std::string> words{DCCTHROTTLE_PATH, "--dir", Dir().string()};
    words.insert(words.end(), args.begin(), args.end());
    // The program works in the output directory, not in the command directory, so --dir is what
    // leads it to the files. The tag is the same for each run, so runs must follow one another and
    // the output is copied out before the next run reuses the two files.
    Program program(outputs_, outputs_, "dccthrottle", words, std::move(env));
    ToolRun run;
    // Wait comes before the two reads; reading earlier could catch half the output.
    run.status = program.Wait();
    run.out = program.Out();
    run.err = program.Err();
    return run;
  }

  const std::filesystem::path& Outputs() const { return outputs_; }

  // This process's environment without XDG_RUNTIME_DIR; with it set to `runtime` when
  // given, where the station's control socket then is.
  static std::vector<std::string> Environment(const std::optional<std::filesystem::path>& runtime) {
    // Copies the entries of environ, which ends with a null pointer, and drops an inherited
    // XDG_RUNTIME_DIR before the new one is added. Otherwise two entries of that name could stand
    // side by side, and a program might find the developer's own runtime directory instead of the
    // test's. Without a `runtime` the variable is missing altogether rather than empty.
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (!std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) env.emplace_back(*entry);
    if (runtime) env.push_back("XDG_RUNTIME_DIR=" + runtime->string());
    return env;
  }
  // The runtime directory of this test's programs (made on first use, mode 0700).
  std::filesystem::path Runtime() const {
    const std::filesystem::path dir = outputs_ / "run";
    // Creating a directory that is already there is no error, so this may be called as often as
    // needed and gives the same path throughout a test.
    std::filesystem::create_directory(dir);
    // A new directory gets its mode from the process's umask, so the mode is set explicitly to
    // owner access alone.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    return dir;
  }
  // A station and the dccthrottle runs that should reach its control socket must both be started
  // with this environment; the directory is the same for both, so they look for the socket in the
  // same place.
  std::vector<std::string> WithRuntime() const { return Environment(Runtime()); }

 private:
  std::filesystem::path outputs_;
};

using NameSet = std::set<std::string>;

TEST_F(DccthrottleTest, Helps) {
  // Checks the beginning of the usage text alone, so the list of options below it can grow without
  // touching this test.
  const ToolRun run = Throttle({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("usage: dccthrottle [--dir DIR] [--wait SECONDS] LOCO"));
  EXPECT_EQ(run.err, "");
}

TEST_F(DccthrottleTest, RefusesABadCommandLineWithOneLineAndTouchesNothing) {
  // One refused command line and a telling part of its message. Numbers sit just past the limits:
  // step n is stored as n + 1 because value 1 is the emergency stop, so step 29 of 28 is refused
  // as speed code 30, one above 29. Order matters in the CV rows: locomotive 3 has no files here,
  // yet CV 1025 and value 256 must be reported as out of range, so those checks come before the
  // look for files.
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
    // Asked of the running station.
    {{"--power"},                         "--power needs a value"},
    {{"--power", "up"},                   "--power: 'up' is neither on nor off"},
    {{"--power", "on", "7"},              "--power asks the running station alone: it takes no locomotive"},
    {{"--stop-all", "--dcc", "3"},        "--stop-all asks the running station alone"},
    {{"--status", "--turnout", "3", "--thrown"}, "--status asks the running station alone"},
    {{"--stop-all", "--stop"},            "--stop-all asks the running station alone"},
    {{"--status", "--show"},              "--status asks the running station alone"},
    {{"--power", "off", "--clear-mailbox"}, "--power asks the running station alone"},
    {{"--power", "off", "--stop-all"},    "--power and --stop-all exclude each other"},
    {{"--status", "--power", "on"},       "--power and --status exclude each other"},
    {{"--stop-all", "--status"},          "--stop-all and --status exclude each other"},
    {{"--power", "on", "--power", "off"}, "--power is given twice"},
    // The programming track of the running station.
    {{"--prog-read"},                     "--prog-read needs a value"},
    {{"--prog-read", "x"},                "--prog-read: 'x' is not a number"},
    {{"--prog-read", "0"},                "--prog-read: CV 0 is outside 1..1024"},
    {{"--prog-write", "3"},               "--prog-write needs --value V"},
    {{"--prog-write", "3", "--value", "256"}, "--prog-write: value 256 is outside 0..255"},
    {{"--prog-read", "3", "--value", "4"}, "--value belongs to --cv"},
    {{"--prog-address", "0"},             "--prog-address: address 0 is outside 1..10239"},
    {{"--prog-address", "10240"},         "--prog-address: address 10240 is outside 1..10239"},
    {{"--prog-address", "--prog-read", "8"}, "--prog-address and --prog-read exclude each other"},
    {{"7", "--prog-read", "8"},           "--prog-read asks the running station's programming track alone"},
    {{"--prog-address", "--status"},      "--prog-address asks the running station's programming track alone"},
  };
  // clang-format on
  Write("aktuell.txt", test::kMarker);
  for (const Case& c : cases) {
    // Names the row in a failure message; without it a failed check in the loop would not tell
    // which command line it belongs to.
    SCOPED_TRACE(c.error_part);
    const ToolRun run = Throttle(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, c.error_part)) << run.err;
    // One newline means one line of error text, whatever the row. A usage text printed after the
    // error would fail here.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The marker file alone in the directory shows that no speed or function file was made, not
    // even in rows such as "7 --speed 3 --step 2" that name a proper locomotive.
    EXPECT_EQ(Names(), NameSet{"aktuell.txt"});
    EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
  }
}

TEST_F(DccthrottleTest, LeavesACommandNotTakenInTheMailboxAndSaysSo) {
  Write("aktuell.txt", test::kMarker);
  // A wait of 0 gives up right after writing, so status 1 here means written but not taken. Step 4
  // in reverse comes out as -05: the sign is the direction and the value is the step plus one.
  const ToolRun run = Throttle({"--wait", "0", "7", "--fl", "on", "--step", "4", "--reverse"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Lok 7: reverse, step 4 (-05), FL on, F1 off, F2 off, F3 off, F4 off, F5 off, F6 off, "
            "F7 off, F8 off\n");
  EXPECT_EQ(run.err,
            "dccthrottle: the station has not taken the mailbox within 0 s: it is not running or "
            "its signal is stopped; the command is still in the mailbox and takes effect when "
            "the station reads it\n");
  // The marker is gone and the one locomotive stands there twice, which makes up the two lines a
  // mailbox needs before it is taken.
  EXPECT_EQ(Read("aktuell.txt"), "Lok07\r\nLok07\r\n");
  EXPECT_EQ(Read("Lok7S.txt"), "-05\r\n");
  // Nine lines, FL first and then F1 to F8; a function that was not named is written as 0.
  EXPECT_EQ(Read("Lok7F.txt"), "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
}

TEST_F(DccthrottleTest, TakesBackAStopThatWasNotTaken) {
  Write("Lok5S.txt", "+00\r\n");  // another program's locomotive
  Write("Lok5F.txt", "0\r\n");
  Write("aktuell.txt", "Lok05\r\nLok05\r\n");
  // A stop is handled differently from a speed command: left in the mailbox, it would stop the
  // signal whenever a station came to read it. So the earlier content is put back when the time
  // runs out. The fraction 0.25 must also appear unchanged in the message.
  const ToolRun run = Throttle({"--stop", "--wait", "0.25"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.err, "within 0.25 s: it is not running or its signal is stopped; the "
                                "stop has been taken back out of the mailbox"))
      << run.err;
  EXPECT_EQ(Read("aktuell.txt"), "Lok05\r\nLok05\r\n");  // as it was, no "Notaus" in wait

  // The same with an idle mailbox: what comes back is the marker, not an empty file.
  Write("aktuell.txt", test::kMarker);
  EXPECT_EQ(Throttle({"--wait", "0", "--stop"}).status, 1);
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
}

TEST_F(DccthrottleTest, EndsWithZeroOnceTheMailboxIsTaken) {
  Write("aktuell.txt", test::kMarker);
  // Lives to the end of the test and so serves both runs below. It is declared after the marker
  // has been written, so its first look already finds a proper mailbox.
  const StandInStation station(Dir());
  // --speed takes the stored value itself, so 9 is written as +09; --step 9 would have given +10.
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
  // A short function file: the two lines are FL and F1, and the missing F2 to F8 count as off.
  // Locomotive 12 has no function file at all and shows the same way.
  Write("Lok7F.txt", "0\r\n1\r\n");
  Write("Lok12S.txt", "+15\r\n");
  const ToolRun all = Throttle({"--show"});
  EXPECT_EQ(all.status, 0);
  // Sorted by number, 7 before 12; sorted by file name, Lok12S.txt would come first.
  EXPECT_EQ(all.out,
            "Lok 7: reverse, emergency stop (-01), FL off, F1 on, F2 off, F3 off, F4 off, F5 off, "
            "F6 off, F7 off, F8 off\n"
            "Lok 12: forward, step 14 (+15), FL off, F1 off, F2 off, F3 off, F4 off, F5 off, "
            "F6 off, F7 off, F8 off\n");
  // Locomotive 3 has no files and is shown with the starting values. The list of names below shows
  // that looking at it creates none.
  const ToolRun one = Throttle({"--show", "3"});
  EXPECT_EQ(one.out,
            "Lok 3: forward, stop (+00), FL off, F1 off, F2 off, F3 off, F4 off, F5 off, F6 off, "
            "F7 off, F8 off\n");
  EXPECT_EQ(Names(), (NameSet{"Lok7S.txt", "Lok7F.txt", "Lok12S.txt"}));
}

TEST_F(DccthrottleTest, DrivesAnExtendedLocomotiveAndWritesOrders) {
  Write("aktuell.txt", test::kMarker);
  // Step 63 is stored as 64. Nothing is said about steps or address, so 300 gets 128 steps and,
  // being above the short limit of 127, a long address.
  const ToolRun created = Throttle({"--wait", "0", "--dcc", "300", "--step", "63", "--f0", "on", "--f28", "on"});
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.out, "Dcc 300: forward, step 63 (+64), 128 steps, long address, functions on: F0, F28\n");
  EXPECT_EQ(Read("aktuell.txt"), "Dcc 300\r\nDcc 300\r\n");

  // A change of speed steps without a new step keeps the relative speed: 63 is half of the 126
  // steps in the 128 mode, and half of 28 is 14, stored as 15. F28 is not named and stays on,
  // while F0 goes off.
  const ToolRun changed = Throttle({"--wait", "0", "--dcc", "300", "--steps", "28", "--reverse", "--f0", "off"});
  EXPECT_EQ(changed.out, "Dcc 300: reverse, step 14 (-15), 28 steps, long address, functions on: F28\n");
  // The lines are speed, number of speed steps, kind of address, then the functions from F0 on;
  // the 0 is the F0 just switched off.
  EXPECT_TRUE(Read("Dcc300.txt").starts_with("-15\r\n28\r\nlang\r\n0\r\n"));

  // Clears away the "Dcc 300" lines, so that the turnout order is the first thing in the mailbox.
  Write("aktuell.txt", test::kMarker);
  const ToolRun turnout = Throttle({"--wait", "0", "--turnout", "12", "--thrown"});
  EXPECT_EQ(turnout.status, 1);
  EXPECT_EQ(turnout.out, "");
  EXPECT_TRUE(Contains(turnout.err, "the order is still in the mailbox")) << turnout.err;
  // An order stands once and is filled up to two lines with an empty one, where a locomotive line
  // is repeated instead.
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\n");
  EXPECT_EQ(Throttle({"--wait", "0", "--signal", "5", "--aspect", "2"}).status, 1);
  EXPECT_EQ(Throttle({"--wait", "0", "--dcc", "300", "--cv", "3", "--value", "10"}).status, 1);
  EXPECT_EQ(Throttle({"--wait", "0", "7", "--cv", "29", "--value", "6"}).status, 2);  // no files
  // A function file alone is enough for locomotive 7 to count as known, so the command that was
  // refused one line earlier now goes through.
  Write("Lok7F.txt", "1\r\n");
  EXPECT_EQ(Throttle({"--wait", "0", "7", "--cv", "29", "--value", "6"}).status, 1);
  // Later orders are added behind those still waiting, in the order they were given, and the empty
  // line stays where it was. The refused run left no trace: there is one "CV 7" line, not two.
  // Both kinds of locomotive use the same form of CV line.
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\nSignal 5 2\r\nCV 300 3 10\r\nCV 7 29 6\r\n");
  // There is no Lok7S.txt, so a CV write does not create a locomotive's missing files.
  EXPECT_EQ(Names(), (NameSet{"Dcc300.txt", "Lok7F.txt", "aktuell.txt"}));

  // Started this late on purpose: the checks above need a mailbox that nobody empties.
  const StandInStation station(Dir());
  const ToolRun taken = Throttle({"--turnout", "12", "--closed"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.err, "");
}

TEST_F(DccthrottleTest, ShowsExtendedLocomotivesAfterTheOthers) {
  Write("Lok7S.txt", "+05\r\n");
  // The file may end after the address kind; the functions then count as off.
  Write("Dcc3.txt", "+0\r\n14\r\nkurz\r\n");
  Write("Dcc1234.txt", "-1\r\n28\r\nlang\r\n0\r\n1\r\n");
  const ToolRun all = Throttle({"--show"});
  EXPECT_EQ(all.status, 0);
  // The Dcc locomotives are sorted by number among themselves, 3 before 1234, though Dcc1234.txt
  // comes before Dcc3.txt as text.
  EXPECT_EQ(all.out,
            "Lok 7: forward, step 4 (+05), FL off, F1 off, F2 off, F3 off, F4 off, F5 off, F6 off, "
            "F7 off, F8 off\n"
            "Dcc 3: forward, stop (+0), 14 steps, short address, all functions off\n"
            "Dcc 1234: reverse, emergency stop (-1), 28 steps, long address, functions on: F1\n");
  // A locomotive without a file is shown with a short address here because 9 fits one; 300 got a
  // long address in the test above.
  const ToolRun one = Throttle({"--show", "--dcc", "9"});
  EXPECT_EQ(one.out, "Dcc 9: forward, stop (+0), 128 steps, short address, all functions off\n");

  // Unlike the function lines, the third line with the kind of address is required, so its absence
  // ends the whole listing with status 3.
  Write("Dcc3.txt", "+0\r\n14\r\n");
  const ToolRun bad = Throttle({"--show"});
  EXPECT_EQ(bad.status, 3);
  EXPECT_EQ(bad.err, "dccthrottle: Datei Dcc3.txt: Zeile 3 fehlt\n");
  EXPECT_EQ(Names(), (NameSet{"Lok7S.txt", "Dcc3.txt", "Dcc1234.txt"}));
}

TEST_F(DccthrottleTest, ReportsFilesThatCannotBeWrittenWithStatusThree) {
  // Built by hand because Throttle would put the scratch directory after --dir. The directory
  // "missing" is not created by the test, and dccthrottle must report that rather than create it.
  std::vector<std::string> words{DCCTHROTTLE_PATH, "--dir", (Dir() / "missing").string(), "7"};
  Program program(Outputs(), Outputs(), "dccthrottle", words);
  EXPECT_EQ(program.Wait(), 3);
  EXPECT_EQ(program.Err(), "dccthrottle: cannot write Lok7S.txt: No such file or directory\n");

  // The sign is read apart from the number, so the message quotes 'x5' and not '+x5'.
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
  // Status 4 tells a blocked mailbox from one that was not taken in time, which would be status 1.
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
  // A stop is held back by the bad line too, and the mailbox stays byte for byte the same.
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
  // Looks for the line between two line ends, so it must stand on its own in the side file with
  // something before it.
  EXPECT_TRUE(Contains(Read("aktuell-refused.txt"), "\r\nLok7x\r\n"));

  // Clearing a mailbox without a refused line is no failure: status 0 and the content unchanged,
  // so it can be repeated freely.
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
  // The station works in the scratch directory itself and writes its output elsewhere. With
  // -platform offscreen it needs no display, and --monitor makes it print the packets that the
  // checks below look for.
  Program station(Dir(), Outputs(), "station",
                  {DCCSTATION_PATH, "--port", "sim", "--monitor", "-platform", "offscreen"});

  const ToolRun command =
      Throttle({"--wait", "30", "7", "--step", "4", "--fl", "on", "--f2", "on"});
  // A fatal check, since the waits below could not succeed without the command and would run into
  // their time limit. Status 0 says the mailbox was taken; the packets follow later, hence the
  // polling.
  ASSERT_EQ(command.status, 0) << command.err << station.Err();
  ASSERT_TRUE(EventuallyHolds([&] {
    return Contains(station.Out(), "loco 7 speed: forward, step 4, light on");
  })) << station.Out();
  // FL and F1 to F4 travel in a packet of their own, apart from the speed, so they are waited for
  // separately.
  ASSERT_TRUE(EventuallyHolds([&] {
    return Contains(station.Out(), "loco 7 group one: FL on, F1 off, F2 on, F3 off, F4 off");
  })) << station.Out();

  const ToolRun stop = Throttle({"--wait", "30", "--stop"});
  ASSERT_EQ(stop.status, 0) << stop.err;
  // The line must be seen closed before the next stop is sent; while the signal still ran, the
  // station could take that stop and the run would end with 0.
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(station.Out(), "line closed"); }));

  // The signal is off now, so the station takes no mailbox: the second stop is taken back.
  const ToolRun second = Throttle({"--wait", "0.2", "--stop"});
  EXPECT_EQ(second.status, 1);
  // The first stop was taken and left the marker behind, so the marker is what the second one
  // restores.
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);

  // SIGTERM asks the station to shut down by itself. Status 0 shows that it did; an end forced by
  // the signal would give -1.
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
  // The marker coming back is the sign that the station has read the good mailbox and that its
  // signal runs.
  ASSERT_TRUE(EventuallyHolds([&] { return Read("aktuell.txt") == test::kMarker; })) << station.Err();
  Write("aktuell.txt", "Lok7x\r\nsome note\r\n");
  // Waits until the station itself has met the bad line. Otherwise the checks below might run
  // before it had looked, and would say nothing about whether it leaves the mailbox alone.
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(station.Err(), "'7x' ist kein gültiger Integerwert"); }))
      << station.Err();

  const ToolRun blocked = Throttle({"--wait", "30", "7", "--step", "4"});
  EXPECT_EQ(blocked.status, 4);
  EXPECT_TRUE(Contains(blocked.err, "line 1 \"Lok7x\"")) << blocked.err;
  EXPECT_EQ(Read("aktuell.txt"), "Lok7x\r\nsome note\r\n") << "the station leaves it, and so does dccthrottle";

  // The same command as before, now with the clearing. Status 0 instead of 4 shows that a real
  // station takes the mailbox once the line is gone.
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
                   "offscreen"},
                  WithRuntime());
  // Asked first, it says it takes extended commands, so they are written.
  ASSERT_TRUE(EventuallyHolds([&] { return Throttle({"--status"}, WithRuntime()).status == 0; })) << station.Err();
  // The output must say so in words too, since status 0 also comes from a station that takes no
  // extended commands.
  EXPECT_TRUE(Contains(Throttle({"--status"}, WithRuntime()).out, "extended commands: taken (--extended)\n"));

  const ToolRun command =
      Throttle({"--wait", "30", "--dcc", "1234", "--steps", "28", "--step", "14", "--f13", "on"}, WithRuntime());
  ASSERT_EQ(command.status, 0) << command.err << station.Err();
  ASSERT_TRUE(EventuallyHolds([&] {
    return Contains(station.Out(), "loco 1234 (long) speed: forward, step 14 (28 steps)");
  })) << station.Out();
  // F13 belongs to the group F13 to F20, which is sent in its own packet, so it is looked for
  // apart from the speed.
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(station.Out(), "loco 1234 (long) F13-F20: F13 on"); }))
      << station.Out();

  const ToolRun turnout = Throttle({"--wait", "30", "--turnout", "12", "--thrown"}, WithRuntime());
  ASSERT_EQ(turnout.status, 0) << turnout.err;
  // Four pairs belong to one decoder: 12 - 1 = 11 = 2 * 4 + 3, so this is decoder 3 counted from 1
  // and pair 3 counted from 0. Thrown is output 1, the same 1 as in the mailbox line "Weiche 12
  // 1".
  ASSERT_TRUE(EventuallyHolds([&] {
    return Contains(station.Out(), "accessory 12 (decoder 3, pair 3): output 1 on");
  })) << station.Out();

  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(), 0) << station.Err();
}

// The number after "station: process " in --status's output; 0 when there is none.
int ProcessOf(const std::string& status) {
  const std::string lead = "station: process ";
  const std::size_t at = status.find(lead);
  // atoi stops at the first character that is not a digit, so "station: process 4711 on /x" gives
  // 4711.
  return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + lead.size());
}

// Counts places that do not overlap: "aa" is found once in "aaa". `part` must not be empty,
// because the search moves on by its length and would otherwise stay at one spot for ever.
std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Track power through the running station's control socket: off is its "Notaus", on its
// "Notaus-Reset", each seen on the simulated line and in the status.
TEST_F(DccthrottleTest, SwitchesThePowerOfTheRunningStation) {
  Write("aktuell.txt", test::kMarker);
  Program station(Dir(), Outputs(), "station", {DCCSTATION_PATH, "--port", "sim", "--monitor", "-platform", "offscreen"},
                  WithRuntime());
  // The station needs a moment to start, so --status is repeated until it answers. From then on
  // the control socket can be relied on.
  ASSERT_TRUE(EventuallyHolds([&] { return Throttle({"--status"}, WithRuntime()).status == 0; })) << station.Err();
  // Brings locomotive 7 into the cycle, so that there is a speed to look for after the power has
  // been switched off and on.
  ASSERT_EQ(Throttle({"--wait", "30", "7", "--step", "4"}, WithRuntime()).status, 0) << station.Err();
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(station.Out(), "loco 7 speed: forward, step 4"); }));

  const ToolRun running = Throttle({"--status"}, WithRuntime());
  // Checked first because the number is then put into the expected text; without it, a status with
  // process 0 would agree with itself.
  EXPECT_GT(ProcessOf(running.out), 0) << running.out;
  EXPECT_EQ(running.out, "station: process " + std::to_string(ProcessOf(running.out)) + " on " + Dir().string() +
                             "\nsignal: running\nextended commands: not taken\ncycle: standard\nservers: none\n");

  const ToolRun off = Throttle({"--wait", "30", "--power", "off"}, WithRuntime());
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "power off: the signal has stopped (Notaus)\n");
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(station.Out(), "line closed"); })) << station.Out();
  EXPECT_TRUE(Contains(Throttle({"--status"}, WithRuntime()).out, "\nsignal: stopped (power on allowed)\n"));

  // Counted before the power comes back, so that the checks can ask for one more opening whatever
  // the number was.
  const std::size_t opened = CountOf(station.Out(), "line opened");
  const ToolRun on = Throttle({"--wait", "30", "--power", "on"}, WithRuntime());
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "power on: the signal runs\n");
  ASSERT_TRUE(EventuallyHolds([&] {
    // One snapshot for both conditions: the position found by rfind is valid for this text alone,
    // as the file grows between two reads. Locomotive 7 must appear behind the latest opening,
    // which shows that its speed resumes without a new command.
    const std::string out = station.Out();
    const std::size_t reopened = out.rfind("line opened");
    return CountOf(out, "line opened") == opened + 1 &&
           out.find("loco 7 speed: forward, step 4", reopened) != std::string::npos;
  })) << station.Out();
  EXPECT_TRUE(Contains(Throttle({"--status"}, WithRuntime()).out, "\nsignal: running\n"));

  // Switching on what is already on must succeed without touching the line; the count of openings
  // below proves that it stayed as it was.
  const ToolRun again = Throttle({"--power", "on"}, WithRuntime());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "power on: the signal runs already\n");
  EXPECT_EQ(CountOf(station.Out(), "line opened"), opened + 1) << "nothing reopened";

  const ToolRun stopAll = Throttle({"--wait", "30", "--stop-all"}, WithRuntime());
  EXPECT_EQ(stopAll.status, 0) << stopAll.err;
  EXPECT_EQ(stopAll.out, "stop all: every locomotive is stopped on the line and in its files\n");
  // The value 1 is the emergency stop and the plus sign is still the forward direction from
  // before.
  EXPECT_EQ(Read("Lok7S.txt"), "+01\r\n") << "the speed file holds the emergency stop, direction kept";
  // The standard cycle cuts the signal as well; once power is back the broadcast stop
  // opens the line and the locomotive stays at the emergency stop.
  ASSERT_TRUE(EventuallyHolds([&] { return CountOf(station.Out(), "line closed") == 2; })) << station.Out();
  const ToolRun backOn = Throttle({"--wait", "30", "--power", "on"}, WithRuntime());
  ASSERT_EQ(backOn.status, 0) << backOn.err;
  ASSERT_TRUE(EventuallyHolds([&] {
    // Checks an order within one snapshot: the last opening, then the broadcast, then the
    // locomotive's own emergency stop.
    const std::string out = station.Out();
    const std::size_t broadcast = out.find("broadcast: emergency stop", out.rfind("line opened"));
    return broadcast != std::string::npos &&
           out.find("loco 7 speed: forward, emergency stop", broadcast) != std::string::npos;
  })) << station.Out();
  {
    const std::string out = station.Out();
    // "forward, step" does not match "forward, emergency stop", so the search finds a driving
    // speed and nothing else.
    EXPECT_EQ(out.find("loco 7 speed: forward, step", out.rfind("line opened")), std::string::npos)
        << "loco 7 moves again after stop all and power on";
  }

  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(), 0) << station.Err();
  // Looked at after Wait, since the station removes its socket while it shuts down.
  EXPECT_TRUE(std::filesystem::is_empty(Runtime())) << "the socket and its lock are gone with the station";
  EXPECT_EQ(Names(), (NameSet{"aktuell.txt", "Lok7S.txt", "Lok7F.txt"})) << "nothing new in the working directory";
}

// The programming track of the running station (--prog-port sim: a simulated decoder on
// its own simulated line): CVs and the address read and written, the failures with
// their exit statuses, and the refusal of a station without a programming track.
TEST_F(DccthrottleTest, ReadsAndWritesTheDecoderOnTheProgrammingTrack) {
  Write("aktuell.txt", test::kMarker);
  // Here the output and the error text are compared whole. The rows build on one another, as they
  // share one simulated decoder: writing 1234 turns CV 29 from 6 into 38, because the long address
  // sets the bit worth 32, and writing 5 afterwards puts 5 into CV 1. Moving a row changes what
  // the later ones must expect.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  };
  {
    Program station(Dir(), Outputs(), "station",
                    {DCCSTATION_PATH, "--port", "sim", "--prog-port", "sim", "-platform", "offscreen"}, WithRuntime());
    ASSERT_TRUE(EventuallyHolds([&] { return Throttle({"--status"}, WithRuntime()).status == 0; })) << station.Err();
    // The simulated decoder's CVs: CV1 3, CV7 1, CV8 13, CV29 6.
    const Case cases[] = {
        {{"--prog-read", "8"}, 0, "CV 8 = 13\n", ""},
        {{"--prog-write", "3", "--value", "77"}, 0, "CV 3 = 77: written and verified\n", ""},
        {{"--prog-read", "3"}, 0, "CV 3 = 77\n", ""},
        {{"--prog-address"}, 0, "address 3 (short)\n", ""},
        {{"--prog-address", "1234"}, 0, "address 1234 (long): written and verified\n", ""},
        {{"--prog-read", "29"}, 0, "CV 29 = 38\n", ""},
        {{"--prog-address"}, 0, "address 1234 (long)\n", ""},
        {{"--prog-address", "5"}, 0, "address 5 (short): written and verified\n", ""},
        {{"--prog-read", "1"}, 0, "CV 1 = 5\n", ""},
        {{"--prog-read", "300"}, 7, "", "dccthrottle: the programming track: no decoder answers\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args.front());
      const ToolRun run = Throttle(c.args, WithRuntime());
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, c.err);
    }
    // This station must be gone before the next block starts one on the same directory, or the
    // second would find the control socket taken.
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0) << station.Err();
  }
  {
    Program station(Dir(), Outputs(), "station", {DCCSTATION_PATH, "--port", "sim", "-platform", "offscreen"},
                    WithRuntime());
    ASSERT_TRUE(EventuallyHolds([&] { return Throttle({"--status"}, WithRuntime()).status == 0; })) << station.Err();
    const ToolRun run = Throttle({"--prog-read", "8"}, WithRuntime());
    // Status 6 is a refusal by the station itself, as opposed to 7 above, where the station tried
    // and the decoder did not answer.
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err,
              "dccthrottle: the station refuses: no programming track: the station was started without --prog-port\n");
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0) << station.Err();
  }
}

// A station without --extended reads no extended locomotive, turnout, signal or CV
// write: dccthrottle says so and writes nothing. Without a station they are written, to
// wait for whoever reads them, as they always were.
TEST_F(DccthrottleTest, RefusesExtendedCommandsOnAStationWithoutThem) {
  // Makes locomotive 7 a known one. Without these files its CV command would be refused with
  // status 2 before the question of --extended came up.
  Write("Lok7S.txt", "+00\r\n");
  Write("Lok7F.txt", "0\r\n");
  // The last command also asks for the mailbox to be cleared; it must be refused as a whole like
  // the others, with no side file made.
  const std::vector<std::vector<std::string>> commands = {
      {"--dcc", "1234", "--step", "3"},
      {"--turnout", "5", "--thrown"},
      {"--signal", "3", "--aspect", "1"},
      {"7", "--cv", "29", "--value", "6"},
      {"--dcc", "300", "--cv", "1", "--value", "3"},
      {"--clear-mailbox", "--dcc", "5", "--f3", "on"},
  };
  Write("aktuell.txt", test::kMarker);
  {
    // With the runtime directory set but no station started there, nothing answers, so the order
    // is written and waits.
    const ToolRun alone = Throttle({"--wait", "0", "--turnout", "5", "--thrown"}, WithRuntime());
    EXPECT_EQ(alone.status, 1) << "no station: written and left for later; " << alone.err;
    EXPECT_EQ(Read("aktuell.txt"), "Weiche 5 1\r\n\r\n");
  }
  // Takes the turnout order out again before the station starts; the checks in the loop expect the
  // bare marker.
  Write("aktuell.txt", test::kMarker);
  Program station(Dir(), Outputs(), "station", {DCCSTATION_PATH, "--port", "sim", "-platform", "offscreen"},
                  WithRuntime());
  ASSERT_TRUE(EventuallyHolds([&] { return Throttle({"--status"}, WithRuntime()).status == 0; })) << station.Err();
  // The refusal names the station's process, so its number is fetched for the expected text.
  const int pid = ProcessOf(Throttle({"--status"}, WithRuntime()).out);
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const ToolRun run = Throttle(command, WithRuntime());
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "dccthrottle: the station running on " + Dir().string() + " (process " + std::to_string(pid) +
                           ") was started without --extended and takes no extended locomotives, turnouts, signals "
                           "or CV writes: nothing was written\n");
    // Neither a Dcc file nor aktuell-refused.txt may appear, so the refusal has to come before the
    // first write.
    EXPECT_EQ(Names(), (NameSet{"Lok7S.txt", "Lok7F.txt", "aktuell.txt"}));
    EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
  }
  EXPECT_EQ(Throttle({"--wait", "30", "7", "--step", "2"}, WithRuntime()).status, 0) << "its own locomotives go on";

  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(), 0) << station.Err();
}

TEST_F(DccthrottleTest, SaysWhenNoStationCanBeAsked) {
  // Just the beginning of the socket's name; the rest is left open, and the messages are compared
  // by their beginning for that reason.
  const std::string socket = (Runtime() / "dccstation-").string();
  struct Case {
    std::vector<std::string> args;
    bool runtime;  // XDG_RUNTIME_DIR set
    std::string err_start;
  };
  const std::string none = "dccthrottle: no station runs on " + Dir().string() + " (nothing answers at " + socket;
  const std::string unset = "dccthrottle: XDG_RUNTIME_DIR is not set, so there is no control socket for local "
                            "programs: no running station can be asked\n";
  const Case cases[] = {
      {{"--status"}, true, none},       {{"--power", "on"}, true, none}, {{"--power", "off"}, true, none},
      {{"--stop-all"}, true, none},     {{"--status"}, false, unset},    {{"--power", "off"}, false, unset},
      {{"--stop-all"}, false, unset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.runtime ? " with" : " without") + " a runtime directory");
    // The two arms ask different things: a runtime directory in which no socket answers, and no
    // runtime directory at all. Both end with status 5 but with different messages.
    const ToolRun run = Throttle(c.args, Environment(c.runtime ? std::optional(Runtime()) : std::nullopt));
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The mailbox was not written beforehand, so an empty list shows that asking does not create
    // one.
    EXPECT_EQ(Names(), NameSet{});
  }
}

// A killed station leaves its socket and lock file; the next station takes them over. A
// second station on a directory that one serves is told so and runs without a socket.
TEST_F(DccthrottleTest, FindsTheLiveStationAmongStaleAndSecondOnes) {
  Write("aktuell.txt", test::kMarker);
  const std::vector<std::string> words{DCCSTATION_PATH, "--port", "sim", "-platform", "offscreen"};
  int killed = 0;
  {
    Program first(Dir(), Outputs(), "first", words, WithRuntime());
    ASSERT_TRUE(EventuallyHolds([&] { return Throttle({"--status"}, WithRuntime()).status == 0; })) << first.Err();
    killed = ProcessOf(Throttle({"--status"}, WithRuntime()).out);
    // SIGKILL cannot be caught, so the station has no chance to remove its files.
    first.Signal(SIGKILL);
    // Besides the check, this waits for the process to be really gone; until then the --status
    // below could still be answered.
    EXPECT_EQ(first.Wait(), -1) << "killed, not ended by itself";
  }
  EXPECT_FALSE(std::filesystem::is_empty(Runtime())) << "a killed station cleans nothing up";
  // The socket's file is still there, so finding a station must rest on an answer and not on the
  // file.
  EXPECT_EQ(Throttle({"--status"}, WithRuntime()).status, 5) << "its socket is stale";

  Program live(Dir(), Outputs(), "live", words, WithRuntime());
  ASSERT_TRUE(EventuallyHolds([&] { return Throttle({"--status"}, WithRuntime()).status == 0; })) << live.Err();
  const int pid = ProcessOf(Throttle({"--status"}, WithRuntime()).out);
  // Shows that the answer comes from the new station and not from a number left over from the
  // killed one.
  EXPECT_NE(pid, killed);

  Program second(Dir(), Outputs(), "second", words, WithRuntime());
  const std::string told = "dccstation: another station (process " + std::to_string(pid) +
                           ") runs on this working directory and keeps its control socket ";
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(second.Err(), told); })) << second.Err();
  // The message must not be the last thing the second station does: it is still running after
  // giving it.
  EXPECT_FALSE(second.Ended()) << "it runs on";
  EXPECT_EQ(ProcessOf(Throttle({"--status"}, WithRuntime()).out), pid);
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(), 0) << second.Err();
  // Asked again after the second station has ended, because its shutdown is the moment at which it
  // could remove the socket of the first.
  EXPECT_EQ(ProcessOf(Throttle({"--status"}, WithRuntime()).out), pid) << "the second took nothing away";

  live.Signal(SIGTERM);
  EXPECT_EQ(live.Wait(), 0) << live.Err();
  EXPECT_TRUE(std::filesystem::is_empty(Runtime()));
}

// Without XDG_RUNTIME_DIR the station says once that it has no control socket, and runs.
TEST_F(DccthrottleTest, RunsWithoutAControlSocketWhereThereIsNoRuntimeDirectory) {
  Write("aktuell.txt", test::kMarker);
  Program station(Dir(), Outputs(), "station", {DCCSTATION_PATH, "--port", "sim", "--monitor", "-platform", "offscreen"},
                  Environment(std::nullopt));
  // Driving goes through the files alone, so it must work even though neither side has a control
  // socket.
  ASSERT_EQ(Throttle({"--wait", "30", "7", "--step", "4"}, Environment(std::nullopt)).status, 0) << station.Err();
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(station.Out(), "loco 7 speed: forward, step 4"); }));
  // Counted rather than searched, since once is the rule. By now a packet is on the line, so the
  // station is well past its start.
  EXPECT_EQ(CountOf(station.Err(), "dccstation: XDG_RUNTIME_DIR is not set, so there is no control socket for local "
                                   "programs: dccthrottle --power, --stop-all and --status cannot reach this "
                                   "station\n"),
            1u)
      << station.Err();
  station.Signal(SIGTERM);
  EXPECT_EQ(station.Wait(), 0) << station.Err();
}

}  // namespace
}  // namespace dcc::throttle
