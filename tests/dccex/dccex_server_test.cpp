// SPDX-License-Identifier: GPL-3.0-or-later
// The DCC-EX protocol server on the real window and the simulated line, run as
// dccstation runs it (on a server thread of its own, with a command writer thread,
// seeing the window's station through its StationControl): two clients drive a
// locomotive and the signal, the line is decoded as a decoder would read it, and a
// change made by dccthrottle reaches both; then the bounds and the allow-list.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QTcpSocket>

#include "dccex/dccex_server.h"
#include "net/server_thread.h"
#include "packets/compose_packet.h"
#include "tests/dccex/protocol_client.h"
#include "tests/support/child_process.h"
#include "tests/support/listened_port.h"
#include "tests/window/window_test_support.h"
#include "throttle/writer_thread.h"

extern char** environ;

namespace dcc::dccex {
namespace {

using namespace std::chrono_literals;
using test::Client;

// A process started in the working directory, its output going to out.txt and
// err.txt; killed if a test leaves it running.
class Process {
 public:
  explicit Process(std::vector<std::string> words) : child_(Setup(std::move(words))) {}

  bool Started() const { return child_.Started(); }
  // Whether it has ended; does not block.
  bool Ended() { return child_.Ended(); }
  std::optional<int> ExitCode() const { return child_.ExitCode(); }

 private:
  static test::ChildProcess::Setup Setup(std::vector<std::string> words) {
    test::ChildProcess::Setup setup;
    setup.words = std::move(words);
    return setup;
  }

  test::ChildProcess child_;
};

class DccExServerTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    test::WriteFile("aktuell.txt", test::kMarker);
    windowed_ = std::make_unique<test::WindowedStation>(ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}});
  }
  void TearDown() override {
    servers_.reset();
    writer_.reset();
    windowed_.reset();
    if (log_) std::fclose(log_);
    WorkDirTest::TearDown();
  }

  void Serve(std::optional<AllowList> allow = std::nullopt, qint64 output_limit = 64 * 1024,
             bool extended = false) {
    DccExSettings settings;
    settings.Where = ListenAddress{QHostAddress(QHostAddress::LocalHost), 0};
    settings.Allow = std::move(allow);
    settings.Directory = Dir();
    settings.Version = "1.2.3";
    settings.Log = log_;
    settings.OutputLimit = output_limit;
    settings.Extended = extended;
    if (extended) {  // a station that takes the extended command files
      windowed_ = std::make_unique<test::WindowedStation>(
          ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}, .Extended = {.On = true}});
    }
    station_ = &windowed_->station;
    writer_ = std::make_unique<throttle::WriterThread>(Dir(), throttle::WriterOptions{.extended = extended});
    servers_ = std::make_unique<ServerThread>();
    server_ = &servers_->Make<DccExServer>(*station_, *writer_, settings);
    ASSERT_EQ(servers_->Call([&] { return server_->Start(); }), "");
    port_ = servers_->Call([&] { return server_->Port(); });
    ASSERT_TRUE(windowed_->Start());
  }

  // Asked on the server's thread.
  int ClientCount() { return servers_->Call([&] { return server_->ClientCount(); }); }

  std::string Log() const {
    std::fflush(log_);
    std::rewind(log_);
    std::string text;
    for (int c; (c = std::fgetc(log_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

  // Whether the decoded line carries `packet` after the first `from` packets.
  bool OnLine(const ByteString& packet, std::size_t from = 0) const {
    const DecodedLine line = watch_.Decoded();
    return std::any_of(line.packets.begin() + static_cast<std::ptrdiff_t>(std::min(from, line.packets.size())),
                       line.packets.end(), [&](const Packet& p) { return p.valid && p.bytes == packet; });
  }
  std::size_t PacketsSoFar() const { return watch_.Decoded().packets.size(); }

  SimulatedLine line_;
  test::LineWatch watch_{line_};
  std::unique_ptr<test::WindowedStation> windowed_;
  StationController* station_ = nullptr;  // the controller of windowed_
  std::unique_ptr<throttle::WriterThread> writer_;
  std::unique_ptr<ServerThread> servers_;  // destroyed first: the server with it
  DccExServer* server_ = nullptr;          // lives on servers_
  quint16 port_ = 0;
  std::FILE* log_ = nullptr;
};

TEST_F(DccExServerTest, TwoClientsDriveALocomotiveAndTheSignal) {
  Serve();
  Client a(port_);
  Client b(port_);
  ASSERT_TRUE(a.Connect());
  ASSERT_TRUE(b.Connect());
  ASSERT_TRUE(test::PumpUntil([&] { return ClientCount() == 2; }));

  // The signal runs already: "<1>" changes nothing and is answered to its sender alone.
  a.Send("<1>");
  ASSERT_TRUE(a.WaitFor("<p1>"));

  // Locomotive 3: 128-step speed 64 forward is speed value 9 (step 8), then FL on.
  const std::size_t before = PacketsSoFar();
  a.Send("<t 1 3 64 1>");
  ASSERT_TRUE(a.WaitFor("<T 1 64 1>"));
  a.Send("<F 3 0 1>");
  const std::string report = "<l 3 0 201 1>";  // 128 + 9 * 8 + 1; F0
  ASSERT_TRUE(b.WaitFor(report)) << b.Received();
  ASSERT_TRUE(a.WaitFor(report)) << a.Received();
  const ByteString speed = test::PacketBytes(3, 0x60 | 0x10 | 9);  // forward, light, value 9
  const ByteString group_one = test::PacketBytes(3, 0x80 | 0x10);   // FL on
  ASSERT_TRUE(test::PumpUntil([&] { return OnLine(speed, before) && OnLine(group_one, before); }));
  EXPECT_EQ(b.Count("<p1>"), 0u) << "the answer to <1> went to its sender only";

  // Track power off: the signal stops, both are told.
  const std::size_t closes = watch_.Count(LineEvent::Kind::Close);
  a.Send("<0>");
  ASSERT_TRUE(a.WaitFor("<p0>"));
  ASSERT_TRUE(b.WaitFor("<p0>"));
  EXPECT_EQ(station_->Snapshot().Signal, SignalState::Stopped);
  EXPECT_EQ(watch_.Count(LineEvent::Kind::Close), closes + 1);
  // Stopped already: answered to the sender, nobody else hears of it.
  b.Send("<0>");
  ASSERT_TRUE(b.WaitFor("<p0>", 2));

  // "<1>" runs "Notaus-Reset": the signal starts again, both are told.
  const std::size_t opens = watch_.Count(LineEvent::Kind::Open);
  a.Send("<1>");
  ASSERT_TRUE(a.WaitFor("<p1>", 2));
  ASSERT_TRUE(b.WaitFor("<p1>"));
  EXPECT_EQ(station_->Snapshot().Signal, SignalState::Running);
  EXPECT_EQ(watch_.Count(LineEvent::Kind::Open), opens + 1);
  EXPECT_EQ(a.Count("<p0>"), 1u);

  // Another writer: dccthrottle sets step 2 in reverse; both hear of it from the line.
  Process throttle({DCCTHROTTLE_PATH, "--dir", Dir().string(), "3", "--step", "2", "--reverse"});
  ASSERT_TRUE(throttle.Started());
  const std::string changed = "<l 3 0 19 1>";  // reverse: 0 + 9 * 2 + 1; F0 still on
  ASSERT_TRUE(a.WaitFor(changed)) << a.Received();
  ASSERT_TRUE(b.WaitFor(changed)) << b.Received();
  ASSERT_TRUE(test::PumpUntil([&] { return throttle.Ended(); }));
  EXPECT_EQ(throttle.ExitCode(), 0) << test::ReadFile("err.txt");

  // Every reply arrived whole, one per line.
  for (const Client* c : {&a, &b}) {
    ASSERT_FALSE(c->Received().empty());
    EXPECT_EQ(c->Received().back(), '\n');
    for (const std::string& line : c->Lines())
      EXPECT_TRUE(line.size() >= 3 && line.front() == '<' && line.back() == '>') << line;
  }
}

// A packet as the line carries it: the composer's bytes and the error byte.
ByteString Packet(const packets::PacketRequest& request) {
  const packets::ComposedPacket composed = packets::Compose(request);
  EXPECT_TRUE(composed.ok()) << composed.error();
  ByteString bytes = composed.ok() ? composed.bytes() : ByteString();
  char check = 0;
  for (const char b : bytes) check = static_cast<char>(check ^ b);
  return bytes + check;
}

// With --extended the writer's thread answers for extended locomotives and orders: a
// change to every client, a report and a refusal to the sender alone; the station sends
// what the files and the mailbox say.
TEST_F(DccExServerTest, ExtendedRepliesComeFromTheWritersThreadToTheirClients) {
  Serve(std::nullopt, 64 * 1024, true);
  Client a(port_);
  Client b(port_);
  ASSERT_TRUE(a.Connect());
  ASSERT_TRUE(b.Connect());
  ASSERT_TRUE(test::PumpUntil([&] { return ClientCount() == 2; }));

  const std::size_t before = PacketsSoFar();
  a.Send("<t 300 63 1><F 300 28 1>");
  const std::string report = "<l 300 0 192 268435456>";  // step 63 forward, F28 on
  ASSERT_TRUE(a.WaitFor(report)) << a.Received();
  ASSERT_TRUE(b.WaitFor(report)) << b.Received();
  EXPECT_TRUE(test::ReadFile("Dcc300.txt").starts_with("+64\r\n128\r\nlang\r\n"));
  const packets::LocoAddress long300{300, packets::AddressForm::Long};
  const ByteString speed = Packet(packets::SpeedRequest{long300, packets::SpeedSteps::OneTwentyEight, true, 64});
  const ByteString f28 = Packet(packets::FunctionRequest{long300, packets::FunctionGroup::F21ToF28, 1u << 28});
  ASSERT_TRUE(test::PumpUntil([&] { return OnLine(speed, before) && OnLine(f28, before); }));

  test::WriteFile("Dcc3.txt", "+0\r\n128\r\nkurz\r\n");
  a.Send("<w 3 1008 247><a 12 1><w 300 3 10><t 300><#>");  // short 3 cannot carry the first
  ASSERT_TRUE(a.WaitFor("<X>"));
  ASSERT_TRUE(a.WaitFor(report, 2));
  ASSERT_TRUE(a.WaitFor("<# 198>"));
  ASSERT_TRUE(test::PumpUntil([&] { return writer_->Busy() == 0; }));
  EXPECT_EQ(a.Count("<X>"), 1u) << "the turnout and the second write were taken";
  EXPECT_EQ(b.Count("<X>"), 0u);
  EXPECT_EQ(b.Count(report), 1u);
  const ByteString thrown = Packet(packets::BasicAccessoryRequest{12, 1, true});
  const ByteString cv = Packet(packets::CvWriteRequest{long300, 3, 10});
  ASSERT_TRUE(test::PumpUntil([&] { return OnLine(thrown, before) && OnLine(cv, before); }));
}

QHostAddress Loopback(int n) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(n)); }

// The places are shared between peers: 16 idle sockets from one address hold 8 and
// leave the owner served; a quiet client holding one place keeps it.
TEST_F(DccExServerTest, OnePeersIdleSocketsLeaveTheOwnerServed) {
  Serve();
  Client quiet(port_, Loopback(3));  // a JMRI that says nothing
  ASSERT_TRUE(quiet.Connect());
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < DccExServer::kMaxClients; ++i) {
    idle.push_back(std::make_unique<Client>(port_, Loopback(2)));
    ASSERT_TRUE(idle.back()->Connect());
  }
  // The eight oldest were closed to make room for the peer's newer ones.
  ASSERT_TRUE(test::PumpUntil([&] {
    return std::count_if(idle.begin(), idle.end(), [](const auto& c) { return !c->Open(); }) == 8;
  }));
  for (int i = 0; i < DccExServer::kMaxClients; ++i) EXPECT_EQ(idle[static_cast<std::size_t>(i)]->Open(), i >= 8) << i;
  Client owner(port_, Loopback(1));
  ASSERT_TRUE(owner.Connect());
  owner.Send("<#>");
  ASSERT_TRUE(owner.WaitFor("<# 99>"));
  EXPECT_TRUE(quiet.Open());
  quiet.Send("<#>");
  ASSERT_TRUE(quiet.WaitFor("<# 99>"));
  EXPECT_EQ(ClientCount(), 10);
  EXPECT_NE(Log().find("closed the connection from 127.0.0.2: its place went to a new connection"), std::string::npos)
      << Log();
}

TEST_F(DccExServerTest, ClientPastEveryPlaceOfADifferentPeerIsRefused) {
  Serve();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < DccExServer::kMaxClients; ++i) {
    clients.push_back(std::make_unique<Client>(port_, Loopback(10 + i)));
    ASSERT_TRUE(clients.back()->Connect());
  }
  ASSERT_TRUE(test::PumpUntil([&] { return ClientCount() == DccExServer::kMaxClients; }));
  Client extra(port_, Loopback(1));
  ASSERT_TRUE(extra.WaitClosed());
  EXPECT_NE(Log().find("refused a connection from 127.0.0.1: 16 clients are connected already"),
            std::string::npos)
      << Log();
  // The others are served as before; once one leaves, a new one gets in.
  clients.front()->Send("<#>");
  ASSERT_TRUE(clients.front()->WaitFor("<# 99>"));
  for (const auto& c : clients) EXPECT_TRUE(c->Open());
  clients.pop_back();
  ASSERT_TRUE(test::PumpUntil([&] { return ClientCount() == DccExServer::kMaxClients - 1; }));
  Client late(port_, Loopback(1));
  ASSERT_TRUE(late.Connect());
  late.Send("<#>");
  ASSERT_TRUE(late.WaitFor("<# 99>"));
}

TEST_F(DccExServerTest, MoreThanTwoHundredCommandsASecondCloseTheClient) {
  Serve();
  Client flood(port_);
  Client calm(port_);
  ASSERT_TRUE(flood.Connect());
  ASSERT_TRUE(calm.Connect());
  std::string burst;
  for (int i = 0; i < 201; ++i) burst += "<#>";
  flood.Send(burst);
  ASSERT_TRUE(flood.WaitClosed());
  EXPECT_LE(flood.Count("<# 99>"), 200u);
  EXPECT_NE(Log().find("closed the connection from 127.0.0.1: more than 200 commands a second"),
            std::string::npos)
      << Log();
  calm.Send("<#>");
  ASSERT_TRUE(calm.WaitFor("<# 99>"));
}

TEST_F(DccExServerTest, RepliesNotTakenOverTheBoundCloseTheClient) {
  Serve(std::nullopt, 512);
  Client greedy(port_);
  ASSERT_TRUE(greedy.Connect());
  std::string burst;
  for (int i = 0; i < 20; ++i) burst += "<s>";  // some 50 bytes of replies each
  greedy.Send(burst);
  ASSERT_TRUE(greedy.WaitClosed());
  EXPECT_NE(Log().find("more than 512 bytes of replies not taken"), std::string::npos) << Log();
}

TEST_F(DccExServerTest, OverLongCommandIsAnsweredAndTheNextServed) {
  Serve();
  Client c(port_);
  ASSERT_TRUE(c.Connect());
  c.Send("<t 3 10 1" + std::string(300, ' ') + ">");
  c.Send("<#>");
  ASSERT_TRUE(c.WaitFor("<# 99>"));
  EXPECT_EQ(c.Lines(), (std::vector<std::string>{"<X>", "<# 99>"}));
  EXPECT_TRUE(c.Open());
  EXPECT_FALSE(std::filesystem::exists("Lok3S.txt"));
}

TEST_F(DccExServerTest, BytesBeyondOneReadAreAllServed) {
  Serve();
  Client c(port_);
  ASSERT_TRUE(c.Connect());
  std::string stream;
  for (int i = 0; i < 150; ++i) stream += "<#>" + std::string(200, ' ');  // some 30 kB at once
  ASSERT_GT(stream.size(), 4 * static_cast<std::size_t>(DccExServer::kReadChunk));
  c.Send(stream);
  ASSERT_TRUE(c.WaitFor("<# 99>", 150)) << c.Lines().size();
  EXPECT_TRUE(c.Open());
}

TEST_F(DccExServerTest, AllowListAppliesToLoopbackToo) {
  Serve(AllowList::FromText("127.0.0.1/32").Result);
  Client outsider(port_, QHostAddress(QStringLiteral("127.0.0.2")));
  ASSERT_TRUE(outsider.WaitClosed());
  EXPECT_TRUE(outsider.Received().empty());
  EXPECT_NE(Log().find("refused a connection from 127.0.0.2: not in --dccex-allow"), std::string::npos)
      << Log();
  Client insider(port_, QHostAddress(QStringLiteral("127.0.0.1")));
  ASSERT_TRUE(insider.Connect());
  insider.Send("<s>");
  ASSERT_TRUE(insider.WaitFor("<iDCC-EX V-5.0.0 / dccstation / SERIAL G-1.2.3>"));
  EXPECT_EQ(insider.Lines().front(), "<p1>");
}

// The program as a user starts it.
class DccStationOptionTest : public test::WorkDirTest {
 protected:
  static std::vector<std::string> Station(std::vector<std::string> args) {
    std::vector<std::string> words{DCCSTATION_PATH, "--port", "sim", "-platform", "offscreen"};
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }

  // The port the station announces on standard error (err.txt), once it has.
  static std::optional<quint16> ProtocolPort() {
    return test::ListenedPort("dccstation: DCC-EX protocol on 127.0.0.1:");
  }
};

TEST_F(DccStationOptionTest, NonLoopbackWithoutAllowListExitsWithStatus2) {
  for (const char* where : {"0.0.0.0:0", "[::]:0", "192.0.2.1:2560"}) {
    test::WriteFile("aktuell.txt", test::kMarker);
    Process station(Station({"--dccex", where}));
    ASSERT_TRUE(station.Started());
    ASSERT_TRUE(test::WaitWithoutEvents([&] { return station.Ended(); }));
    EXPECT_EQ(station.ExitCode(), 2) << where;
    EXPECT_NE(test::ReadFile("err.txt").find("needs --dccex-allow"), std::string::npos)
        << test::ReadFile("err.txt");
  }
}

TEST_F(DccStationOptionTest, BadOptionsExitWithStatus2) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--dccex-allow", "127.0.0.1/32"},
                                             {"--dccex", "0", "--dccex-allow", "127.0.0.1/40"},
                                             {"--dccex", "70000"}}) {
    Process station(Station(args));
    ASSERT_TRUE(station.Started());
    ASSERT_TRUE(test::WaitWithoutEvents([&] { return station.Ended(); }));
    EXPECT_EQ(station.ExitCode(), 2) << args[0] << " " << args[1];
    EXPECT_NE(test::ReadFile("err.txt").find("dccstation: --dccex"), std::string::npos)
        << test::ReadFile("err.txt");
  }
}

TEST_F(DccStationOptionTest, PeerOutsideTheAllowListIsRefused) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Process station(Station({"--dccex", "127.0.0.1:0", "--dccex-allow", "127.0.0.1/32"}));
  ASSERT_TRUE(station.Started());
  const std::optional<quint16> port = ProtocolPort();
  ASSERT_TRUE(port) << test::ReadFile("err.txt");

  Client outsider(*port, QHostAddress(QStringLiteral("127.0.0.2")));
  ASSERT_TRUE(outsider.WaitClosed());
  EXPECT_TRUE(outsider.Received().empty());
  ASSERT_TRUE(test::WaitWithoutEvents([] {
    return test::ReadFile("err.txt").find(
               "dccstation: DCC-EX: refused a connection from 127.0.0.2: not in --dccex-allow") !=
           std::string::npos;
  })) << test::ReadFile("err.txt");

  Client insider(*port);
  ASSERT_TRUE(insider.Connect());
  insider.Send("<#>");
  ASSERT_TRUE(insider.WaitFor("<# 99>"));
}

// The station tells the server that it runs with --extended.
TEST_F(DccStationOptionTest, ExtendedReachesTheProtocol) {
  test::WriteFile("aktuell.txt", test::kMarker);
  Process station(Station({"--dccex", "127.0.0.1:0", "--extended"}));
  ASSERT_TRUE(station.Started());
  const std::optional<quint16> port = ProtocolPort();
  ASSERT_TRUE(port) << test::ReadFile("err.txt");

  Client client(*port);
  ASSERT_TRUE(client.Connect());
  client.Send("<a 12 1><#>");  // a refusal of the first would come before the answer to the second
  ASSERT_TRUE(client.WaitFor("<# 198>")) << client.Received();
  EXPECT_EQ(client.Count("<X>"), 0u);
}

}  // namespace
}  // namespace dcc::dccex
