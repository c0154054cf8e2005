// SPDX-License-Identifier: GPL-3.0-or-later
// TComPort's tty backend on pseudo-terminals, with the system calls behind a fake layer
// where a failure must be made to happen. No test opens a real serial device.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "fake_sys_calls.h"
#include "serial/com_port.h"
#include "serial/tty_custom_rate.h"
#include "serial/tty_device.h"
#include "serial_test_support.h"

namespace dcc {
namespace {

using Call = test::FakeSysCalls::Call;
using std::chrono::milliseconds;
using test::PumpFor;
using test::PumpUntil;

// Passes only if the call throws EComPort with exactly this text. The failures raised here are
// non-fatal, so the caller runs on and can still check the port's state. An exception of another
// type is not caught and ends the test as a failure.
void ExpectComError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no EComPort, expected " << message;
  } catch (const EComPort& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// A pseudo-terminal: the port opens its slave side, the test reads the master side.
class Pty {
 public:
  // The slave can be opened only after grantpt and unlockpt have succeeded on the master. ptsname
  // returns a static buffer that the next call overwrites, so the path is copied into path_ at
  // once. O_NOCTTY keeps the pair from becoming the controlling terminal of the test run.
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ == -1 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    path_ = ptsname(master_);
    // With a non-blocking master, read() never hangs, and the waiting in Read is done by poll,
    // which has a time limit.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() { CloseMaster(); }

  const std::string& Path() const { return path_; }
  int Master() const { return master_; }
  // Also hangs up the slave side, which a test uses to make the device vanish. Setting master_ to
  // -1 makes a second call do nothing, so the destructor cannot close a descriptor number that has
  // since been given to something else.
  void CloseMaster() {
    if (master_ != -1) close(master_);
    master_ = -1;
  }

  // The slave's termios, read through the master.
  struct termios Termios() const {
    struct termios t {};
    tcgetattr(master_, &t);
    return t;
  }

  // Reads until n bytes have come or nothing more comes for a while.
  ByteString Read(std::size_t n) const {
    ByteString out;
    char buffer[4096];
    while (out.size() < n) {
      // The 2 s limit starts anew for every chunk, so a long stream may take longer than that in
      // total. Bytes that never come give a short result, which the caller's comparison shows, not
      // an error from here.
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      // The chunk is appended whole, so the result can be longer than n if more bytes were already
      // waiting.
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// A port on a pty, with the real system calls behind a counting fake layer and no
// console declared.
struct TtyPort {
  // The console list is captured by value, so the port can ask for it at any time after the
  // constructor has returned. The signal handlers only count and collect, which lets a test check
  // both that something was reported and that nothing was.
  explicit TtyPort(std::vector<std::string> consoles = {})
      : port(PortBackends{.Sys = &sys, .Consoles = [consoles] { return consoles; }}) {
    port.SetPort(pty.Path());
    QObject::connect(&port, &TComPort::OnTxEmpty, [this] { ++txEmpty; });
    QObject::connect(&port, &TComPort::OnWriteError, [this](const QString& message, int) {
      errors.push_back(message.toStdString());
    });
  }

  // The order of these members matters. sys needs the path of pty, and port keeps a pointer to
  // sys. Destruction runs the other way, so a port that is still open can close its device through
  // sys while sys and the pty exist.
  Pty pty;
  test::FakeSysCalls sys{pty.Path()};
  TComPort port;
  int txEmpty = 0;
  std::vector<std::string> errors;
};

// Every TEST_F gets a new pty, call counts at zero and no planned failures. The tests that walk a
// table build a TtyPort for each row to the same end.
class ComPortTtyTest : public ::testing::Test, public TtyPort {};

// --- line settings ---

// A pseudo-terminal keeps the rate and the stop bits but forces 8 data bits without
// parity, so those two are checked on RawTermios below.
TEST(ComPortTtyLineTest, LineSettingsReadBack) {
  struct Case {
    TBaudRate Rate;
    TStopBits Stop;
    speed_t Speed;
    bool TwoStop;
  };
  // clang-format off
  const Case cases[] = {
      {TBaudRate::br19200,  TStopBits::sbOneStopBit,  B19200,  false},
      {TBaudRate::br9600,   TStopBits::sbOneStopBit,  B9600,   false},
      {TBaudRate::br115200, TStopBits::sbTwoStopBits, B115200, true},
      {TBaudRate::br300,    TStopBits::sbTwoStopBits, B300,    true},
  };
  // clang-format on
  const auto check = [](const Pty& pty, const Case& c) {
    const struct termios t = pty.Termios();
    EXPECT_EQ(cfgetospeed(&t), c.Speed);
    EXPECT_EQ(cfgetispeed(&t), c.Speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.TwoStop);
    // Raw, 8-bit clean, no flow control.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    // CLOCAL makes the line ignore the modem status lines, so input and output do not depend on a
    // carrier.
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.Rate));
    // At opening ...
    TtyPort t;
    // On a closed port the setters have no device to act on, so Open must apply the stored values
    // in one go.
    t.port.SetBaudRate(c.Rate);
    t.port.SetStopBits(c.Stop);
    t.port.Open();
    check(t.pty, c);
    // ... and applied at once to an open port.
    TtyPort u;
    // Here the port opens with its default settings and each setter must reach the line by itself.
    // The second setter must also keep what the first one set, since check looks at the rate and
    // the stop bits together.
    u.port.Open();
    u.port.SetBaudRate(c.Rate);
    u.port.SetStopBits(c.Stop);
    check(u.pty, c);
  }
}

TEST(RawTermiosTest, FrameSettingsBecomeControlFlags) {
  struct Case {
    TDataBits Data;
    TParityBits Parity;
    TStopBits Stop;
    tcflag_t Flags;  // CSIZE, PARENB, PARODD, CMSPAR, CSTOPB as set
  };
  // clang-format off
  const Case cases[] = {
      {TDataBits::dbEight, TParityBits::prNone,  TStopBits::sbOneStopBit,   CS8},
      {TDataBits::dbSeven, TParityBits::prEven,  TStopBits::sbTwoStopBits,  CS7 | PARENB | CSTOPB},
      {TDataBits::dbSix,   TParityBits::prOdd,   TStopBits::sbOneStopBit,   CS6 | PARENB | PARODD},
      {TDataBits::dbFive,  TParityBits::prMark,  TStopBits::sbOne5StopBits, CS5 | PARENB | PARODD | CMSPAR | CSTOPB},
      {TDataBits::dbEight, TParityBits::prSpace, TStopBits::sbOneStopBit,   CS8 | PARENB | CMSPAR},
  };
  // clang-format on
  struct termios cooked {};
  // The starting flags are ones RawTermios has to clear, not just add to. CSIZE is a two-bit
  // field: if CS7 were left in when CS6 is set, the two together would read as CS8. A PARENB left
  // over would show in the first row, which asks for no parity.
  cooked.c_cflag = CS7 | PARENB | CRTSCTS;
  cooked.c_iflag = ICRNL | IXON;
  cooked.c_lflag = ICANON | ECHO;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Data));
    LineSettings s;
    s.DataBits = c.Data;
    s.Parity = c.Parity;
    s.StopBits = c.Stop;
    const struct termios t = RawTermios(cooked, s);
    // The mask takes in flags that must be off as well as on. Mark and space parity both need
    // CMSPAR and differ only in PARODD, so a space row with PARODD left set would fail. With five
    // data bits, 1.5 stop bits are asked for by CSTOPB, the same flag that means two stop bits for
    // longer frames.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.Flags);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  }
}

// The count is taken after Open, so the calls made by the opening itself do not matter. The first
// two setters repeat values the port already holds. The last one changes the rate and must cost
// exactly one tcsetattr, which also proves that the counter moves.
TEST_F(ComPortTtyTest, SameValueMakesNoSystemCall) {
  port.Open();
  const int applied = sys.Count(Call::Tcsetattr);
  port.SetBaudRate(TBaudRate::br9600);
  port.Parity.SetBits(TParityBits::prNone);
  EXPECT_EQ(sys.Count(Call::Tcsetattr), applied);
  port.SetBaudRate(TBaudRate::br19200);
  EXPECT_EQ(sys.Count(Call::Tcsetattr), applied + 1);
}

TEST_F(ComPortTtyTest, CustomRateIsSetAndReadBack) {
  // Reads the rate through the master with the real system calls. That leaves the fake's counters
  // alone and gives a value to hold against AppliedBaudRate that does not come from the port.
  const auto rate = [&] {
    std::uint32_t baud = 0;
    EXPECT_EQ(ReadRate(RealSysCalls(), pty.Master(), &baud), 0);
    return baud;
  };
  EXPECT_EQ(port.AppliedBaudRate(), 0u) << "closed";
  // The number in TBaudRate is the rate itself, so a rate without a named constant is given by its
  // value. 115200 / 7 = 16457.14, cut to 16457.
  port.SetBaudRate(TBaudRate{16457});  // what a 16550 makes with divisor 7
  port.Open();
  EXPECT_EQ(rate(), 16457u);
  EXPECT_EQ(port.AppliedBaudRate(), 16457u);
  port.SetBaudRate(TBaudRate{17241});
  EXPECT_EQ(rate(), 17241u);
  EXPECT_EQ(port.AppliedBaudRate(), 17241u);
  // Going from a custom rate back to a named one must leave nothing of the custom speed behind,
  // neither in the number read back nor in the termios speed code.
  port.SetBaudRate(TBaudRate::br19200);
  EXPECT_EQ(rate(), 19200u);
  EXPECT_EQ(port.AppliedBaudRate(), 19200u) << "a rate termios names is read back too";
  const struct termios t = pty.Termios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
}

TEST_F(ComPortTtyTest, CustomRateRefusedByTheDriver) {
  // The fake files every IoctlPtr call under Termios2 with request 0, so reading and setting the
  // rate use up one common plan. With skip 1 and one failure, the first call (reading) passes and
  // the second (setting) returns EINVAL, which becomes code 87.
  sys.FailNext(Call::Termios2, EINVAL, 1, 0, 1);  // reading passes, setting fails
  port.SetBaudRate(TBaudRate{16457});
  ExpectComError([&] { port.Open(); }, "SetCommState function failed (win error code: 87)");
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(port.AppliedBaudRate(), 0u);
}

// The driver refuses the custom rate after tcsetattr has taken the other settings with
// the speed found at opening (38400 on a pseudo-terminal): the line goes back to 19200.
TEST_F(ComPortTtyTest, RefusedRateChangeLeavesTheLineAsItWas) {
  port.SetBaudRate(TBaudRate::br19200);
  port.Open();
  // Planned after Open, because the opening may make Termios2 calls of its own. The skipped call
  // is thus the first one of the rate change.
  sys.FailNext(Call::Termios2, EINVAL, 1, 0, 1);  // reading passes, setting fails
  ExpectComError([&] { port.SetBaudRate(TBaudRate{16457}); },
                 "SetCommState function failed (win error code: 87)");
  // The stored rate must go back as well as the line. A setter given the value the port already
  // holds makes no system call, so a 16457 kept here would turn a second try into a silent no-op.
  EXPECT_EQ(port.BaudRate(), TBaudRate::br19200);
  std::uint32_t held = 0;
  ASSERT_EQ(ReadRate(RealSysCalls(), pty.Master(), &held), 0);
  EXPECT_EQ(held, 19200u);
  EXPECT_EQ(port.AppliedBaudRate(), 19200u);
  const struct termios t = pty.Termios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
}

TEST_F(ComPortTtyTest, RateThatCannotBeReadBackIsTakenAsSet) {
  // Reading before the setting and the setting pass; the reading back fails.
  sys.FailNext(Call::Termios2, ENOTTY, 1, 0, 2);
  port.SetBaudRate(TBaudRate{16457});
  port.Open();
  EXPECT_TRUE(port.Connected()) << "the opening does not fail for it";
  // Read, set, read back: with skip 2 the third call is the one that fails. It is counted although
  // it failed, and a count of 3 also shows that it is not tried again. AppliedBaudRate then falls
  // back to the rate asked for.
  EXPECT_EQ(sys.Count(Call::Termios2), 3);
  EXPECT_EQ(port.AppliedBaudRate(), 16457u);
}

TEST_F(ComPortTtyTest, CloseRestoresTheTermiosItFound) {
  const struct termios before = pty.Termios();
  port.SetBaudRate(TBaudRate::br19200);
  port.Open();
  // Without this check the comparison below would prove nothing, since a port that never changed
  // the line would pass it too.
  ASSERT_EQ(pty.Termios().c_lflag & ICANON, 0u);
  port.Close();
  const struct termios after = pty.Termios();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(sys.Count(Call::Close), 1);
}

// --- bytes ---

TEST_F(ComPortTtyTest, AllByteValuesArriveUnchangedAndInOrder) {
  port.SetBaudRate(TBaudRate::br19200);
  port.Open();
  // In a line that is not raw, some of these values would be changed or swallowed: carriage return
  // and newline are translated, XON and XOFF stop and start the output, and Ctrl-C raises a
  // signal.
  const ByteString all = test::AllByteValues();
  port.Write(all);
  EXPECT_EQ(test::FirstDifference(pty.Read(all.size()), all), -1);
  // Pumping for a fixed time, not just until the count reaches 1, gives a surplus OnTxEmpty the
  // chance to arrive and be seen.
  PumpFor(milliseconds(20));
  EXPECT_EQ(txEmpty, 1);

  AsyncRecord record;
  port.WriteAsync(all, record);
  // The bytes fit into the pty's buffer, so the write can finish before the test has read
  // anything. The count goes to 2 because the synchronous write above has already given one.
  ASSERT_TRUE(PumpUntil([&] { return txEmpty == 2; }));
  EXPECT_EQ(test::FirstDifference(pty.Read(all.size()), all), -1);
}

TEST_F(ComPortTtyTest, StreamLongerThanTheDriverBufferArrivesWhole) {
  port.Open();
  const ByteString stream = test::Pattern(256 * 1024);  // the pty buffer holds a few kB
  AsyncRecord record;
  port.WriteAsync(stream, record);
  // Nobody reads yet: the write must wait for room (a reader that kept pace from the
  // first byte on could spare it that, so it starts only once the wait has come).
  ASSERT_TRUE(PumpUntil([&] { return sys.Count(Call::Ppoll) > 0; }));
  ByteString received;
  // The reader thread touches only the pty and received. The port stays on the test thread, whose
  // event loop has to keep running for the write to go on.
  std::thread reader([&] { received = pty.Read(stream.size()); });
  const bool done = PumpUntil([&] { return txEmpty == 1; });
  // The join comes before any ASSERT, which is why the result of the pumping is kept in done.
  // ASSERT returns from the test, and destroying a std::thread that has not been joined terminates
  // the program. It also makes received safe to read.
  reader.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(test::FirstDifference(received, stream), -1);
}

// --- the fake layer itself ---

// No test can open another device through it: a real port, or the console, fails the test.
TEST(FakeSysCallsTest, OpensItsOwnDeviceOnly) {
  Pty own;
  Pty other;
  test::FakeSysCalls sys(own.Path());
  int fd = 0;
  // The fake reports a refused path with ADD_FAILURE, which would fail this test too. The macro
  // catches that failure and passes only if exactly one non-fatal failure came and its text
  // contains the given part.
  EXPECT_NONFATAL_FAILURE(fd = sys.Open(other.Path().c_str(), O_RDWR | O_NOCTTY), "not " + other.Path());
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, EACCES);
  test::FakeSysCalls none;
  EXPECT_NONFATAL_FAILURE(fd = none.Open(own.Path().c_str(), O_RDWR | O_NOCTTY), "open nothing");
  EXPECT_EQ(fd, -1);
  fd = sys.Open(own.Path().c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) sys.Close(fd);
}

// --- failures: codes 2, 5, 6 ---

TEST(ComPortTtyOpenTest, MissingDeviceGivesCode2) {
  // Even the directory in the path is missing, so the opening must end with "no such file", code
  // 2, whatever else the temporary directory holds.
  TComPort port(PortBackends{.Consoles = [] { return std::vector<std::string>{}; }});
  port.SetPort((std::filesystem::temp_directory_path() / "no-such-dir-for-serial-test" / "ttyX").string());
  ExpectComError([&] { port.Open(); }, "Unable to open com port (win error code: 2)");
}

TEST(ComPortTtyOpenTest, DirectoryInPlaceOfTheDeviceGivesCode5) {
  TComPort port(PortBackends{.Consoles = [] { return std::vector<std::string>{}; }});
  // The path exists, which tells this case from code 2 above: something is there but cannot be
  // opened as a port.
  port.SetPort(std::filesystem::temp_directory_path().string());
  ExpectComError([&] { port.Open(); }, "Unable to open com port (win error code: 5)");
}

TEST_F(ComPortTtyTest, SecondOpeningOfAClaimedDeviceGivesCode5) {
  port.Open();
  // The second port does not go through the first one's fake, so the refusal has to come from the
  // claim on the device itself. One process can play both sides because an flock lock belongs to
  // the open file description, not to the process.
  TComPort second(PortBackends{.Consoles = [] { return std::vector<std::string>{}; }});
  second.SetPort(pty.Path());
  ExpectComError([&] { second.Open(); }, "Unable to open com port (win error code: 5)");
  EXPECT_FALSE(second.Connected());
  // The failed opening must not take the claim or the settings away from the first port, so that
  // port has to go on working.
  port.Write("still mine");
  EXPECT_EQ(pty.Read(10), "still mine");
}

// Each call throws at once, WriteAsync included: a closed port does not put the failure off to
// OnWriteError. The count of zero shows that no call opens the device as a side effect.
TEST_F(ComPortTtyTest, ClosedPortGivesCode6WithoutTouchingTheDevice) {
  AsyncRecord record;
  ExpectComError([&] { port.SetDTR(false); }, "EscapeCommFunction function failed (win error code: 6)");
  ExpectComError([&] { port.SetRTS(false); }, "EscapeCommFunction function failed (win error code: 6)");
  ExpectComError([&] { port.Write("x"); }, "WriteFile function failed (win error code: 6)");
  ExpectComError([&] { port.WriteAsync("x", record); }, "WriteFile function failed (win error code: 6)");
  EXPECT_EQ(sys.Count(Call::Open), 0);
}

TEST(ComPortTtyConsoleTest, ConsoleIsRefusedWithoutBeingOpened) {
  Pty console;
  const auto link = std::filesystem::temp_directory_path() / ("serial0-" + std::to_string(getpid()));
  // The process id keeps parallel runs apart. A link left by an earlier run with the same id has
  // to go first, because create_symlink fails if the name exists.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(console.Path(), link);
  struct Case {
    const char* Why;
    std::string Name;
  };
  const Case cases[] = {
      {"the console itself", console.Path()},
      {"a symbolic link to it", link.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    // This fake has no device, so any attempt to open would be counted and would fail the test as
    // well. The refusal must therefore come before the opening. For the link it also means
    // following it first, because its name differs from the one in the console list.
    test::FakeSysCalls sys;
    TComPort port(PortBackends{.Sys = &sys, .Consoles = [&] { return std::vector<std::string>{console.Path()}; }});
    port.SetPort(c.Name);
    ExpectComError([&] { port.Open(); }, "Unable to open com port (win error code: 5)");
    EXPECT_EQ(sys.Count(Call::Open), 0);
  }
  std::filesystem::remove(link);
}

TEST(ComPortTtyConsoleTest, ControllingTerminalIsRefusedWithoutBeingOpened) {
  test::FakeSysCalls sys;
  TComPort port(PortBackends{.Sys = &sys, .Consoles = [] { return std::vector<std::string>{}; }});
  // The console list is empty here, so /dev/tty must be refused by a rule of its own and not by a
  // match in the list.
  port.SetPort("/dev/tty");
  if (!std::filesystem::exists("/dev/tty")) GTEST_SKIP() << "no /dev/tty here";
  ExpectComError([&] { port.Open(); }, "Unable to open com port (win error code: 5)");
  EXPECT_EQ(sys.Count(Call::Open), 0);
}

// Both devices are pseudo-terminals, so a check that went by the kind of device would refuse this
// one. Only the device in the list may be refused.
TEST_F(ComPortTtyTest, OtherPtyIsNotTakenForTheConsole) {
  Pty console;
  TComPort other(PortBackends{.Consoles = [&] { return std::vector<std::string>{console.Path()}; }});
  other.SetPort(pty.Path());
  other.Open();
  EXPECT_TRUE(other.Connected());
}

// --- modem lines ---

TEST_F(ComPortTtyTest, PtyOpensThoughItHasNoModemLines) {
  port.Open();
  EXPECT_TRUE(port.Connected());
  // Both requests fail on a pty, and the opening carries on all the same. The setters in the next
  // test report the very same lack to the caller.
  EXPECT_EQ(sys.Count(Call::Ioctl, TIOCMBIC), 2);  // DTR and RTS cleared right after the claim
}

TEST_F(ComPortTtyTest, DtrAndRtsChangesOnAPtyFailWithACode) {
  port.Open();
  ExpectComError([&] { port.SetDTR(true); }, "EscapeCommFunction function failed (win error code: 1)");
  ExpectComError([&] { port.SetDTR(false); }, "EscapeCommFunction function failed (win error code: 1)");
  ExpectComError([&] { port.SetRTS(false); }, "EscapeCommFunction function failed (win error code: 1)");
  // A failed modem line change leaves the port open, and its settings and claim remain in force.
  EXPECT_TRUE(port.Connected());
}

// --- system call failures through the fake layer ---

TEST(ComPortTtyFaultTest, InterruptedCallsAreRetried) {
  struct Case {
    Call Which;
    int Times;
  };
  // clang-format off
  const Case cases[] = {
      {Call::Open,      1},
      {Call::Flock,     2},
      {Call::Tcgetattr, 1},
      {Call::Tcsetattr, 3},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Which));
    TtyPort t;
    t.sys.FailNext(c.Which, EINTR, c.Times);
    t.port.Open();
    EXPECT_TRUE(t.port.Connected());
    // Every interruption costs one extra attempt: three EINTR on tcsetattr give four calls. The
    // sum also pins down that an opening without interruptions makes each of these calls once.
    EXPECT_EQ(t.sys.Count(c.Which), c.Times + 1);
  }
}

TEST_F(ComPortTtyTest, InterruptedWritesAreRetried) {
  port.Open();
  sys.FailNext(Call::Write, EINTR, 2);
  port.Write("abc");
  EXPECT_EQ(pty.Read(3), "abc");
  EXPECT_EQ(sys.Count(Call::Write), 3);
}

// Linux frees the descriptor even when close reports EINTR. A second close could hit a descriptor
// that another thread has just been given under the same number. The port must also count as
// closed and must not throw for the interruption.
TEST_F(ComPortTtyTest, CloseIsNeverRetried) {
  port.Open();
  sys.FailNext(Call::Close, EINTR, 1);
  port.Close();
  EXPECT_EQ(sys.Count(Call::Close), 1);
  EXPECT_FALSE(port.Connected());
}

TEST(ComPortTtyFaultTest, FailedOpenStepClosesWhatItOpened) {
  struct Case {
    const char* Why;
    Call Which;
    int Errno;
    const char* Message;
    // 0 where open itself failed and there is no descriptor, 1 for every later step. More than 1
    // would be a double close, and 0 in a later step would leak the descriptor and keep the device
    // claimed.
    int Closes;
  };
  // clang-format off
  const Case cases[] = {
      {"held in exclusive mode",  Call::Open,      EBUSY,       "Unable to open com port (win error code: 5)",        0},
      {"flock held elsewhere",    Call::Flock,     EWOULDBLOCK, "Unable to open com port (win error code: 5)",        1},
      {"not a terminal",          Call::Tcgetattr, ENOTTY,      "Unable to open com port (win error code: 1)",        1},
      {"settings refused",        Call::Tcsetattr, EINVAL,      "SetCommState function failed (win error code: 87)",  1},
      {"device gone at opening",  Call::Tcsetattr, ENXIO,       "SetCommState function failed (win error code: 1167)", 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    TtyPort t;
    // Only one failure is planned. If the port tried again on one of these errors, the second
    // attempt would pass and no exception would come, so each row also shows that only EINTR is
    // worth a retry.
    t.sys.FailNext(c.Which, c.Errno);
    ExpectComError([&] { t.port.Open(); }, c.Message);
    EXPECT_FALSE(t.port.Connected());
    EXPECT_EQ(t.sys.Count(Call::Close), c.Closes);
  }
}

TEST(ComPortTtyFaultTest, SyncWriteFailures) {
  struct Case {
    const char* Why;
    Call Which;
    int Errno;
    // Picks one ioctl by its request code, so that other ioctls still pass. It is 0 for the calls
    // the fake does not tell apart by request.
    unsigned long Request;
    const char* Message;
  };
  // clang-format off
  const Case cases[] = {
      {"write I/O error",    Call::Write,   EIO,   0,        "WriteFile function failed (win error code: 31)"},
      {"write device gone",  Call::Write,   ENXIO, 0,        "WriteFile function failed (win error code: 1167)"},
      {"queue query fails",  Call::Ioctl,   EIO,   TIOCOUTQ, "WriteFile function failed (win error code: 31)"},
      {"drain fails",        Call::Tcdrain, EIO,   0,        "WriteFile function failed (win error code: 31)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    TtyPort t;
    t.port.Open();
    // Planned after Open so that none of the opening's own calls can use up the failure.
    t.sys.FailNext(c.Which, c.Errno, 1, c.Request);
    ExpectComError([&] { t.port.Write("abc"); }, c.Message);
    // A synchronous write reports by exception only. The pumping gives a signal queued by mistake
    // the time to arrive before errors is checked.
    PumpFor(milliseconds(10));
    EXPECT_TRUE(t.errors.empty());
  }
}

// The first bytes go to the driver at once; a failure after that, on the event thread,
// comes back as OnWriteError.
TEST(ComPortTtyFaultTest, AsyncWriteFailureIsReportedAndNoTxEmptyFollows) {
  struct Case {
    const char* Why;
    Call Which;
    int Errno;
    unsigned long Request;
    int Skip;
    std::size_t Bytes;  // more than one write() takes, where the second write is to fail
    const char* Message;
  };
  // clang-format off
  const Case cases[] = {
      {"write I/O error",   Call::Write, EIO,   0,        1, 64 * 1024, "WriteFile function failed (win error code: 31)"},
      {"write device gone", Call::Write, ENXIO, 0,        1, 64 * 1024, "WriteFile function failed (win error code: 1167)"},
      {"queue query fails", Call::Ioctl, EIO,   TIOCOUTQ, 0, 3,         "WriteFile function failed (win error code: 31)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    TtyPort t;
    t.port.Open();
    // In the write rows the first write, made inside WriteAsync, is skipped and passes. 64 KiB is
    // more than the pty takes at once, so a second write must follow, and that one fails. In the
    // query row the 3 bytes go out in one write and the first TIOCOUTQ fails, so nothing is
    // skipped.
    t.sys.FailNext(c.Which, c.Errno, 1, c.Request, c.Skip);
    AsyncRecord record;
    t.port.WriteAsync(test::Pattern(c.Bytes), record);
    ASSERT_TRUE(PumpUntil([&] { return !t.errors.empty(); }));
    // Pumps on after the first error, so that a second report or a late OnTxEmpty would be caught
    // by the checks below.
    PumpFor(milliseconds(20));
    EXPECT_EQ(t.errors, std::vector<std::string>{c.Message});
    EXPECT_EQ(t.txEmpty, 0);
    EXPECT_FALSE(record.InFlight());
  }
}

// The first write happens inside WriteAsync. If it fails, the caller gets the exception and no
// signal may follow, or one failure would be reported twice.
TEST_F(ComPortTtyTest, AsyncWriteThatCannotStartThrows) {
  port.Open();
  sys.FailNext(Call::Write, EIO);
  AsyncRecord record;
  ExpectComError([&] { port.WriteAsync("abc", record); }, "WriteFile function failed (win error code: 31)");
  EXPECT_FALSE(record.InFlight());
  PumpFor(milliseconds(20));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(txEmpty, 0);
  port.WriteAsync("def", record);  // the record is free for the next try
  EXPECT_EQ(pty.Read(3), "def");
}

TEST_F(ComPortTtyTest, VanishedDeviceMidStreamIsReported) {
  port.Open();
  AsyncRecord record;
  port.WriteAsync(test::Pattern(256 * 1024), record);  // nobody reads: the write waits for room
  // Waiting for the first ppoll makes sure that WriteAsync has returned and the stream is stuck
  // for lack of room. The failure then has to come by signal and not by exception.
  ASSERT_TRUE(PumpUntil([&] { return sys.Count(Call::Ppoll) > 0; }));
  pty.CloseMaster();  // the far side goes away: the tty hangs up
  ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{"WriteFile function failed (win error code: 31)"});
  EXPECT_EQ(txEmpty, 0);
  port.Close();  // a hung-up device has nothing to purge: no failure
  EXPECT_FALSE(port.Connected());
}

TEST(ComPortTtyFaultTest, PurgeFailureIsReportedAfterClosing) {
  struct Case {
    const char* Why;
    int Errno;
    bool Reported;
  };
  // clang-format off
  const Case cases[] = {
      {"purge refused",   EINVAL, true},
      {"device vanished", EIO,    false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    TtyPort t;
    t.port.Open();
    t.sys.FailNext(Call::Tcflush, c.Errno);
    if (c.Reported)
      ExpectComError([&] { t.port.Close(); }, "PurgeComm function failed (win error code: 87)");
    else
      t.port.Close();
    // Whether or not the purge failure is reported, the descriptor is closed exactly once and the
    // port ends up closed. An exception from Close therefore does not mean that the caller has to
    // call it again.
    EXPECT_FALSE(t.port.Connected());
    EXPECT_EQ(t.sys.Count(Call::Close), 1);
  }
}

// Each row changes one field of the default settings, so that field alone is the cause of the
// refusal. 1.5 stop bits are accepted with five data bits in the frame table above and refused
// here with eight. A rate of zero is no speed in termios: B0 asks for a hang-up.
TEST(RawTermiosTest, RefusesWhatLinuxCannotDo) {
  struct Case {
    const char* Why;
    std::function<void(LineSettings&)> Change;
  };
  // clang-format off
  const Case cases[] = {
      {"rate zero",                  [](LineSettings& s) { s.BaudRate = TBaudRate{0}; }},
      {"DSR flow control",           [](LineSettings& s) { s.OutDSRFlow = true; }},
      {"DTR handshake",              [](LineSettings& s) { s.ControlDTR = TDTRFlowControl::dtrHandshake; }},
      {"RTS toggle",                 [](LineSettings& s) { s.ControlRTS = TRTSFlowControl::rtsToggle; }},
      {"1.5 stop bits with 8 bits",  [](LineSettings& s) { s.StopBits = TStopBits::sbOne5StopBits; }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    LineSettings s;
    c.Change(s);
    EXPECT_THROW(RawTermios(termios{}, s), ComSystemError);
  }
}

}  // namespace
}  // namespace dcc
