// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated line on its own: pacing, the UART model, recording and unplugging.
#include "serial/simulated_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "serial/com_error.h"
#include "serial_test_support.h"

namespace dcc {
namespace {

using std::chrono::nanoseconds;
using test::LineRecorder;
using Kind = LineEvent::Kind;

LineSettings At(TBaudRate rate) {
  LineSettings s;
  s.BaudRate = rate;
  return s;
}

// Expects call() to throw ComSystemError with this failure and errno.
template <class Call>
void ExpectFailure(Call call, ComFailure failure, int err) {
  try {
    call();
    ADD_FAILURE() << "no failure";
  } catch (const ComSystemError& e) {
    EXPECT_EQ(e.Failure(), failure);
    EXPECT_EQ(e.code(), std::error_code(err, std::system_category()));
  }
}

TEST(SimulatedLineTest, FramesFollowBackToBackAtTheBaudRate) {
  SimulatedLine line;
  LineRecorder rec(line);
  auto port = line.Open(At(TBaudRate::br19200), TComBuffer{});
  const ByteString bytes = test::Pattern(40);
  ASSERT_EQ(port->WriteSome(bytes), bytes.size());
  ASSERT_EQ(port->Drain(kNoDeadline), WaitResult::Ready);

  const auto tx = rec.Of(Kind::Tx);
  ASSERT_EQ(tx.size(), bytes.size());
  EXPECT_EQ(rec.Sent(), bytes);
  for (std::size_t i = 1; i < tx.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tx[i].Time - tx[i - 1].Time, nanoseconds{520'833});  // 10 line bits at 19200 baud
    EXPECT_EQ(tx[i].Frame, nanoseconds{520'833});
  }
  const LineStatistics stats = line.Statistics();
  EXPECT_EQ(stats.Frames, bytes.size());
  EXPECT_EQ(stats.Gaps.Count(), bytes.size() - 1);
  EXPECT_EQ(stats.Gaps.Zeros(), bytes.size() - 1);
}

TEST(SimulatedLineTest, FrameLengthFollowsTheLineSettings) {
  struct Case {
    TDataBits Data;
    TParityBits Parity;
    TStopBits Stop;
    nanoseconds Frame;  // at 9600 baud
  };
  // clang-format off
  const Case cases[] = {
      {TDataBits::dbEight, TParityBits::prNone, TStopBits::sbOneStopBit,   nanoseconds{1'041'666}},  // 10 bits
      {TDataBits::dbEight, TParityBits::prEven, TStopBits::sbTwoStopBits,  nanoseconds{1'250'000}},  // 12 bits
      {TDataBits::dbSeven, TParityBits::prOdd,  TStopBits::sbOneStopBit,   nanoseconds{1'041'666}},  // 10 bits
      {TDataBits::dbFive,  TParityBits::prNone, TStopBits::sbOne5StopBits, nanoseconds{781'250}},    // 7.5 bits
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Data));
    SimulatedLine line;
    LineRecorder rec(line);
    LineSettings s = At(TBaudRate::br9600);
    s.DataBits = c.Data;
    s.Parity = c.Parity;
    s.StopBits = c.Stop;
    auto port = line.Open(s, TComBuffer{});
    ASSERT_EQ(port->WriteSome("ab"), 2u);
    ASSERT_EQ(port->Drain(kNoDeadline), WaitResult::Ready);
    const auto tx = rec.Of(Kind::Tx);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_EQ(tx[1].Time - tx[0].Time, c.Frame);
  }
}

// The driver queue runs empty at the transmit interrupt that loads its last bytes into
// the FIFO: the FIFO's 16 bytes and the shift register's one are still to go. At 1200
// baud that leaves 133 ms for the waiter to see it, so scheduling delays do not matter.
TEST(SimulatedLineTest, QueueRunsEmptyWhileTheFifoStillHoldsItsLastBytes) {
  SimulatedLine line;
  LineRecorder rec(line);
  auto port = line.Open(At(TBaudRate::br1200), TComBuffer{});
  const ByteString bytes = test::Pattern(40);
  ASSERT_EQ(port->WriteSome(bytes), bytes.size());
  EXPECT_EQ(port->OutputQueued(), 40u - 16u);  // the first 16 went into the FIFO at once
  ASSERT_EQ(port->WaitQueueLow(std::chrono::nanoseconds{0}, kNoDeadline), WaitResult::Ready);
  const std::size_t started = rec.Count(Kind::Tx);
  EXPECT_GE(started, 40u - 17u);
  EXPECT_LT(started, 40u);

  // A write queued now follows without an idle line.
  ASSERT_EQ(port->WriteSome("x"), 1u);
  ASSERT_EQ(port->Drain(kNoDeadline), WaitResult::Ready);
  const LineStatistics stats = line.Statistics();
  EXPECT_EQ(stats.Gaps.Zeros(), stats.Gaps.Count());
  EXPECT_EQ(stats.RefillLatency.Count(), 1u);
}

// With a reserve the wait ends at the first FIFO load that leaves no more than the
// reserve's line time queued (ten frames here): 40 bytes go 16 to the FIFO, 24 queued,
// then 8 after the next load.
TEST(SimulatedLineTest, QueueLowLeavesTheReserveQueued) {
  SimulatedLine line;
  auto port = line.Open(At(TBaudRate::br1200), TComBuffer{});
  const auto frame = std::chrono::nanoseconds(std::chrono::seconds(10)) / 1200;
  ASSERT_EQ(port->WriteSome(test::Pattern(40)), 40u);
  ASSERT_EQ(port->WaitQueueLow(10 * frame, kNoDeadline), WaitResult::Ready);
  EXPECT_EQ(port->OutputQueued(), 8u);
}

TEST(SimulatedLineTest, DriverQueueTakesOnlyWhatFits) {
  SimulatedLine line;
  auto port = line.Open(At(TBaudRate::br1200), TComBuffer{1024, 64});
  EXPECT_EQ(port->WriteSome(test::Pattern(100)), 64u);
  EXPECT_EQ(port->OutputQueued(), 64u - 16u);
  EXPECT_EQ(port->WaitForRoom(kNoDeadline), WaitResult::Ready);
}

TEST(SimulatedLineTest, CloseDiscardsWhatHasNotStarted) {
  SimulatedLine line;
  LineRecorder rec(line);
  {
    auto port = line.Open(At(TBaudRate::br1200), TComBuffer{});
    ASSERT_EQ(port->WriteSome(test::Pattern(30)), 30u);
    ASSERT_TRUE(test::PumpUntil([&] { return rec.Count(Kind::Tx) >= 1; }));
  }
  const std::size_t sent = rec.Count(Kind::Tx);
  EXPECT_FALSE(line.IsOpen());
  test::PumpFor(std::chrono::milliseconds(30));  // several frames at 1200 baud
  EXPECT_EQ(rec.Count(Kind::Tx), sent);
  EXPECT_LT(sent, 30u);
  EXPECT_EQ(rec.Events().back().What, Kind::Close);
}

TEST(SimulatedLineTest, WaitsEndEarlyOnWake) {
  SimulatedLine line;
  auto port = line.Open(At(TBaudRate::br1200), TComBuffer{});
  ASSERT_EQ(port->WriteSome(test::Pattern(40)), 40u);
  port->Wake();
  EXPECT_EQ(port->WaitQueueLow(std::chrono::nanoseconds{0}, kNoDeadline), WaitResult::Woken);
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  EXPECT_EQ(port->WaitQueueLow(std::chrono::nanoseconds{0}, soon), WaitResult::TimedOut);
}

TEST(SimulatedLineTest, CaptureFileHasOneEventALine) {
  const auto path = std::filesystem::temp_directory_path() / ("serial_capture_" + std::to_string(::getpid()));
  {
    SimulatedLine line(SimulatedLine::Options{path});
    auto port = line.Open(At(TBaudRate::br19200), TComBuffer{});
    port->SetDtr(true);
    port->SetRts(false);
    ASSERT_EQ(port->WriteSome(ByteString("\x00\xA5\xFF", 3)), 3u);
    ASSERT_EQ(port->Drain(kNoDeadline), WaitResult::Ready);
    port->ApplyLine(At(TBaudRate::br9600));
    port.reset();
  }
  std::ifstream in(path);
  std::vector<std::string> events;
  std::vector<long long> times;
  std::string lineText;
  while (std::getline(in, lineText)) {
    std::istringstream fields(lineText);
    long long micros = -1;
    fields >> micros;
    std::string rest;
    std::getline(fields >> std::ws, rest);
    times.push_back(micros);
    events.push_back(rest);
  }
  std::filesystem::remove(path);
  const std::vector<std::string> expected = {"OPEN 19200", "DTR 1", "RTS 0", "TX 00", "TX A5", "TX FF", "BAUD 9600", "CLOSE"};
  EXPECT_EQ(events, expected);
  ASSERT_EQ(times.size(), expected.size());
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i - 1], times[i]) << i;
  EXPECT_NEAR(times[4] - times[3], 521, 1);  // one frame apart, whole microseconds
}

// A capture file that takes nothing in (a full pipe here; a stalled disk in a long run)
// holds up neither the port nor the line: the bytes go out in their time, and the
// capture catches up, whole, once the file takes data again.
TEST(SimulatedLineTest, StalledCaptureHoldsUpNothing) {
  const auto path = std::filesystem::temp_directory_path() / ("serial_capture_fifo_" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);  // open, but not read yet
  ASSERT_GE(reader, 0);
  ::fcntl(reader, F_SETPIPE_SZ, 4096);  // full after some 300 events
  constexpr std::size_t kBytes = 4000;  // some 56 kB of capture, 0.35 s at 115200 baud

  std::string capture;
  std::jthread drain;  // joined after the line is gone, when the pipe reports its end
  {
    SimulatedLine line(SimulatedLine::Options{path});
    auto transmit = std::async(std::launch::async, [&line] {
      auto port = line.Open(At(TBaudRate::br115200), TComBuffer{});
      const ByteString bytes = test::Pattern(kBytes);
      for (std::size_t sent = 0; sent < bytes.size();) {
        sent += port->WriteSome(std::string_view(bytes).substr(sent));
        if (sent < bytes.size()) port->WaitForRoom(kNoDeadline);
      }
      port->Drain(kNoDeadline);
      return line.Statistics().Frames;
    });
    EXPECT_EQ(transmit.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the line waited for its capture file";

    ::fcntl(reader, F_SETFL, 0);  // now read it, blocking, until the line closes the file
    drain = std::jthread([reader, &capture] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) capture.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_EQ(transmit.get(), kBytes);
  }
  drain.join();
  ::close(reader);
  std::filesystem::remove(path);

  std::istringstream lines(capture);
  std::size_t frames = 0;
  std::string first, last;
  for (std::string text; std::getline(lines, text); last = text) {
    if (first.empty()) first = text;
    if (text.find(" TX ") != std::string::npos) ++frames;
  }
  EXPECT_EQ(frames, kBytes);
  EXPECT_NE(first.find("OPEN 115200"), std::string::npos) << first;
  EXPECT_NE(last.find("CLOSE"), std::string::npos) << last;
}

TEST(SimulatedLineTest, FormatsEachEventKind) {
  struct Case {
    LineEvent Event;
    const char* Text;
  };
  // clang-format off
  const Case cases[] = {
      {{Kind::Open,  19200, std::chrono::microseconds{0},    {}}, "0 OPEN 19200"},
      {{Kind::Close, 0,     std::chrono::microseconds{12},   {}}, "12 CLOSE"},
      {{Kind::Baud,  9600,  std::chrono::microseconds{13},   {}}, "13 BAUD 9600"},
      {{Kind::Dtr,   1,     std::chrono::microseconds{14},   {}}, "14 DTR 1"},
      {{Kind::Rts,   0,     std::chrono::microseconds{15},   {}}, "15 RTS 0"},
      {{Kind::Tx,    0x5A,  nanoseconds{1'234'999},          {}}, "1234 TX 5A"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(FormatLineEvent(c.Event), c.Text);
}

TEST(SimulatedLineTest, UnpluggedLineFailsLikeAVanishedDevice) {
  SimulatedLine line;
  LineRecorder rec(line);
  auto port = line.Open(At(TBaudRate::br1200), TComBuffer{});
  ASSERT_EQ(port->WriteSome(test::Pattern(30)), 30u);
  line.Unplug();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(rec.Events().back().What, Kind::Close);

  ExpectFailure([&] { port->WriteSome("x"); }, ComFailure::WriteFile, EIO);
  ExpectFailure([&] { port->WaitQueueLow(std::chrono::nanoseconds{0}, kNoDeadline); }, ComFailure::WriteFile, EIO);
  ExpectFailure([&] { port->SetDtr(true); }, ComFailure::EscapeCommFunction, EIO);
  ExpectFailure([&] { port->ApplyLine(At(TBaudRate::br9600)); }, ComFailure::SetCommState, EIO);
  ExpectFailure([&] { port->Purge(); }, ComFailure::PurgeComm, EIO);
  ExpectFailure([&] { line.Open(At(TBaudRate::br1200), TComBuffer{}); }, ComFailure::OpenPort, ENOENT);

  line.Plug();
  auto again = line.Open(At(TBaudRate::br1200), TComBuffer{});
  EXPECT_TRUE(line.IsOpen());
  ExpectFailure([&] { port->WriteSome("x"); }, ComFailure::WriteFile, EIO);  // the old opening stays dead
  port.reset();                                                            // and closes nothing
  EXPECT_TRUE(line.IsOpen());
}

TEST(SimulatedLineTest, RefusesWhatItCannotOpen) {
  SimulatedLine line;
  auto held = line.Open(At(TBaudRate::br19200), TComBuffer{});
  ExpectFailure([&] { line.Open(At(TBaudRate::br19200), TComBuffer{}); }, ComFailure::OpenPort, EBUSY);
  held.reset();

  ExpectFailure([&] { line.Open(At(TBaudRate::br19200), TComBuffer{1024, 0}); }, ComFailure::SetupComm, EINVAL);
  ExpectFailure([&] { line.Open(At(TBaudRate{0}), TComBuffer{}); }, ComFailure::SetCommState, EINVAL);
  LineSettings handshake = At(TBaudRate::br19200);
  handshake.ControlRTS = TRTSFlowControl::rtsToggle;
  ExpectFailure([&] { line.Open(handshake, TComBuffer{}); }, ComFailure::SetCommState, EINVAL);
  EXPECT_FALSE(line.IsOpen());
}

TEST(SimulatedLineTest, TakesAnyRate) {
  SimulatedLine line;
  LineRecorder rec(line);
  auto port = line.Open(At(TBaudRate{16457}), TComBuffer{});
  ASSERT_EQ(port->WriteSome("ab"), 2u);
  ASSERT_EQ(port->Drain(kNoDeadline), WaitResult::Ready);
  const auto tx = rec.Of(Kind::Tx);
  ASSERT_EQ(tx.size(), 2u);
  EXPECT_EQ(tx[1].Time - tx[0].Time, nanoseconds{10 * 1'000'000'000ll / 16457});
}

}  // namespace
}  // namespace dcc
