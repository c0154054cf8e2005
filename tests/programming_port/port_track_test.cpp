// SPDX-License-Identifier: GPL-3.0-or-later
// The programming track on the simulated programming line: the operations through the
// programming thread and the port-backed track, checked against the simulated decoder's
// CVs, its misbehaviour reported as the failures the operations name, and the line held
// to the service-mode rules (read back from the line's own events).
#include "programming_port/programming_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "tests/programming_port/service_line_check.h"

namespace dcc::programming_port {
namespace {

using programming::AddressForm;
using programming::Failure;
using programming::OpKind;
using programming::OpResult;
using programming::ProgRequest;

// The line's events as the observer hears them (the line's threads).
struct Recorder {
  std::mutex mutex;
  std::vector<LineEvent> events;
  SimulatedLine::Observer Observer() {
    return [this](const LineEvent& e) {
      const std::lock_guard lock(mutex);
      events.push_back(e);
    };
  }
  std::vector<LineEvent> Events() {
    const std::lock_guard lock(mutex);
    return events;
  }
};

struct Track {
  explicit Track(sim::Behaviour behaviour = sim::Behaviour::Normal, ModemInput input = ModemInput::Cts,
                 bool invert = false)
      : port(Settings(behaviour, input, invert, recorder.Observer())) {}

  static ProgrammingPortSettings Settings(sim::Behaviour behaviour, ModemInput input, bool invert,
                                          SimulatedLine::Observer monitor) {
    ProgrammingPortSettings settings;
    settings.Port = "sim";
    settings.Ack = input;
    settings.InvertAck = invert;
    settings.Monitor = std::move(monitor);
    settings.Decoder = behaviour;
    return settings;
  }

  // Runs one request to its end (the programming thread's callback).
  OpResult Run(const ProgRequest& request) {
    std::promise<OpResult> done;
    std::future<OpResult> result = done.get_future();
    if (auto refused = port.Thread().Submit(request, [&done](const OpResult& r) { done.set_value(r); }))
      return *refused;
    return result.get();
  }

  Recorder recorder;  // before the port: outlives the line's observer
  ProgrammingPort port;
};

ProgRequest Request(OpKind kind, int cv = 1, int bit = 0, int value = 0, AddressForm form = AddressForm::ByNumber) {
  return ProgRequest{.kind = kind, .cv = cv, .bit = bit, .value = value, .form = form};
}

struct OpCase {
  const char* what;
  ProgRequest request;
  int value;           // the result
  bool longAddress;    // for the address operations
  int cv;              // afterwards, in the decoder
  int cvValue;
};

TEST(PortTrackTest, OperationsOnTheSimulatedDecoder) {
  // The decoder's defaults: CV1 3, CV7 1, CV8 13, CV17 0xC3, CV18 0xE8, CV29 0x06.
  const OpCase cases[] = {
      {"read CV 8", Request(OpKind::ReadCv, 8), 13, false, 8, 13},
      {"read CV 29", Request(OpKind::ReadCv, 29), 6, false, 29, 6},
      {"verify CV 1 = 3", Request(OpKind::VerifyCv, 1, 0, 3), 3, false, 1, 3},
      {"verify CV 1 = 4 reads 3", Request(OpKind::VerifyCv, 1, 0, 4), 3, false, 1, 3},
      {"write CV 3 = 77", Request(OpKind::WriteCv, 3, 0, 77), 77, false, 3, 77},
      {"read bit 2 of CV 29", Request(OpKind::ReadBit, 29, 2), 1, false, 29, 6},
      {"read bit 0 of CV 29", Request(OpKind::ReadBit, 29, 0), 0, false, 29, 6},
      {"write bit 0 of CV 29", Request(OpKind::WriteBit, 29, 0, 1), 1, false, 29, 7},
      {"read the short address", Request(OpKind::ReadAddress), 3, false, 1, 3},
      {"write long address 1234", Request(OpKind::WriteAddress, 1, 0, 1234), 1234, true, 18, 1234 % 256},
      {"write short address 42", Request(OpKind::WriteAddress, 1, 0, 42), 42, false, 1, 42},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.what);
    Track track;
    const OpResult result = track.Run(c.request);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.value, c.value);
    if (c.request.kind == OpKind::WriteAddress) {
      EXPECT_EQ(result.longAddress, c.longAddress);
    }
    EXPECT_EQ(track.port.Decoder()->Cv(c.cv), c.cvValue);
    EXPECT_FALSE(track.port.Line()->Dtr()) << "the track stays powered after the operation";
  }
}

TEST(PortTrackTest, AddressWrittenThenReadBackInBothForms) {
  Track track;
  const OpResult longWrite = track.Run(Request(OpKind::WriteAddress, 1, 0, 1234));
  ASSERT_TRUE(longWrite.ok()) << longWrite.message;
  sim::SimulatedDecoder& decoder = *track.port.Decoder();
  EXPECT_EQ(decoder.Cv(17), 0xC0 + 1234 / 256);
  EXPECT_EQ(decoder.Cv(18), 1234 % 256);
  EXPECT_EQ(decoder.Cv(29), 0x06 | 0x20);  // bit 5 set, the others kept
  const OpResult readLong = track.Run(Request(OpKind::ReadAddress));
  ASSERT_TRUE(readLong.ok()) << readLong.message;
  EXPECT_EQ(readLong.value, 1234);
  EXPECT_TRUE(readLong.longAddress);

  const OpResult shortWrite = track.Run(Request(OpKind::WriteAddress, 1, 0, 3, AddressForm::Short));
  ASSERT_TRUE(shortWrite.ok()) << shortWrite.message;
  EXPECT_EQ(decoder.Cv(1), 3);
  EXPECT_EQ(decoder.Cv(29), 0x06);  // bit 5 cleared again
  const OpResult readShort = track.Run(Request(OpKind::ReadAddress));
  ASSERT_TRUE(readShort.ok()) << readShort.message;
  EXPECT_EQ(readShort.value, 3);
  EXPECT_FALSE(readShort.longAddress);
}

struct FailureCase {
  sim::Behaviour behaviour;
  Failure failure;
  const char* message;  // its start
};

TEST(PortTrackTest, MisbehavingDecodersAndDetectorsAreReported) {
  const FailureCase cases[] = {
      {sim::Behaviour::Absent, Failure::NoDecoder, "no decoder answers"},
      {sim::Behaviour::NeverAcknowledges, Failure::NoDecoder, "no decoder answers"},
      {sim::Behaviour::StuckDetector, Failure::DetectorStuck, "detector stuck"},
      {sim::Behaviour::Motor, Failure::LongPulse, "current drawn for "},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.behaviour));
    Track track(c.behaviour);
    const OpResult result = track.Run(Request(OpKind::ReadCv, 8));
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.message.rfind(c.message, 0), 0u) << result.message;
    EXPECT_FALSE(track.port.Line()->Dtr());
  }
}

// A decoder whose acknowledgement begins 10 ms late, at the edge of the window: some
// pulses are taken, some not, and the read must end as a failure, never with a value
// made of the bits that happened to be taken (the byte verify confirms every value).
TEST(PortTrackTest, ASlowAcknowledgementIsNeverAWrongValue) {
  Track track(sim::Behaviour::Slow);
  for (const ProgRequest& request : {Request(OpKind::ReadCv, 8), Request(OpKind::ReadAddress)}) {
    const OpResult result = track.Run(request);
    EXPECT_FALSE(result.ok()) << "read " << result.value;
    EXPECT_TRUE(result.failure == Failure::NoAck || result.failure == Failure::NoDecoder) << result.message;
  }
}

TEST(PortTrackTest, EveryInputAndPolarity) {
  struct Case {
    ModemInput input;
    bool invert;
  };
  for (const Case c : {Case{ModemInput::Cts, false}, Case{ModemInput::Dsr, false}, Case{ModemInput::Dcd, true}}) {
    SCOPED_TRACE(ModemInputName(c.input));
    Track track(sim::Behaviour::Normal, c.input, c.invert);
    const OpResult result = track.Run(Request(OpKind::ReadCv, 8));
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.value, 13);
  }
}

TEST(PortTrackTest, TheLineCarriesTheServiceModeSequences) {
  Track track;
  ASSERT_TRUE(track.Run(Request(OpKind::WriteCv, 3, 0, 5)).ok());
  ASSERT_TRUE(track.Run(Request(OpKind::ReadCv, 3)).ok());
  const test::ServiceLineReport report = test::CheckServiceLine(track.recorder.Events());
  EXPECT_EQ(report.powerCycles, 2);
  EXPECT_EQ(report.framesBeforeEnable, 0);
  EXPECT_EQ(report.bitErrors, 0);
  EXPECT_GE(report.shortestServicePreamble, 20);
  EXPECT_GE(report.writeRows, 1);
  EXPECT_GE(report.verifyRows, 1 + 9);  // the write's verify; eight bit verifies and a byte verify
  EXPECT_TRUE(report.faults.empty()) << report.faults.front();
}

TEST(PortTrackTest, HeldPowerKeepsTheEnableLineHighAndTheLineFed) {
  Track track;
  std::promise<OpResult> on;
  ASSERT_FALSE(track.port.Thread().SetPower(true, [&on](const OpResult& r) { on.set_value(r); }));
  ASSERT_TRUE(on.get_future().get().ok());
  EXPECT_TRUE(track.port.Line()->Dtr());
  const OpResult read = track.Run(Request(OpKind::ReadCv, 7));
  ASSERT_TRUE(read.ok()) << read.message;
  EXPECT_EQ(read.value, 1);
  EXPECT_TRUE(track.port.Line()->Dtr()) << "held power let go by an operation";
  std::promise<OpResult> off;
  ASSERT_FALSE(track.port.Thread().SetPower(false, [&off](const OpResult& r) { off.set_value(r); }));
  ASSERT_TRUE(off.get_future().get().ok());
  EXPECT_FALSE(track.port.Line()->Dtr());
  const test::ServiceLineReport report = test::CheckServiceLine(track.recorder.Events());
  EXPECT_EQ(report.powerCycles, 1);
  EXPECT_EQ(report.bitErrors, 0);
  EXPECT_TRUE(report.faults.empty()) << report.faults.front();
}

// Ports that cannot be a programming port: the port's own message, the track left off.
TEST(PortTrackTest, APortThatCannotServeIsTheOperationsFailure) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_NE(master, -1);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  struct Case {
    std::string port;
    const char* message;
  };
  const Case cases[] = {
      {"/nonexistent/prog-port", "Unable to open com port (win error code: 2)"},
      // A pseudo-terminal has no modem inputs for the detector.
      {ptsname(master), "GetCommModemStatus function failed (win error code: 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    PortTrackSettings settings;
    settings.Port = c.port;
    PortTrack track(settings);
    const auto on = track.PowerOn();
    ASSERT_FALSE(on.ok());
    EXPECT_EQ(on.error(), c.message);
    const auto sent = track.Send(ByteString("\xFF", 1), 1);
    EXPECT_FALSE(sent.ok()) << "a port left open after a failed power on";
  }
  ::close(master);
}

}  // namespace
}  // namespace dcc::programming_port

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
