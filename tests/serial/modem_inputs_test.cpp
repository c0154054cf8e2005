// SPDX-License-Identifier: GPL-3.0-or-later
// The modem inputs through the port layer: on the simulated line (edges a model drives,
// timed in model time), on a tty whose driver is faked as a UART with modem lines (the
// TIOCMIWAIT path, its ending by stop and deadline, counters that a wait missed), on a
// pseudo-terminal (no modem lines: the stated failure), and the recorder on top.
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "serial/com_port.h"
#include "serial/modem_watch.h"
#include "serial/simulated_line.h"
#include "serial/tty_device.h"
#include "tests/support/instant_tty.h"

namespace dcc {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

std::unique_ptr<PortDevice> OpenSim(SimulatedLine& line) { return line.Open(LineSettings{}, TComBuffer{}); }

TEST(ModemInputsTest, NamesParseInAnyCaseAndRiIsNone) {
  struct Case {
    const char* Text;
    std::optional<ModemInput> Input;
  };
  const Case cases[] = {{"CTS", ModemInput::Cts}, {"dsr", ModemInput::Dsr}, {"Dcd", ModemInput::Dcd},
                        {"RI", std::nullopt},      {"", std::nullopt},        {"CTSX", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // The whole text has to match, so "CTSX" gives nothing even though it begins with a known
    // name. The inner check goes the other way round: the name printed for an input must parse
    // back to that input.
    EXPECT_EQ(ParseModemInput(c.Text), c.Input);
    if (c.Input) {
      EXPECT_EQ(ParseModemInput(ModemInputName(*c.Input)), c.Input);
    }
  }
}

// --- the simulated line ---

TEST(SimulatedModemInputsTest, EachEdgeComesByItselfAtItsModelTime) {
  SimulatedLine line;
  const auto device = OpenSim(line);
  const ModemSample before = device->ReadModemInputs();
  EXPECT_FALSE(before.Level(ModemInput::Cts));
  const nanoseconds t0 = line.Now();
  // Out of order between inputs, and partly ahead of now.
  line.DriveModemInput(ModemInput::Cts, true, t0 + milliseconds(1));
  line.DriveModemInput(ModemInput::Cts, false, t0 + milliseconds(7));
  line.DriveModemInput(ModemInput::Dsr, true, t0 + milliseconds(3));
  line.DriveModemInput(ModemInput::Dsr, true, t0 + milliseconds(4));  // its level already: no edge

  struct Expected {
    nanoseconds At;
    bool Cts, Dsr;
    std::uint64_t CtsEdges, DsrEdges;
  };
  const Expected expected[] = {
      {t0 + milliseconds(1), true, false, 1, 0},
      {t0 + milliseconds(3), true, true, 1, 1},
      {t0 + milliseconds(7), false, true, 2, 1},
  };
  // Each wait gets the counts of the last edge it was told about. That is how the device knows
  // which edge comes next, even if several are already past. Passing the old counts again would
  // give the same edge again.
  ModemCounts seen = before.Counts;
  for (const Expected& e : expected) {
    const ModemWait wait = device->WaitModemEdge(ModemInputSet::All(), seen, {}, Clock::now() + std::chrono::seconds(10));
    ASSERT_EQ(wait.End, ModemWaitEnd::Edge);
    // Edges are driven in model time, while samples carry steady-clock time. ClockTime converts
    // between them, so the comparison can be exact.
    EXPECT_EQ(wait.Sample.At, line.ClockTime(e.At));
    EXPECT_TRUE(wait.Sample.Exact);
    EXPECT_LE(wait.Sample.At, Clock::now());  // never told before it happened
    EXPECT_EQ(wait.Sample.Level(ModemInput::Cts), e.Cts);
    EXPECT_EQ(wait.Sample.Level(ModemInput::Dsr), e.Dsr);
    EXPECT_EQ(wait.Sample.Counts.Of(ModemInput::Cts), e.CtsEdges);
    EXPECT_EQ(wait.Sample.Counts.Of(ModemInput::Dsr), e.DsrEdges);
    seen = wait.Sample.Counts;
  }
  // No count beyond the three edges: the DSR drive at 4 ms repeated the level and must not have
  // been counted.
  EXPECT_EQ(device->ReadModemInputs().Counts, seen);
}

TEST(SimulatedModemInputsTest, WaitsOnlyOnTheInputsAskedFor) {
  SimulatedLine line;
  const auto device = OpenSim(line);
  const ModemCounts seen = device->ReadModemInputs().Counts;
  // The DSR edge comes first and is already due when the wait begins. If the wait did not filter
  // by input, it would return with the DCD count still at 0.
  line.DriveModemInput(ModemInput::Dsr, true, line.Now());
  line.DriveModemInput(ModemInput::Dcd, true, line.Now() + milliseconds(2));
  const ModemWait wait = device->WaitModemEdge(ModemInput::Dcd, seen, {}, Clock::now() + std::chrono::seconds(10));
  ASSERT_EQ(wait.End, ModemWaitEnd::Edge);
  EXPECT_EQ(wait.Sample.Counts.Of(ModemInput::Dcd), 1u);
  EXPECT_EQ(wait.Sample.Counts.Of(ModemInput::Dsr), 1u);  // counted, but not waited on
  const ModemWait none = device->WaitModemEdge(ModemInput::Cts, wait.Sample.Counts, {}, Clock::now() + milliseconds(20));
  EXPECT_EQ(none.End, ModemWaitEnd::TimedOut);
}

TEST(SimulatedModemInputsTest, StopTokenEndsAWait) {
  SimulatedLine line;
  const auto device = OpenSim(line);
  const ModemCounts seen = device->ReadModemInputs().Counts;
  std::stop_source stop;
  // Starts out as Edge, so that Stopped can only have come from the wait itself.
  ModemWait result{ModemWaitEnd::Edge, {}};
  std::jthread waiter([&] { result = device->WaitModemEdge(ModemInputSet::All(), seen, stop.get_token(), kNoDeadline); });
  // The request may come before the waiter has begun to wait or while it is waiting. The result
  // has to be the same either way, so the test needs no synchronisation here.
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(result.End, ModemWaitEnd::Stopped);
}

TEST(SimulatedModemInputsTest, FailsAsAVanishedDeviceWhenUnplugged) {
  SimulatedLine line;
  const auto device = OpenSim(line);
  const ModemCounts seen = device->ReadModemInputs().Counts;
  std::optional<ComSystemError> failure;
  std::jthread waiter([&] {
    // An exception that leaves a thread's function terminates the program, so it is caught here
    // and looked at after the join.
    try {
      device->WaitModemEdge(ModemInputSet::All(), seen, {}, kNoDeadline);
    } catch (const ComSystemError& e) {
      failure = e;
    }
  });
  line.Unplug();
  waiter.join();
  ASSERT_TRUE(failure);
  // The failure names the operation that met it: WaitCommEvent for a wait, GetCommModemStatus for
  // the plain read below. The cause is EIO, as for a tty that has hung up.
  EXPECT_EQ(failure->Failure(), ComFailure::WaitCommEvent);
  EXPECT_EQ(failure->code().value(), EIO);
  try {
    device->ReadModemInputs();
    ADD_FAILURE() << "read the inputs of an unplugged line";
  } catch (const ComSystemError& e) {
    EXPECT_EQ(e.Failure(), ComFailure::GetCommModemStatus);
  }
}

TEST(ModemWatchTest, RecordsTimedEdgesFromTheBaseLevel) {
  SimulatedLine line;
  // Driven before the port is opened, so the watch has to take its base level from the line and
  // cannot assume low.
  line.DriveModemInput(ModemInput::Cts, true, line.Now());  // a detector idle high
  TComPort port(PortBackends{.Sim = &line});
  port.SetPort("sim");
  port.Open();
  const auto watch = port.WatchModemInput(ModemInput::Cts);
  EXPECT_TRUE(watch->BaseLevel());
  const nanoseconds t0 = line.Now();
  line.DriveModemInput(ModemInput::Dsr, false, t0);  // another input: not recorded
  line.DriveModemInput(ModemInput::Cts, false, t0 + milliseconds(1));
  line.DriveModemInput(ModemInput::Cts, true, t0 + milliseconds(6));
  // Waits for the later of the two edges. Once that one is recorded, the earlier one is too, and
  // the list can be checked as a whole.
  ASSERT_TRUE(watch->WaitEdgeSince(line.ClockTime(t0 + milliseconds(6)), Clock::now() + std::chrono::seconds(10)));
  const auto edges = watch->EdgesSince(watch->BaseTime());
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_FALSE(edges[0].Level);
  EXPECT_EQ(edges[0].At, line.ClockTime(t0 + milliseconds(1)));
  EXPECT_TRUE(edges[1].Level);
  EXPECT_EQ(edges[1].At - edges[0].At, milliseconds(5));
  // EdgesSince includes an edge at exactly the given time. Asking from the time of the second edge
  // therefore gives that one edge and not an empty list.
  EXPECT_EQ(watch->EdgesSince(edges[1].At).size(), 1u);
  EXPECT_TRUE(watch->Level());
  // Closing ends the watch; what it recorded stays.
  port.Close();
  EXPECT_FALSE(watch->Running());
  EXPECT_EQ(watch->EdgesSince(watch->BaseTime()).size(), 2u);
  EXPECT_FALSE(watch->Failure());
}

TEST(ModemWatchTest, KeepsTheFailureThatEndedIt) {
  SimulatedLine line;
  TComPort port(PortBackends{.Sim = &line});
  port.SetPort("sim");
  port.Open();
  const auto watch = port.WatchModemInput(ModemInput::Dcd);
  line.Unplug();
  // The deadline is 10 s away, but the failure ends the wait early with false. It does not throw:
  // the reason is kept in Failure, where the caller has to look for it.
  EXPECT_FALSE(watch->WaitEdgeSince(watch->BaseTime(), Clock::now() + std::chrono::seconds(10)));
  ASSERT_TRUE(watch->Failure());
  EXPECT_STREQ(watch->Failure()->what(), "WaitCommEvent function failed (win error code: 31)");
  EXPECT_FALSE(watch->Running());
}

// --- a tty whose driver is a UART with modem lines ---

// InstantTty with modem inputs: TIOCMGET gives their levels, TIOCGICOUNT the driver's
// counters (starting near the top of an int, to wrap), and TIOCMIWAIT blocks, as the
// driver does, until a counter moves from what it was at entry or a signal comes (EINTR).
class UartWithInputs : public test::InstantTty {
 public:
  // The pipe wakes the simulated driver wait: Drive writes a byte and the wait polls the other
  // end. Both ends are non-blocking, so emptying the pipe stops when nothing is left and a full
  // pipe cannot block Drive.
  UartWithInputs() {
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) std::abort();
  }
  ~UartWithInputs() override {
    close(wake_[0]);
    close(wake_[1]);
  }

  void Drive(ModemInput input, bool level) {
    std::lock_guard lock(mutex_);
    const std::size_t i = IndexOf(input);
    // Setting the level an input already has is no edge and must not move its counter.
    if (levels_[i] == level) return;
    levels_[i] = level;
    // The addition is done unsigned because overflow of a signed int is undefined. INT_MAX + 1
    // thus becomes INT_MIN, as a wrapping counter would.
    counters_[i] = static_cast<int>(static_cast<unsigned>(counters_[i]) + 1u);
    const char one = 1;
    (void)!write(wake_[1], &one, 1);
  }
  int WaitsEntered() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  int IoctlInt(int fd, unsigned long request, int* arg) override {
    if (request != TIOCMGET) return InstantTty::IoctlInt(fd, request, arg);
    std::lock_guard lock(mutex_);
    *arg = (levels_[0] ? TIOCM_CTS : 0) | (levels_[1] ? TIOCM_DSR : 0) | (levels_[2] ? TIOCM_CD : 0);
    return 0;
  }
  int IoctlPtr(int fd, unsigned long request, void* arg) override {
    if (request != TIOCGICOUNT) return InstantTty::IoctlPtr(fd, request, arg);
    std::lock_guard lock(mutex_);
    auto* counts = static_cast<struct serial_icounter_struct*>(arg);
    *counts = {};
    counts->cts = counters_[0];
    counts->dsr = counters_[1];
    counts->dcd = counters_[2];
    return 0;
  }
  int IoctlValue(int, unsigned long request, unsigned long) override {
    if (request != TIOCMIWAIT) {
      errno = ENOTTY;
      return -1;
    }
    std::array<int, 3> entry;
    {
      std::lock_guard lock(mutex_);
      // The counters are copied and the entry is counted under one lock. A test that has seen
      // WaitsEntered go up can therefore be sure that a later Drive differs from this copy and
      // ends the wait.
      entry = counters_;
      ++waits_;
    }
    // A byte left in the pipe by an edge from before the entry also wakes the poll. The counters
    // then still equal the copy, and the loop goes back to waiting.
    for (;;) {
      struct pollfd p = {wake_[0], POLLIN, 0};
      // ppoll is not restarted after a signal handler has run, whatever flags the handler was
      // installed with. A signal therefore reaches the caller as -1 with EINTR, as from the
      // driver.
      if (::ppoll(&p, 1, nullptr, nullptr) == -1) return -1;  // EINTR: the signal
      char drain[16];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
      std::lock_guard lock(mutex_);
      if (counters_ != entry) return 0;
    }
  }

 private:
  mutable std::mutex mutex_;
  // Index order is CTS, DSR, DCD in both arrays. The TIOCMGET and TIOCGICOUNT answers above rely
  // on it and it must agree with IndexOf.
  std::array<bool, 3> levels_{};
  std::array<int, 3> counters_{INT_MAX, 0, 0};
  int waits_ = 0;
  int wake_[2] = {-1, -1};
};

struct UartPort {
  // Declared before device, which is opened on it and goes on using it, and so destroyed after it.
  UartWithInputs uart;
  std::unique_ptr<PortDevice> device = OpenTtyDevice(uart, test::InstantTty::kPath, LineSettings{}, {});
};

TEST(TtyModemInputsTest, DeadlineAndStopEndTheDriversWait) {
  UartPort port;
  const ModemCounts seen = port.device->ReadModemInputs().Counts;
  // TIOCMIWAIT has no time limit of its own. With no edge coming, the deadline has to be enforced
  // from outside the blocked call.
  const ModemWait timedOut = port.device->WaitModemEdge(ModemInput::Cts, seen, {}, Clock::now() + milliseconds(30));
  EXPECT_EQ(timedOut.End, ModemWaitEnd::TimedOut);

  std::stop_source stop;
  ModemWait stopped{ModemWaitEnd::Edge, {}};
  // The timed wait above may already have entered the driver, so the loop below looks for a change
  // from this number and not for a count above zero.
  const int before = port.uart.WaitsEntered();
  std::jthread waiter([&] { stopped = port.device->WaitModemEdge(ModemInput::Cts, seen, stop.get_token(), kNoDeadline); });
  // Stopped once the wait is inside the driver's ioctl at the latest.
  while (port.uart.WaitsEntered() == before) std::this_thread::yield();
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(stopped.End, ModemWaitEnd::Stopped);
}

TEST(TtyModemInputsTest, EdgeWakesTheWaitAndCountersWrapIntoTheCount) {
  UartPort port;
  const ModemCounts seen = port.device->ReadModemInputs().Counts;
  ModemWait wait{ModemWaitEnd::TimedOut, {}};
  std::jthread waiter([&] { wait = port.device->WaitModemEdge(ModemInput::Cts, seen, {}, kNoDeadline); });
  while (port.uart.WaitsEntered() == 0) std::this_thread::yield();
  // Taken before the edge, so it is a lower bound for the time the sample may carry.
  const auto driven = Clock::now();
  port.uart.Drive(ModemInput::Cts, true);  // the counter wraps past INT_MAX here
  waiter.join();
  ASSERT_EQ(wait.End, ModemWaitEnd::Edge);
  EXPECT_TRUE(wait.Sample.Exact);
  EXPECT_GE(wait.Sample.At, driven);
  EXPECT_TRUE(wait.Sample.Level(ModemInput::Cts));
  // The driver's counter goes from INT_MAX to INT_MIN, yet the count must rise by exactly 1.
  // Subtracting the two as signed numbers would give a huge negative step.
  EXPECT_EQ(wait.Sample.Counts.Of(ModemInput::Cts), seen.Of(ModemInput::Cts) + 1);
}

TEST(TtyModemInputsTest, EdgesBetweenWaitsAreCountedNotTimed) {
  UartWithInputs uart;
  const std::unique_ptr<PortDevice> device = OpenTtyDevice(uart, test::InstantTty::kPath, LineSettings{}, {});
  // The base level and counts are taken here, while recording begins only with Start. That gap
  // lets the test put edges where no wait can see them happen.
  ModemWatch watch(*device, ModemInput::Dsr);
  EXPECT_FALSE(watch.BaseLevel());
  // A pulse over before anyone waits: two edges, the level back where it was.
  uart.Drive(ModemInput::Dsr, true);
  uart.Drive(ModemInput::Dsr, false);
  watch.Start();
  ASSERT_TRUE(watch.WaitEdgeSince(watch.BaseTime(), Clock::now() + std::chrono::seconds(10)));
  const auto edges = watch.EdgesSince(watch.BaseTime());
  // The level alone shows no change, but the counter has gone from 0 to 2. The watch makes two
  // edges of that, alternating from the base level: high, then low. When they happened is unknown,
  // so both carry the same time and neither is marked exact.
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_TRUE(edges[0].Level);
  EXPECT_FALSE(edges[1].Level);
  EXPECT_FALSE(edges[0].Exact || edges[1].Exact);
  EXPECT_EQ(edges[0].At, edges[1].At);
  watch.Stop();
}

// --- a pseudo-terminal: no modem lines ---

TEST(PtyModemInputsTest, SaysThatThePortHasNoModemLines) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_NE(master, -1);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  TComPort port(PortBackends{.Consoles = [] { return std::vector<std::string>{}; }});
  port.SetPort(ptsname(master));
  port.Open();
  // Starting a watch must fail in the caller just as a plain read does, and not later on the
  // watch's own thread.
  const std::function<void()> calls[] = {
      [&] { port.ReadModemInputs(); },
      [&] { port.WatchModemInput(ModemInput::Cts); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "a pseudo-terminal read as having modem inputs";
    } catch (const EComPort& e) {
      EXPECT_STREQ(e.what(), "GetCommModemStatus function failed (win error code: 1)");
      EXPECT_TRUE(NoModemLines(e.Cause()));
    }
  }
  port.Close();
  try {
    port.ReadModemInputs();
    ADD_FAILURE() << "read the inputs of a closed port";
  } catch (const EComPort& e) {
    EXPECT_STREQ(e.what(), "GetCommModemStatus function failed (win error code: 6)");
    // The closed port fails in the same operation but with code 6. NoModemLines must tell a device
    // without modem lines from a port that is merely not open.
    EXPECT_FALSE(NoModemLines(e.Cause()));
  }
  close(master);
}

}  // namespace
}  // namespace dcc
