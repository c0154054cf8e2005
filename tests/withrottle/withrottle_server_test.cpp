// SPDX-License-Identifier: GPL-3.0-or-later
// The WiThrottle server on the real window and the simulated line, run as dccstation
// runs it (on a server thread of its own, with a command writer thread, seeing the
// station through its StationControl): a phone's whole session, checked on the line and
// in the command files; two phones on one locomotive; a phone that falls silent; a file
// written by another program; and input the server refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/server_thread.h"
#include "packets/compose_packet.h"
#include "tests/dccex/protocol_client.h"
#include "tests/window/window_test_support.h"
#include "throttle/writer_thread.h"
#include "withrottle/speed_steps.h"
#include "withrottle/withrottle_server.h"

namespace dcc::withrottle {
namespace {

using namespace std::chrono_literals;
using test::Client;

constexpr std::string_view kRoster = "3;Shunter;Light\n1234;Class 66;Lights/Bell/*Horn\n";

// A packet as the line carries it: the composer's bytes and the error byte.
ByteString LinePacket(const packets::PacketRequest& request) {
  const packets::ComposedPacket composed = packets::Compose(request);
  EXPECT_TRUE(composed.ok()) << composed.error();
  ByteString bytes = composed.ok() ? composed.bytes() : ByteString();
  char check = 0;
  for (const char b : bytes) check = static_cast<char>(check ^ b);
  return bytes + check;
}

// What a phone sees of a speed it set on a LokN locomotive (14 steps).
std::string Reported14(int speed) { return std::to_string(ReportedSpeedOf(SpeedCodeOf(speed, 14), 14)); }

class WiThrottleServerTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    test::WriteFile("aktuell.txt", test::kMarker);
    test::WriteFile("roster.txt", kRoster);
    // Locomotives of the LokN files (14 steps); any other number is an extended one.
    test::WriteLoco(3, "+00", "000000000");
    test::WriteLoco(5, "+00", "000000000");
  }
  void TearDown() override {
    servers_.reset();
    writer_.reset();
    windowed_.reset();
    if (log_) std::fclose(log_);
    WorkDirTest::TearDown();
  }

  void Serve(std::chrono::seconds heartbeat = 10s, std::chrono::seconds name_deadline = 30s,
             std::shared_ptr<throttle::OrderPace> pace = {}) {
    windowed_ = std::make_unique<test::WindowedStation>(
        ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}, .Extended = {.On = true}});
    WiThrottleSettings settings;
    settings.Where = ListenAddress{QHostAddress(QHostAddress::LocalHost), 0};
    settings.Directory = Dir();
    settings.Log = log_;
    settings.Extended = true;
    settings.WebPort = 8080;
    settings.Heartbeat = heartbeat;
    settings.NameDeadline = name_deadline;
    station_ = &windowed_->station;
    writer_ = std::make_unique<throttle::WriterThread>(Dir(), throttle::WriterOptions{.extended = true, .order_pace = pace});
    servers_ = std::make_unique<ServerThread>();
    server_ = &servers_->Make<WiThrottleServer>(*station_, *writer_, settings);
    ASSERT_EQ(servers_->Call([&] { return server_->Start(); }), "");
    port_ = servers_->Call([&] { return server_->Port(); });
    ASSERT_TRUE(windowed_->Start());
  }

  int ClientCount() { return servers_->Call([&] { return server_->ClientCount(); }); }

  bool OnLine(const ByteString& packet, std::size_t from = 0) const {
    const DecodedLine line = watch_.Decoded();
    return std::any_of(line.packets.begin() + static_cast<std::ptrdiff_t>(std::min(from, line.packets.size())),
                       line.packets.end(), [&](const dcc::Packet& p) { return p.valid && p.bytes == packet; });
  }
  std::size_t PacketsSoFar() const { return watch_.Decoded().packets.size(); }
  // Waits for a line that starts with `start`.
  static bool WaitForStart(Client& client, std::string_view start) {
    return test::PumpUntil([&] {
      const std::vector<std::string> lines = client.Lines();
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    });
  }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::unique_ptr<test::WindowedStation> windowed_;
  StationController* station_ = nullptr;
  std::unique_ptr<throttle::WriterThread> writer_;
  std::unique_ptr<ServerThread> servers_;  // destroyed first: the server with it
  WiThrottleServer* server_ = nullptr;     // lives on servers_
  quint16 port_ = 0;
  std::FILE* log_ = nullptr;
};

TEST_F(WiThrottleServerTest, APhoneDrivesTwoLocomotivesAndThePower) {
  Serve();
  Client phone(port_);
  ASSERT_TRUE(phone.Connect());
  // The greeting on connect: version, roster, power, turnouts, the web port, heartbeat.
  ASSERT_TRUE(phone.WaitFor("*10"));
  for (const std::string line : {"VN2.0", "RL2]\\[Shunter}|{3}|{S]\\[Class 66}|{1234}|{L", "PPA1",
                                 "PTT]\\[Turnouts}|{Turnout]\\[Closed}|{2]\\[Thrown}|{4]\\[Unknown}|{1", "PW8080"}) {
    EXPECT_EQ(phone.Count(line), 1u) << line << "\n" << phone.Received();
  }
  phone.Send("NPixel\r\nHUphone-1\r\n*+\r\n");
  ASSERT_TRUE(phone.WaitFor("*10", 2));

  // S3 and L1234 on throttle T; the add's reply first, then labels and state.
  phone.Send("MT+S3<;>S3\r\nMT+L1234<;>ECLass 66\r\n");
  ASSERT_TRUE(phone.WaitFor("MT+S3<;>"));
  ASSERT_TRUE(phone.WaitFor("MTAS3<;>s8")) << phone.Received();  // 14 steps
  ASSERT_TRUE(WaitForStart(phone, "HM")) << "a roster name that is not the key's entry";
  phone.Send("MT+L1234<;>EClass 66\r\n");
  ASSERT_TRUE(phone.WaitFor("MT+L1234<;>"));
  ASSERT_TRUE(phone.WaitFor("MTLL1234<;>]\\[Lights]\\[Bell]\\[*Horn")) << phone.Received();
  ASSERT_TRUE(phone.WaitFor("MTAL1234<;>s1")) << phone.Received();  // 128 steps

  // Speed 64 forward to both, then reverse.
  const std::size_t before = PacketsSoFar();
  phone.Send("MTA*<;>V64\r\n");
  ASSERT_TRUE(phone.WaitFor("MTAS3<;>V" + Reported14(64))) << phone.Received();
  ASSERT_TRUE(phone.WaitFor("MTAL1234<;>V64")) << phone.Received();
  EXPECT_EQ(test::ReadFile("Lok3S.txt"), "+09\r\n");
  EXPECT_TRUE(test::ReadFile("Dcc1234.txt").starts_with("+65\r\n128\r\nlang\r\n")) << test::ReadFile("Dcc1234.txt");
  const packets::LocoAddress long1234{1234, packets::AddressForm::Long};
  ASSERT_TRUE(test::PumpUntil([&] {
    return OnLine(test::PacketBytes(3, 0x60 | 9), before) &&
           OnLine(LinePacket(packets::SpeedRequest{long1234, packets::SpeedSteps::OneTwentyEight, true, 65}), before);
  }));
  phone.Send("MTA*<;>R0\r\n");
  ASSERT_TRUE(phone.WaitFor("MTAS3<;>R0"));
  ASSERT_TRUE(phone.WaitFor("MTAL1234<;>R0"));
  EXPECT_EQ(test::ReadFile("Lok3S.txt"), "-09\r\n");

  // F0 of S3 latches: press and release turn it on, the next press off.
  phone.Send("MTAS3<;>F10\r\nMTAS3<;>F00\r\n");
  ASSERT_TRUE(phone.WaitFor("MTAS3<;>F10"));
  const std::size_t lit = PacketsSoFar();
  ASSERT_TRUE(test::PumpUntil([&] { return OnLine(test::PacketBytes(3, 0x40 | 0x10 | 9), lit); }));
  EXPECT_EQ(phone.Count("MTAS3<;>F00"), 1u) << "only the acquire's; the release changed nothing";
  // F2 of L1234 is momentary ("*Horn"): on while pressed.
  phone.Send("MTAL1234<;>F12\r\n");
  ASSERT_TRUE(phone.WaitFor("MTAL1234<;>F12"));
  ASSERT_TRUE(test::PumpUntil([&] {
    return OnLine(LinePacket(packets::FunctionRequest{long1234, packets::FunctionGroup::F0ToF4, 1u << 2}));
  }));
  phone.Send("MTAL1234<;>F02\r\n");
  ASSERT_TRUE(phone.WaitFor("MTAL1234<;>F02", 2));

  // The emergency stop of throttle T's locomotives.
  phone.Send("MTA*<;>X\r\n");
  ASSERT_TRUE(phone.WaitFor("MTAS3<;>V-1"));
  ASSERT_TRUE(phone.WaitFor("MTAL1234<;>V-1"));
  EXPECT_EQ(test::ReadFile("Lok3S.txt"), "-01\r\n");
  EXPECT_TRUE(test::ReadFile("Dcc1234.txt").starts_with("-1\r\n")) << test::ReadFile("Dcc1234.txt");

  phone.Send("MT-*<;>r\r\n");
  ASSERT_TRUE(phone.WaitFor("MT-S3<;>"));
  ASSERT_TRUE(phone.WaitFor("MT-L1234<;>"));

  // Power off is the emergency stop, on its "Notaus-Reset".
  phone.Send("PPA0\r\n");
  ASSERT_TRUE(phone.WaitFor("PPA0"));
  EXPECT_EQ(station_->Snapshot().Signal, SignalState::Stopped);
  phone.Send("PPA1\r\n");
  ASSERT_TRUE(phone.WaitFor("PPA1", 2));
  EXPECT_EQ(station_->Snapshot().Signal, SignalState::Running);

  phone.Send("Q\r\n");
  ASSERT_TRUE(phone.WaitClosed());
  ASSERT_TRUE(test::PumpUntil([&] { return ClientCount() == 0; }));
}

TEST_F(WiThrottleServerTest, TwoPhonesOnOneLocomotiveSeeEachOthersChangesAndAFileWrite) {
  Serve();
  Client a(port_), b(port_);
  ASSERT_TRUE(a.Connect());
  ASSERT_TRUE(b.Connect());
  a.Send("Na\r\nMT+S5<;>S5\r\nMT+L1234<;>L1234\r\n");
  b.Send("Nb\r\nM0+S5<;>S5\r\nM0+L1234<;>L1234\r\n");
  ASSERT_TRUE(a.WaitFor("MTAL1234<;>s1"));
  ASSERT_TRUE(b.WaitFor("M0AL1234<;>s1"));
  a.Send("MTAS5<;>V100\r\n");
  ASSERT_TRUE(b.WaitFor("M0AS5<;>V" + Reported14(100))) << b.Received();
  b.Send("M0AL1234<;>f13\r\n");
  ASSERT_TRUE(a.WaitFor("MTAL1234<;>F13")) << a.Received();
  // Another program writes the extended locomotive's file: both hear it.
  std::string file = test::ReadFile("Dcc1234.txt");
  ASSERT_TRUE(file.starts_with("+0\r\n")) << file;
  test::WriteFile("Dcc1234.txt", "+20" + file.substr(2));
  ASSERT_TRUE(a.WaitFor("MTAL1234<;>V19")) << a.Received();
  ASSERT_TRUE(b.WaitFor("M0AL1234<;>V19")) << b.Received();
  EXPECT_TRUE(a.WaitFor("MTAL1234<;>F03"));
}

TEST_F(WiThrottleServerTest, ASilentPhonesLocomotivesStopWhenItsHeartbeatRunsOut) {
  Serve(1s);
  Client phone(port_), other(port_);
  ASSERT_TRUE(phone.Connect());
  ASSERT_TRUE(other.Connect());
  phone.Send("Nsilent\r\n*+\r\nMT+S3<;>S3\r\n");
  other.Send("Nother\r\nMT+S3<;>S3\r\n");
  ASSERT_TRUE(phone.WaitFor("MTAS3<;>s8"));
  phone.Send("MTAS3<;>V64\r\n");
  ASSERT_TRUE(phone.WaitFor("MTAS3<;>V" + Reported14(64)));
  ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("Lok3S.txt") == "+01\r\n"; }))
      << test::ReadFile("Lok3S.txt");
  ASSERT_TRUE(WaitForStart(phone, "HMNo heartbeat for 1 s"));
  ASSERT_TRUE(other.WaitFor("MTAS3<;>V-1")) << other.Received();
}

// Turnouts are one-shot orders under the network's pace and the writer's bounds, as on
// the page and over DCC-EX: one beyond is refused to its sender with the reason, nothing
// written; what was written is every phone's, and the turnout list of the next greeting.
TEST_F(WiThrottleServerTest, TurnoutOrdersArePacedAndListed) {
  Serve(10s, 30s, std::make_shared<throttle::OrderPace>(throttle::OrderPace::Numbers{.per_second = 0, .burst = 2}));
  Client phone(port_), other(port_);
  ASSERT_TRUE(phone.Connect());
  ASSERT_TRUE(other.Connect());
  phone.Send("Nphone\r\nPTATDT12\r\nPTACDT13\r\nPTATDT14\r\n");
  ASSERT_TRUE(phone.WaitFor("HM" + std::string(throttle::OrderPace::kRefusal))) << phone.Received();
  ASSERT_TRUE(other.WaitFor("PTA4DT12")) << other.Received();
  ASSERT_TRUE(other.WaitFor("PTA2DT13")) << other.Received();
  ASSERT_TRUE(phone.WaitFor("PTA2DT13")) << phone.Received();
  ASSERT_TRUE(test::PumpUntil([&] { return writer_->Busy() == 0; }));
  const std::string mailbox = test::ReadFile("aktuell.txt");
  EXPECT_NE(mailbox.find("Weiche 12 1\r\n"), std::string::npos) << mailbox;
  EXPECT_NE(mailbox.find("Weiche 13 0\r\n"), std::string::npos) << mailbox;
  EXPECT_EQ(mailbox.find("Weiche 14"), std::string::npos) << mailbox;
  EXPECT_EQ(other.Count("PTA4DT14") + phone.Count("PTA4DT14"), 0u);
  Client late(port_);
  ASSERT_TRUE(late.Connect());
  ASSERT_TRUE(late.WaitFor("*10"));
  EXPECT_EQ(late.Count("PTL]\\[DT12}|{12}|{4]\\[DT13}|{13}|{2"), 1u) << late.Received();
}

// Bad input: answered with HM or a close; no command file is written.
TEST_F(WiThrottleServerTest, BadInputIsAnsweredAndChangesNothing) {
  Serve(10s, 1s);
  struct Case {
    std::string name, text;
    bool closes;
  };
  std::string flood = "Nflood\r\n";
  for (int i = 0; i < 250; ++i) flood += "*\r\n";
  const std::vector<Case> cases = {
      {"oversized line", "Nx\r\nMTAS3<;>V" + std::string(300, '1') + "\r\n", false},
      {"unknown command", "Nx\r\nZZZ\r\n", false},
      {"address 0", "Nx\r\nMT+S0<;>S0\r\n", false},
      {"address 10240", "Nx\r\nMT+L10240<;>L10240\r\n", false},
      {"action without a locomotive held", "Nx\r\nMTAS3<;>V50\r\n", false},
      {"speed out of range", "Nx\r\nMT+S3<;>S3\r\nMTAS3<;>V999\r\n", false},
      {"malformed M", "Nx\r\nMT+S3\r\n", false},
      {"malformed action", "Nx\r\nMT+S3<;>S3\r\nMTAS3<;>Q7\r\n", false},
      {"a flood", flood, true},
      {"no name", "", true},
  };
  const ByteString mailbox = test::ReadFile("aktuell.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.WaitFor("*10"));
    client.Send(c.text);
    if (c.closes) {
      EXPECT_TRUE(client.WaitClosed());
    } else {
      EXPECT_TRUE(WaitForStart(client, "HM")) << client.Received();
    }
    EXPECT_EQ(test::ReadFile("aktuell.txt"), mailbox);
    EXPECT_EQ(test::ReadFile("Lok3S.txt"), "+00\r\n");
    EXPECT_FALSE(std::filesystem::exists("Dcc10240.txt"));
  }
}

}  // namespace
}  // namespace dcc::withrottle
