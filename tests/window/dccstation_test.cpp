// SPDX-License-Identifier: GPL-3.0-or-later
// The dccstation program as a user runs it: offscreen, on the simulated line, in a
// working directory with the command files.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>

#include "monitor/decoded_line.h"
#include "monitor/packet_meaning.h"
#include "tests/support/child_process.h"
#include "window_test_support.h"

// Starts dccstation as a child process and judges it by what it leaves behind: exit status,
// standard output, standard error, the capture file and the mailbox aktuell.txt. A running station
// is given its files, polled through EventuallyHolds until the wanted output is there, then ended
// by a signal; a start or command line that fails has to end by itself. ReadCapture turns the
// capture back into line events once the program has ended, and these are decoded into packets to
// compare with the expected bytes. The mailbox must exist before the start, which fails without
// it.
extern char** environ;

namespace dcc {
namespace {

using namespace std::chrono_literals;

// This process's environment without the variables that name a display or a Qt
// platform: a machine with no display, where nothing chooses the platform.
std::vector<std::string> EnvironmentWithoutDisplay() {
  std::vector<std::string> env;
  // environ ends with a null pointer and holds "NAME=value" strings. The names are compared
  // together with their "=", so a longer name that merely begins with DISPLAY is kept, and
  // WAYLAND_DISPLAY needs a test of its own because starts_with looks only at the front.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
        entry.starts_with("QT_QPA_PLATFORM="))
      continue;
    env.emplace_back(entry);
  }
  return env;
}

// `env` with XDG_RUNTIME_DIR, where the station's control socket goes: the one it names,
// else the tests' own, as a login session has one.
std::vector<std::string> WithRuntimeDir(std::vector<std::string> env) {
  if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("XDG_RUNTIME_DIR="); }))
    env.push_back("XDG_RUNTIME_DIR=" STATION_RUNTIME_DIR);
  return env;
}

// A dccstation started in the working directory, its output going to two files, with
// this process's environment or `env`, and a runtime directory (WithRuntimeDir). Killed
// if a test leaves it running.
class Program {
 public:
  // Setup runs before child_ exists, which is why it is static and gets what it needs as
  // arguments.
  explicit Program(const std::vector<std::string>& args,
                   std::optional<std::vector<std::string>> env = std::nullopt)
      : child_(Setup(args, std::move(env))) {}

  bool Started() const { return child_.Started(); }
  void Signal(int signal) const { child_.Signal(signal); }

  // The wait status once it has ended; nothing if it is still running after kPatience.
  std::optional<int> Wait() {
    // One deadline covers the whole wait, with a look every 10 ms. Running out of time is not
    // reported here: the caller gets an empty optional and must test it before reading the status.
    const auto give_up = std::chrono::steady_clock::now() + test::kPatience;
    while (!child_.Ended() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    return child_.Status();
  }

  static std::string Out() { return test::ReadFile("out.txt"); }
  static std::string Err() { return test::ReadFile("err.txt"); }

 private:
  static test::ChildProcess::Setup Setup(const std::vector<std::string>& args,
                                         std::optional<std::vector<std::string>> env) {
    test::ChildProcess::Setup setup;
    setup.words = {DCCSTATION_PATH};
    setup.words.insert(setup.words.end(), args.begin(), args.end());
    std::vector<std::string> own;
    for (char** e = environ; *e != nullptr; ++e) own.emplace_back(*e);
    setup.env = WithRuntimeDir(env ? std::move(*env) : std::move(own));
    return setup;
  }

  test::ChildProcess child_;
};

// The condition is tested before the clock, so it gets at least one look, and one that comes true
// during the last sleep still counts. It is called repeatedly, so it should only look, as reading
// a file does.
bool EventuallyHolds(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + test::kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The capture file's lines back as line events.
std::vector<LineEvent> ReadCapture(const std::string& name) {
  struct Word {
    const char* name;
    LineEvent::Kind kind;
    bool hex;
  };
  // Only TX carries its value in hexadecimal: "TX 55" gives 0x55, that is 85, while "BAUD 19200"
  // is read as decimal.
  const Word words[] = {
      {"OPEN", LineEvent::Kind::Open, false}, {"CLOSE", LineEvent::Kind::Close, false},
      {"BAUD", LineEvent::Kind::Baud, false}, {"DTR", LineEvent::Kind::Dtr, false},
      {"RTS", LineEvent::Kind::Rts, false},   {"TX", LineEvent::Kind::Tx, true}};
  std::vector<LineEvent> events;
  std::istringstream in(test::ReadFile(name));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    long long us = 0;
    std::string what;
    std::string value;
    // A line is a time in microseconds, a word and perhaps a value: "1500 BAUD 19200" becomes a
    // Baud event with value 19200 at 1500 µs. A missing value leaves the string empty and counts
    // as 0, since std::stoul would throw on it; a line without a known word adds no event.
    fields >> us >> what >> value;
    for (const Word& w : words) {
      if (what != w.name) continue;
      const auto v = value.empty()
                         ? 0u
                         : static_cast<std::uint32_t>(std::stoul(value, nullptr, w.hex ? 16 : 10));
      events.push_back(LineEvent{w.kind, v, std::chrono::microseconds(us), {}});
    }
  }
  return events;
}

class DccstationTest : public test::WorkDirTest {};

TEST_F(DccstationTest, DrivesTwoLocomotivesOnTheSimulatedLineAndRecordsIt) {
  test::WriteFile("aktuell.txt", test::kMarker);
  test::WriteLoco(7, "+05", "101001001");
  test::WriteLoco(12, "-12", "011110000");
  Program station(
      {"-platform", "offscreen", "--port", "sim", "--capture", "capture.txt", "--monitor"});
  ASSERT_TRUE(station.Started());
  // A transmitted byte shows that the line is open and the stream is running. Without this wait
  // the list could be in place before the program first reads the mailbox, and the test would
  // cover the start instead of a later change.
  ASSERT_TRUE(EventuallyHolds([] { return Contains(test::ReadFile("capture.txt"), " TX "); }));

  // A rename puts the whole list in place in one step, so the program cannot read it half written.
  // The marker back in the mailbox shows that the list has been taken.
  test::RenameIntoPlace("aktuell.txt", "Lok07\r\nLok12\r\n");
  ASSERT_TRUE(EventuallyHolds([] { return test::ReadFile("aktuell.txt") == test::kMarker; }));
  // Function group two of locomotive 12 is the last of the six packets expected below; once the
  // monitor has reported it, the others have had their turn. Its low four bits are 0 because F5 to
  // F8 are off in "011110000".
  const ByteString groupTwo12 = test::PacketBytes(12, 0b1011'0000);
  const std::string lastPacket = MeaningText(DescribePacket(groupTwo12));
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(Program::Out(), lastPacket); }))
      << Program::Out();

  station.Signal(SIGTERM);
  const std::optional<int> status = station.Wait();
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  // WEXITSTATUS has a meaning only after a normal exit. Death by the signal makes WIFEXITED false,
  // so this passes only when SIGTERM is handled and leads to an end with 0.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  const std::vector<LineEvent> events = ReadCapture("capture.txt");
  ASSERT_GE(events.size(), 5u);
  // The time at the front differs from run to run, so the text is compared from the first space
  // on. The port is opened at 9600 baud and set to 19200 afterwards, and the capture must hold
  // both steps in this order.
  EXPECT_EQ(FormatLineEvent(events[0]).substr(FormatLineEvent(events[0]).find(' ')), " OPEN 9600");
  EXPECT_EQ(FormatLineEvent(events[1]).substr(FormatLineEvent(events[1]).find(' ')), " BAUD 19200");
  EXPECT_EQ(events.back().What, LineEvent::Kind::Close) << "closed on the way out";

  // The data bytes follow from the locomotive files. For 7, "+05" with F0 on gives 01, direction
  // 1, light 1, speed 0101; "101001001" has F0 and F2 on, hence 100 1 0010, and F5 and F8 on,
  // hence 1011 1001 with F8 first. For 12, "-12" gives direction 0, light 0 and 1100, and F1 to F4
  // give 1000 1111.
  const std::vector<ByteString> expected = {
      test::PacketBytes(7, 0b0111'0101),  test::PacketBytes(7, 0b1001'0010),
      test::PacketBytes(7, 0b1011'1001),  test::PacketBytes(12, 0b0100'1100),
      test::PacketBytes(12, 0b1000'1111), groupTwo12};
  const DecodedLine decoded = test::DecodeEvents(events);
  for (const ByteString& packet : expected) {
    SCOPED_TRACE(MeaningText(DescribePacket(packet)));
    // The packet may stand anywhere in the run, with others before and between. It must also be
    // valid, so matching bytes in a damaged packet do not count.
    EXPECT_TRUE(std::any_of(decoded.packets.begin(), decoded.packets.end(),
                            [&](const Packet& p) { return p.valid && p.bytes == packet; }));
    EXPECT_TRUE(Contains(Program::Out(), MeaningText(DescribePacket(packet))));
  }
  EXPECT_TRUE(Contains(Program::Out(), "line opened at 9600 baud"));
  EXPECT_TRUE(Contains(Program::Out(), "DTR high"));
  // The standard line's figures as information, with the option that changes them.
  EXPECT_TRUE(Contains(Program::Out(),
                       "\"1\" halves 52.08 to 52.08 us: inside the decoder band 52-64 us, below "
                       "the command-station band 55-61 us (--baud 16457 or 17241 gives that "
                       "band); \"0\" halves 104.17 to "))
      << Program::Out();
  EXPECT_FALSE(Contains(Program::Err(), "dccstation:")) << Program::Err();
}

// The signal options as a user gives them: the capture shows the rate, power-on packets
// and long preambles; the monitor shows each packet's preamble and, at the end, the
// half-bits against the bands.
TEST_F(DccstationTest, SignalOptionsReachTheLine) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Program station({"-platform", "offscreen", "--port", "sim", "--capture", "capture.txt",
                   "--monitor", "--baud", "17241", "--preamble", "16", "--power-on-resets"});
  ASSERT_TRUE(station.Started());
  // More than 60 lines of output take the run past the 20 reset packets into the idle ones; the
  // checks below need more than 30 packets in the capture.
  ASSERT_TRUE(EventuallyHolds([] {
    const std::string out = Program::Out();
    return std::count(out.begin(), out.end(), '\n') > 60;
  })) << Program::Out() << Program::Err();
  station.Signal(SIGTERM);
  const std::optional<int> status = station.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  const std::vector<LineEvent> events = ReadCapture("capture.txt");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1].What, LineEvent::Kind::Baud);
  EXPECT_EQ(events[1].Value, 17241u);
  const DecodedLine decoded = test::DecodeEvents(events);
  ASSERT_GT(decoded.packets.size(), 30u);
  for (std::size_t i = 0; i < decoded.packets.size(); ++i) {
    SCOPED_TRACE(i);
    const Packet& p = decoded.packets[i];
    EXPECT_GE(p.preamble, 16);
    // The first 20 packets are resets, whose address, data and error byte are all zero; idle
    // packets follow, as no locomotive is listed.
    EXPECT_EQ(p.bytes, i < 20 ? ByteString(3, '\0') : test::kIdlePacket);
  }
  const std::string out = Program::Out();
  EXPECT_TRUE(Contains(out, "baud rate 17241 baud")) << out;
  // A 0x55 byte goes out as start bit 0, then 1 0 1 0 1 0 1 0, then stop bit 1, which makes five
  // "1" bits. So 15 + 5 = 20 and 1 + 10 + 5 = 16: whole bytes may overshoot the 16 asked for but
  // must not fall short.
  EXPECT_TRUE(Contains(out, "preamble 20  reset")) << out;  // 15 and one 0x55
  EXPECT_TRUE(Contains(out, "preamble 16  idle")) << out;  // 1 carried, 10 and one 0x55
  EXPECT_TRUE(Contains(out, "\"1\" halves 58.00 to 58.00 us: inside the decoder band 52-64 us, "
                            "inside the command-station band 55-61 us;"))
      << out;
  EXPECT_FALSE(Contains(Program::Err(), "dccstation:")) << Program::Err();
}

// The quick cycle with a short reserve, as a user starts it: the mailbox's packets on
// the line, and a clean end.
TEST_F(DccstationTest, TheQuickCycleWithAShortReserveDrivesTheLocomotives) {
  test::WriteFile("aktuell.txt", test::kMarker);
  test::WriteLoco(7, "+05", "101001001");
  Program station({"-platform", "offscreen", "--port", "sim", "--capture", "capture.txt", "--monitor",
                   "--quick-cycle", "--tx-reserve", "20"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(EventuallyHolds([] { return Contains(test::ReadFile("capture.txt"), " TX "); }));
  test::RenameIntoPlace("aktuell.txt", "Lok07\r\n\r\n");
  const std::string speed7 = MeaningText(DescribePacket(test::PacketBytes(7, 0b0111'0101)));
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(Program::Out(), speed7); })) << Program::Out() << Program::Err();

  station.Signal(SIGTERM);
  const std::optional<int> status = station.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(Contains(Program::Out(), "summary: ")) << Program::Out();
  EXPECT_FALSE(Contains(Program::Err(), "dccstation:")) << Program::Err();
}

// A rate inside the decoder band whose "1" halves are too long for the command-station
// band: the summary says so, and names the rates that give that band.
TEST_F(DccstationTest, TheSummaryNamesTheRatesForTheCommandStationBand) {
  test::WriteFile("aktuell.txt", test::kMarker);
  // At 16000 baud a half-bit lasts 1,000,000 / 16000 = 62.50 µs, under 64 but over 61. The two
  // rates that the summary offers give 60.76 and 58.00 µs, both inside 55-61.
  Program station({"-platform", "offscreen", "--port", "sim", "--monitor", "--baud", "16000"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(EventuallyHolds([] { return Contains(Program::Out(), "preamble "); }))
      << Program::Out() << Program::Err();
  station.Signal(SIGTERM);
  const std::optional<int> status = station.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(Contains(Program::Out(),
                       "\"1\" halves 62.50 to 62.50 us: inside the decoder band 52-64 us, above "
                       "the command-station band 55-61 us (--baud 16457 or 17241 gives that "
                       "band);"))
      << Program::Out();
}

TEST_F(DccstationTest, AFailureGoesToStandardErrorAndSigtermStillEndsTheRun) {
  // A failure after the start: reported, its box stays open, the run goes on.
  test::WriteFile("aktuell.txt", test::kMarker);
  Program station({"-platform", "offscreen", "--port", "sim", "--capture", "capture.txt"});
  ASSERT_TRUE(station.Started());
  // The start has to be over before the bad list comes in: without a window, a failure during the
  // start would end the run with status 3 instead of leaving it running.
  ASSERT_TRUE(EventuallyHolds([] { return Contains(test::ReadFile("capture.txt"), " TX "); }));
  test::RenameIntoPlace("aktuell.txt", "Lok7x\r\nLok12\r\n");
  const std::string line = "dccstation: '7x' ist kein gültiger Integerwert.\n";
  ASSERT_TRUE(EventuallyHolds([&] { return Contains(Program::Err(), line); })) << Program::Err();

  station.Signal(SIGTERM);
  const std::optional<int> status = station.Wait();
  ASSERT_TRUE(status.has_value()) << "an open error box kept the program alive";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // In the first test the marker comes back once a list has been taken; a list that fails stays in
  // the mailbox unchanged, its good second line included.
  EXPECT_EQ(test::ReadFile("aktuell.txt"), "Lok7x\r\nLok12\r\n") << "left as it is";
}

// Without a window nobody sees the error box of a start that failed, nor can click
// "Notaus-Reset": the run ends, with the message on standard error and status 3. On a
// machine without a display the program chooses the offscreen platform by itself.
TEST_F(DccstationTest, WithoutAWindowAFailedStartEndsTheRunWithStatus3) {
  const std::string missingPort =
      (std::filesystem::current_path() / "no-such-dir" / "ttyUSB0").string();
  struct Case {
    const char* name;
    const char* mailbox;  // null: none
    std::vector<std::string> args;
    bool noDisplay;   // no display named and no platform chosen
    const char* err;  // the start's failure, on standard error
  };
  const Case cases[] = {
      {"no mailbox", nullptr, {"-platform", "offscreen", "--port", "sim"}, false,
       "dccstation: Datei aktuell.txt kann nicht geöffnet werden.\n"},
      {"no mailbox, no display", nullptr, {"--port", "sim", "--monitor"}, true,
       "dccstation: Datei aktuell.txt kann nicht geöffnet werden.\n"},
      {"a port that cannot be opened", "Lok 3\r\n",
       {"-platform", "offscreen", "--port", missingPort}, false,
       "dccstation: Unable to open com port (win error code: 2)\n"},
      {"Notaus in the first mailbox", "Notaus\r\n\r\n", {"-platform", "offscreen", "--port", "sim"},
       false, "dccstation: WriteFile function failed (win error code: 6)\n"},
  };
  // Without a mailbox the station also says what the directory needs.
  const std::string hint = "dccstation: no mailbox aktuell.txt in " + std::filesystem::current_path().string() +
                           ": the program that drives the locomotives writes it there";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("aktuell.txt");
    if (c.mailbox != nullptr) test::WriteFile("aktuell.txt", c.mailbox);
    Program program(c.args, c.noDisplay ? std::optional(EnvironmentWithoutDisplay()) : std::nullopt);
    ASSERT_TRUE(program.Started());
    const std::optional<int> status = program.Wait();
    ASSERT_TRUE(status.has_value()) << "still running: " << Program::Err();
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 3) << Program::Err();
    const std::string err = Program::Err();
    EXPECT_TRUE(Contains(err, c.err)) << err;
    EXPECT_TRUE(Contains(err, "dccstation: the signal did not start")) << err;
    EXPECT_EQ(Contains(err, "dccstation: no display"), c.noDisplay) << err;
    EXPECT_EQ(Contains(err, hint), c.mailbox == nullptr) << err;
    EXPECT_EQ(Contains(err, "\"dccstation --init DIR\" writes an example to start from"), c.mailbox == nullptr)
        << err;
  }
}

// On a machine without a display a good start runs on, offscreen, until it is ended.
TEST_F(DccstationTest, WithoutADisplayTheStationRunsOffscreen) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Program station({"--port", "sim", "--monitor"}, EnvironmentWithoutDisplay());
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(EventuallyHolds([] {
    const std::string out = Program::Out();
    return std::count(out.begin(), out.end(), '\n') > 60;  // many streams after the start
  })) << Program::Out() << Program::Err();
  // SIGINT in place of the SIGTERM of the other tests; it too must lead to a normal end with 0.
  station.Signal(SIGINT);
  const std::optional<int> status = station.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  const std::string err = Program::Err();
  EXPECT_TRUE(Contains(err, "dccstation: no display (DISPLAY and WAYLAND_DISPLAY are not set): "
                            "running offscreen, without a window\n"))
      << err;
  EXPECT_FALSE(Contains(err, "the signal did not start")) << err;
}

// A pseudo-terminal's slave path: a port name that is not the simulated line, for the
// refusals that come before any port is opened. Were one opened all the same, it would
// be this harmless device, never a real port or the console.
class PseudoTerminal {
 public:
  PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ != -1 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~PseudoTerminal() {
    if (master_ != -1) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& Path() const { return path_; }  // empty when none could be made

 private:
  int master_;
  std::string path_;
};

// This process's environment with `variable` set to `value`.
std::vector<std::string> EnvironmentWith(const std::string& variable, const std::string& value) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with(variable + "=")) env.emplace_back(*e);
  env.push_back(variable + "=" + value);
  return env;
}

// Waits until the monitor has shown both example locomotives, then ends the run with
// SIGTERM; a failure (with the output) when something else happened.
testing::AssertionResult DrivesTheExampleLocomotives(Program& station) {
  if (!station.Started()) return testing::AssertionFailure() << "not started";
  const bool both = EventuallyHolds([] {
    const std::string out = Program::Out();
    return Contains(out, "loco 7 speed: forward, step 4, light on") &&
           Contains(out, "loco 12 speed: reverse, step 11, light off");
  });
  station.Signal(SIGTERM);
  const std::optional<int> status = station.Wait();
  if (!both || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return testing::AssertionFailure() << "status " << status.value_or(-1) << "\n"
                                       << Program::Out() << Program::Err();
  return testing::AssertionSuccess();
}

// The exit status of a run that ends by itself; -1 when it does not.
int ExitStatus(Program& program) {
  if (!program.Started()) return -1;
  const std::optional<int> status = program.Wait();
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// A pseudo-terminal as the station's port (what a network bridge such as socat offers):
// the station opens the slave side, the test reads what it sends on the master side.
class PtyFarSide {
 public:
  PtyFarSide() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
    if (master_ != -1 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~PtyFarSide() {
    if (master_ != -1) close(master_);
  }
  PtyFarSide(const PtyFarSide&) = delete;
  PtyFarSide& operator=(const PtyFarSide&) = delete;

  const std::string& Path() const { return path_; }

  // Reads what has come, waiting up to `wait` for the first byte.
  void Take(std::chrono::milliseconds wait) {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[4096];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) bytes_.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  int master_;
  std::string path_;
  std::string bytes_;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A port without modem lines: without --no-modem-lines the start fails at DTR and nothing
// is sent, as ever; with it the station says so once and the far side reads the signal.
TEST_F(DccstationTest, APortWithoutModemLinesGetsTheSignalWithNoModemLines) {
  test::WriteFile("aktuell.txt", test::kMarker);
  test::WriteLoco(7, "+05", "101001001");
  const std::string notice = "has no modem lines; the signal goes out without setting DTR and RTS";
  {
    PtyFarSide pty;
    ASSERT_FALSE(pty.Path().empty());
    Program station({"-platform", "offscreen", "--port", pty.Path()});
    ASSERT_TRUE(station.Started());
    EXPECT_EQ(ExitStatus(station), 3) << Program::Err();
    EXPECT_TRUE(Contains(Program::Err(), "dccstation: EscapeCommFunction function failed (win error code: 1)\n"))
        << Program::Err();
    EXPECT_FALSE(Contains(Program::Err(), notice));
    pty.Take(0ms);
    EXPECT_EQ(pty.Bytes().size(), 0u);
  }
  PtyFarSide pty;
  ASSERT_FALSE(pty.Path().empty());
  Program station({"-platform", "offscreen", "--port", pty.Path(), "--no-modem-lines"});
  ASSERT_TRUE(station.Started());
  test::RenameIntoPlace("aktuell.txt", "Lok07\r\n\r\n");  // two lines: a mailbox to take
  // The bytes read back as the signal: packets without a bit error, until locomotive 7's.
  const auto hasLoco7 = [](const DecodedLine& line) {
    return std::any_of(line.packets.begin(), line.packets.end(),
                       [](const Packet& p) { return p.valid && static_cast<std::uint8_t>(p.bytes[0]) == 7; });
  };
  DecodedLine line;
  const auto give_up = std::chrono::steady_clock::now() + test::kPatience;
  do {
    pty.Take(100ms);
    line = DecodeLine(pty.Bytes());
  } while (!hasLoco7(line) && std::chrono::steady_clock::now() < give_up);
  EXPECT_TRUE(hasLoco7(line)) << "no packet for locomotive 7 in " << pty.Bytes().size() << " bytes";
  EXPECT_EQ(line.stats.bitErrors, 0u);
  station.Signal(SIGTERM);
  EXPECT_EQ(ExitStatus(station), 0) << Program::Err();
  const std::string err = Program::Err();
  EXPECT_EQ(Occurrences(err, "dccstation: --no-modem-lines: " + pty.Path() + " " + notice + "\n"), 1u) << err;
  EXPECT_FALSE(Contains(err, "EscapeCommFunction")) << err;
}

// --init writes the quick start's files; the station then drives them from --directory.
TEST_F(DccstationTest, InitWritesTheExampleFilesAndOverwritesNothing) {
  {
    Program init({"--init", "layout"});
    EXPECT_EQ(ExitStatus(init), 0) << Program::Err();
  }
  struct File {
    const char* name;
    const char* text;
  };
  const File written[] = {
      {"aktuell.txt", "Lok07\r\nLok12\r\n"},
      {"Lok7S.txt", "+05\r\n"},
      {"Lok7F.txt", "1\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"},
      {"Lok12S.txt", "-12\r\n"},
      {"Lok12F.txt", "0\r\n0\r\n1\r\n0\r\n0\r\n1\r\n0\r\n0\r\n0\r\n"},
  };
  for (const File& f : written) EXPECT_EQ(test::ReadFile(std::string("layout/") + f.name), f.text) << f.name;

  // Nothing is overwritten, not even where only one file of the set is there.
  test::WriteFile("layout/Lok7S.txt", "+09\r\n");
  std::filesystem::create_directory("other");
  test::WriteFile("other/aktuell.txt", "Lok 3\r\n");
  struct Refusal {
    const char* dir;
    const char* err;
  };
  const Refusal refusals[] = {
      {"layout", "dccstation: --init layout: Lok7S.txt is there already; nothing was written\n"},
      {"other", "dccstation: --init other: aktuell.txt is there already; nothing was written\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.dir);
    Program init({"--init", r.dir});
    EXPECT_EQ(ExitStatus(init), 1);
    EXPECT_EQ(Program::Err(), r.err);
  }
  EXPECT_EQ(test::ReadFile("layout/Lok7S.txt"), "+09\r\n");
  EXPECT_FALSE(std::filesystem::exists("other/Lok7S.txt"));
  EXPECT_EQ(test::ReadFile("other/aktuell.txt"), "Lok 3\r\n");

  test::WriteFile("layout/Lok7S.txt", "+05\r\n");
  Program station({"-platform", "offscreen", "--directory", "layout", "--port", "sim", "--monitor"});
  EXPECT_TRUE(DrivesTheExampleLocomotives(station));
}

// A configuration file holds the options; the command line wins over it. The file's
// port is a pseudo-terminal: were the command line's port lost, --monitor would refuse it.
TEST_F(DccstationTest, AConfigurationFileHoldsTheOptionsAndTheCommandLineWins) {
  const PseudoTerminal tty;
  ASSERT_FALSE(tty.Path().empty());
  {
    Program init({"--init", "layout"});
    ASSERT_EQ(ExitStatus(init), 0) << Program::Err();
  }
  test::WriteFile("station.conf", "# a test station\nport = " + tty.Path() +
                                      "\nmonitor = yes\npreamble = 16\ntx-reserve = 4\ndirectory = " +
                                      (std::filesystem::current_path() / "layout").string() + "\n");
  Program station({"-platform", "offscreen", "--config", "station.conf", "--port", "sim", "--tx-reserve", "20"});
  EXPECT_TRUE(DrivesTheExampleLocomotives(station));
  // The file's preamble holds (the command line names none): no packet with fewer than 16
  // "1" bits, where the station's own encoding gives 10 or 11.
  std::istringstream lines(Program::Out());
  int packets = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("preamble ");
    if (at == std::string::npos) continue;
    ++packets;
    EXPECT_GE(std::stoi(line.substr(at + 9)), 16) << line;
  }
  EXPECT_GT(packets, 0) << Program::Out();
}

// With a configuration file there is no default port: the refusal says where to name one.
// --user-config is the desktop entry's run: the user's file, and with a port there the
// station starts.
TEST_F(DccstationTest, WithAConfigurationFileThePortMustBeNamed) {
  const std::string home = (std::filesystem::current_path() / "config").string();
  const std::string userFile = home + "/dccstation/dccstation.conf";
  test::WriteFile("empty.conf", "# nothing set\n");
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"a file without a port", {"--config", "empty.conf"}, "dccstation: no serial port is set: name one in empty.conf as"},
      {"no user file", {"--user-config"}, "dccstation: no serial port is set: name one in " + userFile + " as"},
      {"a file that is not there", {"--config", "missing.conf"},
       "dccstation: cannot read missing.conf: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args{"-platform", "offscreen"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Program program(args, EnvironmentWith("XDG_CONFIG_HOME", home));
    EXPECT_EQ(ExitStatus(program), 2);
    EXPECT_TRUE(Contains(Program::Err(), c.err)) << Program::Err();
  }

  {
    Program init({"--init", "layout"});
    ASSERT_EQ(ExitStatus(init), 0) << Program::Err();
  }
  std::filesystem::create_directories(home + "/dccstation");
  test::WriteFile(userFile, "port = sim\nmonitor = yes\ndirectory = " +
                                (std::filesystem::current_path() / "layout").string() + "\n");
  Program station({"-platform", "offscreen", "--user-config"}, EnvironmentWith("XDG_CONFIG_HOME", home));
  EXPECT_TRUE(DrivesTheExampleLocomotives(station));
}

TEST_F(DccstationTest, OptionsAndTheirMistakes) {
  const PseudoTerminal tty;
  ASSERT_FALSE(tty.Path().empty());
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // expected in standard output, or null
    const char* err;  // expected in standard error, or null
  };
  const Case cases[] = {
      {{"--port", "sim", "--version"}, 0, "dccstation 0.1.0", nullptr},
      {{"--port", "sim", "--help"}, 0, "--port <NAME>", nullptr},
      {{"--port", "sim", "--help"}, 0, "--capture <FILE>", nullptr},
      {{"--port", "sim", "--help"}, 0, "--monitor", nullptr},
      // Refused before any port is opened.
      {{"--port", tty.Path(), "--capture", "capture.txt"}, 2, nullptr, "use them with --port sim"},
      {{"--monitor", "--port", tty.Path()}, 2, nullptr, "use them with --port sim"},
      {{"--port", "sim", "extra"}, 2, nullptr, "unexpected argument 'extra'"},
      {{"--port", "sim", "--help"}, 0, "--baud <N>", nullptr},
      {{"--port", "sim", "--help"}, 0, "--preamble <N>", nullptr},
      {{"--port", "sim", "--help"}, 0, "--power-on-resets", nullptr},
      // Signal options refused before the line exists (no capture file is made).
      {{"--port", "sim", "--capture", "capture.txt", "--baud", "9600"}, 2, nullptr,
       "dccstation: --baud: 9600 baud makes a \"1\" half-bit of 104.17 µs, outside the decoder "
       "band 52–64 µs; the line code needs 15625 to 19230 baud\n"},
      {{"--port", "sim", "--capture", "capture.txt", "--baud", "30000"}, 2, nullptr,
       "30000 baud makes a \"1\" half-bit of 33.33 µs"},
      {{"--port", "sim", "--capture", "capture.txt", "--baud", "16457x"}, 2, nullptr,
       "--baud 16457x: not a rate in whole baud"},
      {{"--port", "sim", "--capture", "capture.txt", "--preamble", "13"}, 2, nullptr,
       "--preamble 13: the preamble takes 14 to 30 \"1\" bits"},
      {{"--port", "sim", "--capture", "capture.txt", "--preamble", "31"}, 2, nullptr,
       "--preamble 31: the preamble takes 14 to 30 \"1\" bits"},
      {{"--port", "sim", "--help"}, 0, "--quick-cycle", nullptr},
      {{"--port", "sim", "--help"}, 0, "--tx-reserve <MS>", nullptr},
      {{"--port", "sim", "--capture", "capture.txt", "--tx-reserve", "4"}, 2, nullptr,
       "dccstation: --tx-reserve 4: the transmit reserve takes 5 to 50 ms\n"},
      {{"--port", "sim", "--capture", "capture.txt", "--tx-reserve", "51"}, 2, nullptr,
       "--tx-reserve 51: the transmit reserve takes 5 to 50 ms"},
      {{"--port", "sim", "--capture", "capture.txt", "--tx-reserve", "20ms"}, 2, nullptr,
       "--tx-reserve 20ms: the transmit reserve takes 5 to 50 ms"},
      {{"--port", "sim", "--help"}, 0, "--extended", nullptr},
      {{"--port", "sim", "--help"}, 0, "--accessory-pulse <MS>", nullptr},
      {{"--port", "sim", "--capture", "capture.txt", "--extended", "--accessory-pulse", "19"}, 2, nullptr,
       "dccstation: --accessory-pulse 19: the accessory pulse takes 20 to 1000 ms\n"},
      {{"--port", "sim", "--capture", "capture.txt", "--extended", "--accessory-pulse", "1001"}, 2, nullptr,
       "--accessory-pulse 1001: the accessory pulse takes 20 to 1000 ms"},
      {{"--port", "sim", "--capture", "capture.txt", "--extended", "--accessory-pulse", "1e2"}, 2, nullptr,
       "--accessory-pulse 1e2: the accessory pulse takes 20 to 1000 ms"},
      {{"--port", "sim", "--capture", "capture.txt", "--accessory-pulse", "100"}, 2, nullptr,
       "dccstation: --accessory-pulse belongs to --extended\n"},
      {{"--help"}, 0, "As --realtime[=PRIO]", nullptr},
      {{"--port", "sim", "--capture", "capture.txt", "--realtime=0"}, 2, nullptr,
       "dccstation: --realtime=0: the real-time priority takes 1 to 99\n"},
      {{"--port", "sim", "--capture", "capture.txt", "--realtime=100"}, 2, nullptr,
       "--realtime=100: the real-time priority takes 1 to 99"},
      {{"--port", "sim", "--capture", "capture.txt", "--realtime", "20"}, 2, nullptr,
       "unexpected argument '20'"},
      {{"--port", "sim", "--capture", "capture.txt", "--stall-window", "500"}, 2, nullptr,
       "dccstation: --stall-window 500: not MS/PERIOD_MS\n"},
      {{"--port", "sim", "--capture", "capture.txt", "--stall-window", "500/0"}, 2, nullptr,
       "--stall-window 500/0: not MS/PERIOD_MS"},
      {{"--port", "sim", "--no-such-option"}, 2, nullptr,
       "dccstation: Unknown option 'no-such-option'. (try --help)\n"},
      {{"--port", "sim", "--port"}, 2, nullptr, "dccstation: Missing value after '--port'. (try --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"-platform", "offscreen"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Program program(args);
    ASSERT_TRUE(program.Started());
    const std::optional<int> status = program.Wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.status);
    if (c.out != nullptr) {
      EXPECT_TRUE(Contains(Program::Out(), c.out)) << Program::Out();
    }
    if (c.err != nullptr) {
      EXPECT_TRUE(Contains(Program::Err(), c.err)) << Program::Err();
    }
  }
  EXPECT_FALSE(std::filesystem::exists("capture.txt"));
  // For soaks only: not in the help.
  Program help({"-platform", "offscreen", "--help"});
  ASSERT_TRUE(help.Started());
  ASSERT_TRUE(help.Wait().has_value());
  EXPECT_FALSE(Contains(Program::Out(), "stall-window")) << Program::Out();
}

// The line thread at real-time priority where granted (else one notice), and the
// window thread asleep 300 ms out of every 400: the line carries the locomotive's
// packets without a bit error, whatever the window does.
TEST_F(DccstationTest, WithRealtimeTheLineRunsOnWhileTheWindowStalls) {
  test::WriteFile("aktuell.txt", test::kMarker);
  test::WriteLoco(7, "+05", "101001001");
  Program station({"-platform", "offscreen", "--port", "sim", "--monitor", "--realtime", "--stall-window",
                   "300/400"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(EventuallyHolds([] { return Contains(Program::Out(), "preamble "); })) << Program::Err();
  test::RenameIntoPlace("aktuell.txt", "Lok07\r\n\r\n");
  const std::string speed7 = MeaningText(DescribePacket(test::PacketBytes(7, 0b0111'0101)));
  ASSERT_TRUE(EventuallyHolds([&] {
    const std::string out = Program::Out();
    return std::count(out.begin(), out.end(), '\n') > 300 && Contains(out, speed7);
  })) << Program::Out() << Program::Err();
  station.Signal(SIGTERM);
  const std::optional<int> status = station.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(Contains(Program::Out(), " 0 bit errors")) << Program::Out();
  // Granted (as for root), or refused with one notice.
  const std::string err = Program::Err();
  std::size_t notices = 0;
  for (std::size_t at = err.find("dccstation:"); at != std::string::npos; at = err.find("dccstation:", at + 1)) ++notices;
  EXPECT_LE(notices, 1u) << err;
  if (notices == 1) {
    EXPECT_TRUE(Contains(err, "dccstation: --realtime: real-time priority 10 is not granted here")) << err;
  }
}

}  // namespace
}  // namespace dcc
