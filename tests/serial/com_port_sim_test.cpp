// SPDX-License-Identifier: GPL-3.0-or-later
// TComPort on the simulated line, row by row of what the station relies on.
#include "serial/com_port.h"

#include <functional>
#include <memory>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/simulated_line.h"
#include "serial_test_support.h"

namespace dcc {
namespace {

using Kind = LineEvent::Kind;
using std::chrono::milliseconds;
using test::PumpUntil;

// Expects call() to throw EComPort with exactly this message.
void ExpectComError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no EComPort, expected " << message;
  } catch (const EComPort& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// A line, a port on it named "sim", and what the port reported.
struct SimPort {
  SimPort() : rec(line), port(PortBackends{.Sim = &line}) {
    port.SetPort("sim");
    QObject::connect(&port, &TComPort::OnTxEmpty, [this] { ++txEmpty; });
    QObject::connect(&port, &TComPort::OnWriteError, [this](const QString& message, int code) {
      errors.push_back(message.toStdString());
      codes.push_back(code);
    });
  }

  SimulatedLine line;
  test::LineRecorder rec;
  TComPort port;
  int txEmpty = 0;
  std::vector<std::string> errors;
  std::vector<int> codes;

  // OnTxEmpty comes while the FIFO still holds the last bytes: wait for them too.
  bool WaitSent(std::size_t frames) {
    return PumpUntil([&] { return rec.Count(Kind::Tx) >= frames; });
  }

  // The line has sent everything handed to it: at a moment after its last frame ended,
  // no frame was under way (frames follow each other back to back while bytes wait).
  bool LineQuiet() {
    const auto now = line.Now();
    line.Statistics();  // brings the recorded frames up to now
    const std::vector<LineEvent> tx = rec.Of(Kind::Tx);
    return tx.empty() || tx.back().Time + tx.back().Frame <= now;
  }

  // The OnTxEmpty events an earlier write still raises once it is done. A synchronous
  // write queues behind the earlier ones, and its own OnTxEmpty is posted before it
  // returns; once that has been delivered, so has any the event thread posted before.
  // Writes kMarker; returns the events beyond the marker's own.
  static constexpr std::string_view kMarker = "\x5A";
  int EventsAfterTheMarker() {
    const int before = txEmpty;
    port.Write(ByteString(kMarker));
    if (!test::DeliverPosted()) return -1;
    return txEmpty - before - 1;
  }
};

class ComPortSimTest : public ::testing::Test, public SimPort {
 protected:
  // Opens at 19200 baud, as the station runs.
  void OpenFast() {
    port.SetBaudRate(TBaudRate::br19200);
    port.Open();
  }
};

// --- open ---

TEST_F(ComPortSimTest, OpenAppliesTheSettingsWithDtrAndRtsLow) {
  port.SetDataBits(TDataBits::dbSeven);
  port.Open();
  EXPECT_TRUE(port.Connected());
  EXPECT_TRUE(line.IsOpen());
  EXPECT_EQ(line.Settings(), port.Line());
  EXPECT_EQ(line.Settings().BaudRate, TBaudRate::br9600);
  EXPECT_EQ(line.Settings().DataBits, TDataBits::dbSeven);
  EXPECT_FALSE(line.Dtr());
  EXPECT_FALSE(line.Rts());
}

TEST_F(ComPortSimTest, OpenOnAnOpenPortDoesNothing) {
  port.Open();
  port.SetConnected(true);
  port.Open();
  EXPECT_EQ(rec.Count(Kind::Open), 1u);
  EXPECT_EQ(rec.Count(Kind::Close), 0u);
}

TEST(ComPortSimOpenTest, FailedOpenLeavesThePortClosed) {
  struct Case {
    const char* Why;
    std::function<void(SimPort&)> Arrange;
    const char* Message;
  };
  // clang-format off
  const Case cases[] = {
      {"line unplugged",   [](SimPort& t) { t.line.Unplug(); },                         "Unable to open com port (win error code: 2)"},
      {"unknown name",     [](SimPort& t) { t.port.SetPort("LPT1"); },                   "Unable to open com port (win error code: 2)"},
      {"zero queue size",  [](SimPort& t) { t.port.Buffer.OutputSize = 0; },             "SetupComm function failed (win error code: 87)"},
      {"handshake mode",   [](SimPort& t) { t.port.FlowControl.SetControlDTR(TDTRFlowControl::dtrHandshake); },
                                                                                         "SetCommState function failed (win error code: 87)"},
      {"negative timeout", [](SimPort& t) { t.port.Timeouts.WriteTotalConstant = milliseconds{-1}; },
                                                                                         "SetCommTimeouts failed (win error code: 87)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    SimPort t;
    c.Arrange(t);
    ExpectComError([&] { t.port.Open(); }, c.Message);
    EXPECT_FALSE(t.port.Connected());
    EXPECT_FALSE(t.line.IsOpen());
  }
}

TEST_F(ComPortSimTest, SimWithoutALineIsAMissingPort) {
  TComPort bare;
  bare.SetPort("sim");
  ExpectComError([&] { bare.Open(); }, "Unable to open com port (win error code: 2)");
}

TEST_F(ComPortSimTest, LineHeldByAnotherPortGivesCode5) {
  port.Open();
  TComPort other(PortBackends{.Sim = &line});
  other.SetPort("sim");
  ExpectComError([&] { other.Open(); }, "Unable to open com port (win error code: 5)");
  EXPECT_FALSE(other.Connected());
  EXPECT_TRUE(port.Connected());
}

// --- close ---

TEST_F(ComPortSimTest, CloseOnAClosedPortDoesNothing) {
  port.Close();
  port.SetConnected(false);
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(rec.Events().size(), 0u);
}

TEST_F(ComPortSimTest, CloseDiscardsUnsentBytesAndNoTxEmptyFollows) {
  OpenFast();
  AsyncRecord record;
  const ByteString stream = test::Pattern(400);  // about 0.2 s on the wire
  port.WriteAsync(stream, record);
  ASSERT_TRUE(PumpUntil([&] { return rec.Count(Kind::Tx) >= 1; }));
  port.Close();
  EXPECT_FALSE(record.InFlight());  // the aborted write frees its record
  const std::size_t sent = rec.Count(Kind::Tx);
  ASSERT_TRUE(test::DeliverPosted());  // the event thread is gone: nothing else can come
  line.Statistics();
  EXPECT_EQ(rec.Count(Kind::Tx), sent);
  EXPECT_LT(sent, stream.size());
  EXPECT_EQ(txEmpty, 0);
  EXPECT_FALSE(line.IsOpen());
}

// A synchronous write returns with its OnTxEmpty posted, not yet delivered (the event
// loop has not run): the event is waiting when the port closes.
TEST_F(ComPortSimTest, EventPostedBeforeCloseIsDropped) {
  OpenFast();
  port.Write("abc");
  port.Close();
  ASSERT_TRUE(test::DeliverPosted());
  EXPECT_EQ(txEmpty, 0);
}

TEST_F(ComPortSimTest, EventOfAnEarlierOpeningIsDropped) {
  OpenFast();
  port.Write("abc");  // its OnTxEmpty posted, not delivered
  port.Close();
  port.Open();
  ASSERT_TRUE(test::DeliverPosted());
  EXPECT_EQ(txEmpty, 0);
  EXPECT_EQ(EventsAfterTheMarker(), 0) << "the new opening raises its own";
  EXPECT_EQ(txEmpty, 1);
}

// --- settings ---

struct SettingRow {
  const char* Name;
  std::function<void(TComPort&)> SetNew;
  std::function<void(TComPort&)> SetSame;
  std::function<bool(const LineSettings&)> HasNew;
};

// clang-format off
const SettingRow kSettingRows[] = {
    {"BaudRate",
     [](TComPort& p) { p.SetBaudRate(TBaudRate::br19200); },  [](TComPort& p) { p.SetBaudRate(TBaudRate::br9600); },
     [](const LineSettings& s) { return s.BaudRate == TBaudRate::br19200; }},
    {"DataBits",
     [](TComPort& p) { p.SetDataBits(TDataBits::dbSeven); },  [](TComPort& p) { p.SetDataBits(TDataBits::dbEight); },
     [](const LineSettings& s) { return s.DataBits == TDataBits::dbSeven; }},
    {"StopBits",
     [](TComPort& p) { p.SetStopBits(TStopBits::sbTwoStopBits); }, [](TComPort& p) { p.SetStopBits(TStopBits::sbOneStopBit); },
     [](const LineSettings& s) { return s.StopBits == TStopBits::sbTwoStopBits; }},
    {"Parity.Bits",
     [](TComPort& p) { p.Parity.SetBits(TParityBits::prEven); }, [](TComPort& p) { p.Parity.SetBits(TParityBits::prNone); },
     [](const LineSettings& s) { return s.Parity == TParityBits::prEven; }},
    {"FlowControl.ControlDTR",
     [](TComPort& p) { p.FlowControl.SetControlDTR(TDTRFlowControl::dtrEnable); },
     [](TComPort& p) { p.FlowControl.SetControlDTR(TDTRFlowControl::dtrDisable); },
     [](const LineSettings& s) { return s.ControlDTR == TDTRFlowControl::dtrEnable; }},
    {"FlowControl.ControlRTS",
     [](TComPort& p) { p.FlowControl.SetControlRTS(TRTSFlowControl::rtsEnable); },
     [](TComPort& p) { p.FlowControl.SetControlRTS(TRTSFlowControl::rtsDisable); },
     [](const LineSettings& s) { return s.ControlRTS == TRTSFlowControl::rtsEnable; }},
};
// clang-format on

TEST(ComPortSettingsTest, SameValueChangesNothing) {
  for (const SettingRow& row : kSettingRows) {
    SCOPED_TRACE(row.Name);
    SimPort t;
    t.port.Open();
    const std::size_t events = t.rec.Events().size();
    const LineSettings before = t.line.Settings();
    row.SetSame(t.port);
    EXPECT_EQ(t.line.Settings(), before);
    EXPECT_EQ(t.rec.Events().size(), events);
  }
}

TEST(ComPortSettingsTest, NewValueAppliesToAnOpenPortAtOnce) {
  for (const SettingRow& row : kSettingRows) {
    SCOPED_TRACE(row.Name);
    SimPort t;
    t.port.Open();
    row.SetNew(t.port);
    EXPECT_TRUE(row.HasNew(t.line.Settings()));
    EXPECT_TRUE(row.HasNew(t.port.Line()));
  }
}

TEST(ComPortSettingsTest, NewValueReachesAClosedPortAtItsNextOpening) {
  for (const SettingRow& row : kSettingRows) {
    SCOPED_TRACE(row.Name);
    SimPort t;
    row.SetNew(t.port);
    EXPECT_FALSE(t.line.IsOpen());
    EXPECT_EQ(t.rec.Events().size(), 0u);
    t.port.Open();
    EXPECT_TRUE(row.HasNew(t.line.Settings()));
  }
}

TEST_F(ComPortSimTest, BaudRateChangeIsRecordedOnTheLine) {
  port.Open();
  port.SetBaudRate(TBaudRate::br19200);
  port.SetBaudRate(TBaudRate::br19200);
  const auto bauds = rec.Of(Kind::Baud);
  ASSERT_EQ(bauds.size(), 1u);
  EXPECT_EQ(bauds[0].Value, 19200u);
}

TEST_F(ComPortSimTest, ControlDtrEnableRaisesDtrOnAnOpenPort) {
  port.Open();
  port.FlowControl.SetControlDTR(TDTRFlowControl::dtrEnable);
  EXPECT_TRUE(line.Dtr());
}

TEST_F(ComPortSimTest, RefusedChangeKeepsTheOldValue) {
  port.Open();
  ExpectComError([&] { port.FlowControl.SetControlRTS(TRTSFlowControl::rtsToggle); },
                 "SetCommState function failed (win error code: 87)");
  EXPECT_EQ(port.FlowControl.ControlRTS(), TRTSFlowControl::rtsDisable);
  EXPECT_EQ(line.Settings().ControlRTS, TRTSFlowControl::rtsDisable);
}

TEST_F(ComPortSimTest, CustomRateIsTakenAndReportedAsApplied) {
  EXPECT_EQ(port.AppliedBaudRate(), 0u) << "closed";
  port.SetBaudRate(TBaudRate{16457});
  port.Open();
  EXPECT_EQ(BaudOf(line.Settings().BaudRate), 16457u);
  EXPECT_EQ(port.AppliedBaudRate(), 16457u);
  port.SetBaudRate(TBaudRate{17241});
  EXPECT_EQ(port.AppliedBaudRate(), 17241u);
  port.Close();
  EXPECT_EQ(port.AppliedBaudRate(), 0u);
}

// --- events ---

TEST_F(ComPortSimTest, EventSetIsKeptForTheNextOpening) {
  OpenFast();
  port.SetEvents({TComEvent::evRxChar, TComEvent::evRing});  // without evTxEmpty
  port.Write("abc");  // returns with its OnTxEmpty posted
  ASSERT_TRUE(test::DeliverPosted());
  EXPECT_EQ(txEmpty, 1);  // the running port keeps the set it was opened with

  port.Close();
  port.Open();
  port.Write("abc");
  ASSERT_TRUE(test::DeliverPosted());
  EXPECT_EQ(txEmpty, 1);  // the new set rules from this opening on
  EXPECT_EQ(port.Events(), (TComEvents{TComEvent::evRxChar, TComEvent::evRing}));
}

// --- port name ---

TEST_F(ComPortSimTest, SamePortNameChangesNothing) {
  port.Open();
  port.SetPort("sim");
  EXPECT_EQ(rec.Count(Kind::Open), 1u);
  EXPECT_EQ(rec.Count(Kind::Close), 0u);
  EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortSimTest, NewPortNameClosesAndReopens) {
  port.Open();
  ExpectComError([&] { port.SetPort("/nonexistent-dir/ttyX"); }, "Unable to open com port (win error code: 2)");
  EXPECT_EQ(rec.Count(Kind::Close), 1u);
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(port.Port(), "/nonexistent-dir/ttyX");
  port.SetPort("sim");  // a closed port only takes the name
  EXPECT_FALSE(port.Connected());
}

// --- modem lines ---

TEST_F(ComPortSimTest, DtrAndRtsChangeAtOnce) {
  port.Open();
  port.SetDTR(true);
  EXPECT_TRUE(line.Dtr());
  port.SetRTS(true);
  EXPECT_TRUE(line.Rts());
  port.SetDTR(false);
  port.SetRTS(false);
  EXPECT_FALSE(line.Dtr());
  EXPECT_FALSE(line.Rts());
  EXPECT_EQ(rec.Count(Kind::Dtr), 2u);
}

TEST_F(ComPortSimTest, ClosedPortFailsWithCode6) {
  AsyncRecord record;
  // clang-format off
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"EscapeCommFunction function failed (win error code: 6)", [&] { port.SetDTR(true); }},
      {"EscapeCommFunction function failed (win error code: 6)", [&] { port.SetDTR(false); }},
      {"EscapeCommFunction function failed (win error code: 6)", [&] { port.SetRTS(false); }},
      {"WriteFile function failed (win error code: 6)",          [&] { port.Write("abc"); }},
      {"WriteFile function failed (win error code: 6)",          [&] { port.WriteAsync("abc", record); }},
  };
  // clang-format on
  for (const auto& [message, call] : calls) {
    SCOPED_TRACE(message);
    ExpectComError(call, message);
  }
  port.Open();
  port.Close();
  ExpectComError([&] { port.SetDTR(false); }, "EscapeCommFunction function failed (win error code: 6)");
  EXPECT_EQ(rec.Count(Kind::Dtr), 0u);
}

// --- synchronous write ---

TEST_F(ComPortSimTest, SyncWriteReturnsWhenEveryByteIsSentThenOneTxEmpty) {
  OpenFast();
  const ByteString stream = test::Pattern(100);
  port.Write(stream);
  EXPECT_EQ(rec.Sent(), stream);
  const auto tx = rec.Of(Kind::Tx);
  EXPECT_GE(line.Now(), tx.back().Time + tx.back().Frame);  // the last frame has ended
  EXPECT_EQ(txEmpty, 0);                                    // raised through the event loop
  ASSERT_TRUE(test::DeliverPosted());  // posted before Write returned
  EXPECT_EQ(txEmpty, 1);
  EXPECT_EQ(EventsAfterTheMarker(), 0);
}

// The start of a cycle: WriteAhead returns with the reserve still queued, and the stream
// that its OnTxEmpty queues follows without an idle line; Write waits for the quiet line,
// which leaves a rest before that stream.
TEST_F(ComPortSimTest, WriteAheadLeavesTheReserveQueuedSoTheNextStreamFollowsWithoutARest) {
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "WriteAhead" : "Write");
    port.TxEmptyReserve = milliseconds(200);  // a margin no scheduling delay reaches
    OpenFast();
    line.ResetStatistics();
    rec.Clear();
    AsyncRecord record;
    const ByteString start = test::Pattern(600);  // 312 ms
    const ByteString next = test::Pattern(50);
    bool queued = false;
    const auto cycle = QObject::connect(&port, &TComPort::OnTxEmpty, [&] {
      if (queued) return;
      port.WriteAsync(next, record);
      queued = true;
    });
    if (ahead)
      port.WriteAhead(start);
    else
      port.Write(start);
    const std::chrono::nanoseconds returned = line.Now();
    ASSERT_TRUE(PumpUntil([&] { return queued; }));
    ASSERT_TRUE(WaitSent(start.size() + next.size()));
    EXPECT_EQ(rec.Sent(), start + next);
    const LineEvent lastOfStart = rec.Of(Kind::Tx)[start.size() - 1];
    const LineStatistics stats = line.Statistics();
    if (ahead) {
      EXPECT_LT(returned, lastOfStart.Time);  // the reserve was still to be sent
      EXPECT_EQ(stats.Gaps.Max(), std::chrono::nanoseconds(0));
    } else {
      EXPECT_GE(returned, lastOfStart.Time + lastOfStart.Frame);
      EXPECT_GT(stats.Gaps.Max(), std::chrono::nanoseconds(0));
    }
    QObject::disconnect(cycle);
    port.Close();
  }
}

TEST_F(ComPortSimTest, WriteAheadTimesOutAndFailsAsWriteDoes) {
  OpenFast();
  port.Timeouts.WriteTotalMultiplier = milliseconds{0};
  port.Timeouts.WriteTotalConstant = milliseconds{30};
  ExpectComError([&] { port.WriteAhead(test::Pattern(2000)); }, "WriteFile function failed (win error code: 121)");
  // What the driver had taken still goes out; no OnTxEmpty when it has.
  ASSERT_TRUE(PumpUntil([&] { return LineQuiet(); }));
  port.Timeouts.WriteTotalConstant = milliseconds{0};
  EXPECT_EQ(EventsAfterTheMarker(), 0);
  EXPECT_EQ(txEmpty, 1) << "the marker's own";
  port.Close();
  ExpectComError([&] { port.WriteAhead("abc"); }, "WriteFile function failed (win error code: 6)");
  port.Open();
  line.Unplug();
  ExpectComError([&] { port.WriteAhead("abc"); }, "WriteFile function failed (win error code: 31)");
}

// A stop requested through WriteAhead's token, from another thread while it waits or
// before it begins, ends the wait at once without a failure; the rest of the write stays
// queued and goes on (with its OnTxEmpty), unless the close that follows discards it.
TEST_F(ComPortSimTest, WriteAheadReturnsAtOnceWhenItsStopIsRequested) {
  for (const bool beforeTheWait : {false, true}) {
    for (const bool close : {true, false}) {
      SCOPED_TRACE(std::string(beforeTheWait ? "stopped before the wait" : "stopped while it waits") +
                   (close ? ", then closed" : ", left open"));
      OpenFast();
      rec.Clear();
      const ByteString stream = test::Pattern(2000);  // 1 s of line, twice the driver's queue
      std::stop_source stop;
      if (beforeTheWait) stop.request_stop();
      std::jthread requester([&] {
        if (beforeTheWait) return;
        // Once the line carries the first frames the writer is inside its wait.
        if (test::WaitWithoutEvents([&] { return rec.Count(Kind::Tx) >= 20; })) stop.request_stop();
      });
      const int eventsBefore = txEmpty;
      port.WriteAhead(stream, stop.get_token());
      requester.join();
      const std::size_t sentWhenItReturned = rec.Count(Kind::Tx);
      EXPECT_LT(sentWhenItReturned, stream.size() / 2) << "returned long before the end of the write";
      if (close) {
        port.Close();
        ASSERT_TRUE(test::DeliverPosted());
        line.Statistics();
        EXPECT_LT(rec.Count(Kind::Tx), stream.size() / 2) << "the rest discarded";
        EXPECT_EQ(txEmpty, eventsBefore) << "no event from a closed opening";
      } else {
        ASSERT_TRUE(WaitSent(stream.size()));
        EXPECT_EQ(rec.Sent(), stream) << "the rest went out";
        ASSERT_TRUE(PumpUntil([&] { return txEmpty > eventsBefore; }));
        port.Close();
      }
    }
  }
}

TEST_F(ComPortSimTest, EmptySyncWriteWritesNothing) {
  OpenFast();
  port.Write("");
  ASSERT_TRUE(test::DeliverPosted());
  EXPECT_EQ(rec.Count(Kind::Tx), 0u);
  EXPECT_EQ(txEmpty, 0);
  EXPECT_EQ(EventsAfterTheMarker(), 0);
}

TEST_F(ComPortSimTest, SyncWriteTimesOutWithCode121AndNoTxEmpty) {
  OpenFast();
  port.Timeouts.WriteTotalMultiplier = milliseconds{0};
  port.Timeouts.WriteTotalConstant = milliseconds{30};
  ExpectComError([&] { port.Write(test::Pattern(2000)); }, "WriteFile function failed (win error code: 121)");
  // What the driver had taken still goes out; no OnTxEmpty when it has.
  ASSERT_TRUE(PumpUntil([&] { return LineQuiet(); }));
  port.Timeouts.WriteTotalConstant = milliseconds{0};
  EXPECT_EQ(EventsAfterTheMarker(), 0);
  EXPECT_EQ(txEmpty, 1) << "the marker's own";
  EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortSimTest, SyncWriteOnAVanishedLineFails) {
  OpenFast();
  line.Unplug();
  ExpectComError([&] { port.Write("abc"); }, "WriteFile function failed (win error code: 31)");
  EXPECT_TRUE(errors.empty());  // thrown to the caller, not also raised as an event
  ASSERT_TRUE(test::DeliverPosted());  // decided before Write returned
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(txEmpty, 0);
}

// --- asynchronous write ---

TEST_F(ComPortSimTest, AsyncWriteReturnsAtOnceAndOneTxEmptyFollows) {
  OpenFast();
  AsyncRecord record;
  const ByteString stream = test::Pattern(100);  // 52 ms on the wire
  port.WriteAsync(stream, record);
  EXPECT_LT(rec.Count(Kind::Tx), stream.size());
  ASSERT_TRUE(PumpUntil([&] { return txEmpty == 1; }));
  ASSERT_TRUE(WaitSent(stream.size()));
  EXPECT_EQ(rec.Sent(), stream);
  EXPECT_EQ(EventsAfterTheMarker(), 0);
}

TEST_F(ComPortSimTest, RecordKeepsItsOwnCopy) {
  OpenFast();
  AsyncRecord record;
  ByteString stream = test::Pattern(200);
  const ByteString original = stream;
  port.WriteAsync(stream, record);
  stream.assign(stream.size(), '\x55');  // the caller rebuilds its stream at once
  stream.resize(10);
  EXPECT_EQ(record.Bytes(), original);
  ASSERT_TRUE(PumpUntil([&] { return txEmpty == 1; }));
  ASSERT_TRUE(WaitSent(original.size()));
  EXPECT_EQ(test::FirstDifference(rec.Sent(), original), -1);
}

TEST_F(ComPortSimTest, RecordInFlightIsRefusedAndKept) {
  port.Buffer.OutputSize = 64;  // the record stays in flight until its last byte is in the queue
  OpenFast();
  AsyncRecord record;
  const ByteString first = test::Pattern(200);
  port.WriteAsync(first, record);
  ASSERT_TRUE(record.InFlight());
  ExpectComError([&] { port.WriteAsync("other", record); }, "WriteFile function failed (win error code: 170)");
  EXPECT_EQ(record.Bytes(), first);
  ASSERT_TRUE(PumpUntil([&] { return txEmpty == 1; }));
  EXPECT_FALSE(record.InFlight());
  ASSERT_TRUE(WaitSent(first.size()));
  EXPECT_EQ(rec.Sent(), first);
}

TEST_F(ComPortSimTest, RecordDestroyedInFlightStillSendsItsCopy) {
  OpenFast();
  const ByteString stream = test::Pattern(200);
  {
    AsyncRecord record;
    port.WriteAsync(stream, record);
  }
  ASSERT_TRUE(PumpUntil([&] { return txEmpty == 1; }));
  ASSERT_TRUE(WaitSent(stream.size()));
  EXPECT_EQ(rec.Sent(), stream);
}

TEST_F(ComPortSimTest, EmptyAsyncWriteQueuesNothing) {
  OpenFast();
  AsyncRecord record;
  port.WriteAsync("", record);
  EXPECT_FALSE(record.InFlight());
  ASSERT_TRUE(test::DeliverPosted());
  EXPECT_EQ(txEmpty, 0);
  EXPECT_EQ(EventsAfterTheMarker(), 0);
  EXPECT_EQ(rec.Sent(), ByteString(SimPort::kMarker));
}

TEST_F(ComPortSimTest, StreamLongerThanTheDriverQueueArrivesWhole) {
  port.SetBaudRate(TBaudRate::br115200);
  port.Buffer.OutputSize = 256;
  port.Open();
  AsyncRecord record;
  const ByteString stream = test::Pattern(3000);
  port.WriteAsync(stream, record);
  ASSERT_TRUE(PumpUntil([&] { return txEmpty == 1; }));
  ASSERT_TRUE(WaitSent(stream.size()));
  EXPECT_EQ(test::FirstDifference(rec.Sent(), stream), -1);
}

// The refresh cycle: every OnTxEmpty queues the next stream through the same record.
TEST_F(ComPortSimTest, EachStreamOfACycleIsFollowedByOneTxEmpty) {
  OpenFast();
  AsyncRecord record;
  ByteString expected;
  int queued = 0;
  QObject::connect(&port, &TComPort::OnTxEmpty, [&] {
    if (queued == 5) return;
    const ByteString stream = test::Pattern(30 + queued);
    port.WriteAsync(stream, record);
    expected += stream;
    ++queued;
  });
  const ByteString start = test::Pattern(20);
  port.Write(start);
  expected.insert(0, start);
  ASSERT_TRUE(PumpUntil([&] { return txEmpty == 6; }));
  ASSERT_TRUE(WaitSent(expected.size()));
  EXPECT_EQ(test::FirstDifference(rec.Sent(), expected), -1);
  EXPECT_EQ(EventsAfterTheMarker(), 0);  // six: the synchronous start and five streams
}

TEST_F(ComPortSimTest, WritesQueuedTogetherShareOneTxEmpty) {
  OpenFast();
  AsyncRecord a, b;
  port.WriteAsync(test::Pattern(100), a);
  port.WriteAsync(test::Pattern(50), b);
  ASSERT_TRUE(PumpUntil([&] { return txEmpty >= 1; }));
  ASSERT_TRUE(WaitSent(150));
  EXPECT_EQ(txEmpty, 1);
  EXPECT_EQ(rec.Count(Kind::Tx), 150u);
  EXPECT_EQ(EventsAfterTheMarker(), 0);
}

// A handler 10 ms late: the FIFO left behind an empty queue (at most 16 frames, 8.3 ms)
// runs dry before it writes, a reserve of 40 ms of line time does not.
TEST_F(ComPortSimTest, ReserveKeepsTheLineBusyForALateHandler) {
  for (const auto reserve : {milliseconds(0), milliseconds(40)}) {
    SCOPED_TRACE(reserve.count());
    port.TxEmptyReserve = reserve;
    OpenFast();
    line.ResetStatistics();
    const std::size_t before = rec.Count(Kind::Tx);
    AsyncRecord record;
    int queued = 0;
    const auto late = QObject::connect(&port, &TComPort::OnTxEmpty, [&] {
      if (queued == 4) return;
      std::this_thread::sleep_for(milliseconds(10));
      port.WriteAsync(test::Pattern(100), record);
      ++queued;
    });
    port.WriteAsync(test::Pattern(100), record);
    ASSERT_TRUE(PumpUntil([&] { return queued == 4; }));
    ASSERT_TRUE(WaitSent(before + 500));
    const LineStatistics stats = line.Statistics();
    EXPECT_EQ(stats.Frames, 500u);
    if (reserve.count() == 0) {
      EXPECT_EQ(stats.Gaps.Count() - stats.Gaps.Zeros(), 4u);  // one at each boundary
    } else {
      EXPECT_EQ(stats.Gaps.Max(), std::chrono::nanoseconds(0));
    }
    QObject::disconnect(late);
    port.Close();
  }
}

TEST_F(ComPortSimTest, AsyncWriteThatFailsIsReportedAndNoTxEmptyFollows) {
  OpenFast();
  AsyncRecord record;
  port.WriteAsync(test::Pattern(2000), record);  // about a second on the wire
  ASSERT_TRUE(PumpUntil([&] { return rec.Count(Kind::Tx) >= 1; }));
  line.Unplug();
  ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
  ASSERT_TRUE(test::DeliverPosted());
  EXPECT_EQ(errors, std::vector<std::string>{"WriteFile function failed (win error code: 31)"});
  EXPECT_EQ(codes, std::vector<int>{31});
  EXPECT_EQ(txEmpty, 0);
  EXPECT_FALSE(record.InFlight());

  // What the station does then: lower DTR where it can, and close.
  ExpectComError([&] { port.SetDTR(false); }, "EscapeCommFunction function failed (win error code: 31)");
  port.Close();  // nothing left to purge on a vanished device: no failure
  EXPECT_FALSE(port.Connected());

  line.Plug();
  port.Open();
  port.Write("abc");
  ASSERT_TRUE(test::DeliverPosted());
  EXPECT_EQ(txEmpty, 1);
}

TEST_F(ComPortSimTest, DestroyingAnOpenPortClosesTheLine) {
  auto owned = std::make_unique<TComPort>(PortBackends{.Sim = &line});
  owned->SetPort("sim");
  owned->Open();
  AsyncRecord record;
  owned->WriteAsync(test::Pattern(500), record);
  owned.reset();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_FALSE(record.InFlight());
}

}  // namespace
}  // namespace dcc
