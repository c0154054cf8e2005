// SPDX-License-Identifier: GPL-3.0-or-later
// The DCC-EX server on the servers' thread against a stand-in station (a fake
// StationControl on the test's thread): its handlers run on the server thread, power
// requests are answered by the station's events or, when they change nothing, with the
// state as it is; a server thread held up holds up neither the station nor its events,
// and a flood from one client lets the others' requests through.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>

#include "dccex/dccex_server.h"
#include "net/server_thread.h"
#include "tests/dccex/protocol_client.h"
#include "tests/support/fake_station_control.h"
#include "tests/support/work_dir.h"
#include "throttle/writer_thread.h"

namespace dcc::dccex {
namespace {

using namespace std::chrono_literals;
using test::Client;

// Locomotive 3 at speed value 9 forward, FL on: reported <l 3 0 201 1>.
const ByteString kStatus3 = "Lok  3 Speed=+09 FL=1 F1=0 F2=0 F3=0 F4=0 F5=0 F6=0 F7=0 F8=0";

class DccExOnServerThreadTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    test::WriteFile("aktuell.txt", "Lok 3\r\n");
  }
  void TearDown() override {
    servers_.reset();
    writer_.reset();
    if (log_) std::fclose(log_);
    WorkDirTest::TearDown();
  }

  void Serve(SignalState signal = SignalState::Running, bool resetAllowed = false) {
    StationSnapshot snapshot;
    snapshot.Signal = signal;
    snapshot.ResetAllowed = resetAllowed;
    snapshot.Started = true;
    station_.SetSnapshot(snapshot);
    DccExSettings settings;
    settings.Where = ListenAddress{QHostAddress(QHostAddress::LocalHost), 0};
    settings.Directory = Dir();
    settings.Version = "1.2.3";
    settings.Log = log_;
    settings.PowerAnswerWait = 200ms;
    writer_ = std::make_unique<throttle::WriterThread>(Dir());
    servers_ = std::make_unique<ServerThread>();
    server_ = &servers_->Make<DccExServer>(station_, *writer_, settings);
    ASSERT_EQ(servers_->Call([&] { return server_->Start(); }), "");
    port_ = servers_->Call([&] { return server_->Port(); });
  }

  test::FakeStationControl station_;
  std::FILE* log_ = nullptr;
  std::unique_ptr<throttle::WriterThread> writer_;
  std::unique_ptr<ServerThread> servers_;  // destroyed first: the server with it
  DccExServer* server_ = nullptr;          // lives on servers_
  quint16 port_ = 0;
};

TEST_F(DccExOnServerThreadTest, ItsHandlersRunOnTheServerThread) {
  Serve();
  Client a(port_);
  ASSERT_TRUE(a.Connect());
  a.Send("<s><0><!>");
  ASSERT_TRUE(a.WaitFor("<iDCC-EX V-5.0.0 / dccstation / SERIAL G-1.2.3>"));
  ASSERT_TRUE(test::PumpUntil([&] { return station_.Stops() == 1 && station_.StopAlls() == 1; }))
      << "<0> is track power, <!> stops every train";
  station_.ChangeStatus(3, kStatus3);
  ASSERT_TRUE(a.WaitFor("<l 3 0 201 1>"));
  EXPECT_EQ(station_.Callers(), (std::set<QThread*>{&servers_->Thread()}))
      << "the snapshot and the requests are asked for on the server thread alone";
  EXPECT_NE(&servers_->Thread(), QThread::currentThread());
}

// With the signal stopped no poll announces a change: the sender and every other client
// hear what the files now hold, which is what goes on the line when power returns.
TEST_F(DccExOnServerThreadTest, WhileStoppedCommandsAreAnsweredFromTheFiles) {
  Serve(SignalState::Stopped, true);
  Client a(port_), b(port_);
  ASSERT_TRUE(a.Connect());
  ASSERT_TRUE(b.Connect());
  ASSERT_TRUE(test::PumpUntil([&] { return servers_->Call([&] { return server_->ClientCount(); }) == 2; }));
  a.Send("<t 3 64 1>");
  ASSERT_TRUE(a.WaitFor("<l 3 0 201 0>"));
  ASSERT_TRUE(b.WaitFor("<l 3 0 201 0>"));
  a.Send("<F 3 0 1><t 3>");
  ASSERT_TRUE(b.WaitFor("<l 3 0 201 1>"));
  ASSERT_TRUE(a.WaitFor("<l 3 0 201 1>", 2));
  a.Send("<c><- 3><#>");
  ASSERT_TRUE(a.WaitFor("<# 99>"));
  EXPECT_EQ(a.Lines(), (std::vector<std::string>{"<l 3 0 201 0>", "<l 3 0 201 1>", "<l 3 0 201 1>",
                                                 "<c \"CurrentMAIN\" 0 C \"Milli\" \"0\" 0 \"1\" 0>", "<# 99>"}));
  EXPECT_EQ(b.Lines(), (std::vector<std::string>{"<l 3 0 201 0>", "<l 3 0 201 1>"})) << "a report to its asker only";
  EXPECT_EQ(station_.Stops() + station_.Resets(), 0) << "track power left alone";
}

// What the station does after a request: nothing, or one of its events.
enum class Then { Nothing, Runs, Stops, LosesThePort, ShowsAFailure };

struct PowerCase {
  const char* name;
  SignalState signal;
  bool resetAllowed;
  const char* command;
  Then then;
  std::vector<std::string> sender;  // what the sender is told
  std::vector<std::string> other;   // what another client is told
};

TEST_F(DccExOnServerThreadTest, APowerRequestIsAnsweredByWhatTheStationDoes) {
  using S = SignalState;
  // clang-format off
  const PowerCase cases[] = {
    {"stop while running",               S::Running, false, "<0>", Then::Stops,         {"<p0>"}, {"<p0>"}},
    {"stop while stopped",               S::Stopped, true,  "<0>", Then::Nothing,       {"<p0>"}, {}},
    {"reset not allowed",                S::Running, false, "<1>", Then::Nothing,       {"<p1>"}, {}},
    {"reset allowed, the signal starts", S::Stopped, true,  "<1>", Then::Runs,          {"<p1>"}, {"<p1>"}},
    {"reset allowed, the port is lost",  S::Stopped, true,  "<1>", Then::LosesThePort,  {"<p0>"}, {}},
    {"reset allowed, only a failure",    S::PortLost, true, "<1>", Then::ShowsAFailure, {"<p0>"}, {}},
    {"reset allowed, no word at all",    S::Stopped, true,  "<1>", Then::Nothing,       {"<p0>"}, {}},
  };
  // clang-format on
  for (const PowerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.signal, c.resetAllowed);
    Client sender(port_), other(port_);
    ASSERT_TRUE(sender.Connect());
    ASSERT_TRUE(other.Connect());
    ASSERT_TRUE(test::PumpUntil([&] { return servers_->Call([&] { return server_->ClientCount(); }) == 2; }));
    const int requests = station_.Stops() + station_.Resets();
    sender.Send(c.command);
    ASSERT_TRUE(test::PumpUntil([&] { return station_.Stops() + station_.Resets() == requests + 1; }));
    switch (c.then) {
      case Then::Nothing: break;
      case Then::Runs: station_.ChangeSignal(S::Running, false); break;
      case Then::Stops: station_.ChangeSignal(S::Stopped, true); break;
      case Then::LosesThePort: station_.ChangeSignal(S::PortLost, true); break;
      case Then::ShowsAFailure: station_.ShowError("Datei COM1 kann nicht geöffnet werden"); break;
    }
    ASSERT_TRUE(sender.WaitFor(c.sender.front()));
    other.Send("<#>");  // what was broadcast to it came before this answer
    ASSERT_TRUE(other.WaitFor("<# 99>"));
    sender.Send("<#>");  // and a second answer to the sender would have come by now
    ASSERT_TRUE(sender.WaitFor("<# 99>"));
    std::vector<std::string> expected = c.sender;
    expected.push_back("<# 99>");
    EXPECT_EQ(sender.Lines(), expected);
    expected = c.other;
    expected.push_back("<# 99>");
    EXPECT_EQ(other.Lines(), expected);
    servers_.reset();
  }
}

// 99 stop and reset pairs in one piece: the stops all go to the station, the resets at
// most twice within the second, the rest refused at once with nothing queued; a request
// behind them is answered without waiting for any reopening.
TEST_F(DccExOnServerThreadTest, ResetsAreRefusedBeyondTwoASecond) {
  Serve(SignalState::Stopped, true);
  Client a(port_);
  ASSERT_TRUE(a.Connect());
  std::string pairs;
  for (int i = 0; i < 99; ++i) pairs += "<0><1>";
  a.Send(pairs + "<#>");
  ASSERT_TRUE(a.WaitFor("<# 99>"));
  EXPECT_EQ(station_.Stops(), 99);
  EXPECT_EQ(station_.Resets(), ResetPace::kPerSecond);
  EXPECT_EQ(a.Count("<* Notaus-Reset refused: at most 2 reopenings of the signal a second *>"),
            static_cast<std::size_t>(99 - ResetPace::kPerSecond));
  const std::vector<std::string> lines = a.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "<p0>"), 99 + 99 - ResetPace::kPerSecond)
      << "each stop, and each refused reset, answered with the signal as it is";
}

TEST_F(DccExOnServerThreadTest, AHeldUpServerThreadHoldsUpNeitherTheStationNorItsEvents) {
  Serve();
  Client a(port_);
  ASSERT_TRUE(a.Connect());
  ASSERT_TRUE(test::PumpUntil([&] { return servers_->Call([&] { return server_->ClientCount(); }) == 1; }));

  std::promise<void> release;
  QMetaObject::invokeMethod(server_, [held = release.get_future().share()] { held.wait(); }, Qt::QueuedConnection);
  // Meanwhile the station goes on: its events leave at once, its own timers run.
  constexpr int kChanges = 50;
  for (int i = 0; i < kChanges; ++i) station_.ChangeStatus(3, kStatus3);
  station_.ChangeSignal(SignalState::Stopped, true);
  bool ticked = false;
  QTimer::singleShot(0, [&] { ticked = true; });
  EXPECT_TRUE(test::PumpUntil([&] { return ticked; }));
  EXPECT_TRUE(a.Lines().empty()) << "nothing reaches the client while its server is held";

  release.set_value();
  ASSERT_TRUE(a.WaitFor("<p0>"));
  EXPECT_EQ(a.Count("<l 3 0 201 1>"), static_cast<std::size_t>(kChanges)) << "every event, in order";
  EXPECT_EQ(a.Lines().back(), "<p0>");
}

TEST_F(DccExOnServerThreadTest, AFloodFromOneClientLetsTheOthersRequestsThrough) {
  Serve();
  Client flood(port_), calm(port_);
  ASSERT_TRUE(flood.Connect());
  ASSERT_TRUE(calm.Connect());
  std::string stream;
  for (int i = 0; i < 150; ++i) stream += "<#>" + std::string(200, ' ');  // some 30 kB at once
  flood.Send(stream);
  calm.Send("<0>");
  station_.ChangeStatus(3, kStatus3);
  ASSERT_TRUE(test::PumpUntil([&] { return station_.Stops() == 1; }));
  station_.ChangeSignal(SignalState::Stopped, true);
  ASSERT_TRUE(calm.WaitFor("<p0>"));
  ASSERT_TRUE(calm.WaitFor("<l 3 0 201 1>"));
  ASSERT_TRUE(flood.WaitFor("<# 99>", 150));
  EXPECT_TRUE(flood.Open());
}

}  // namespace
}  // namespace dcc::dccex
