// SPDX-License-Identifier: GPL-3.0-or-later
// The web throttle on the servers' thread against a stand-in station (a fake
// StationControl on the test's thread): the page shows the station's snapshot and
// events, its stop and reset are requests made from the server thread; and beside the
// DCC-EX server on the same thread, one command writer merges what both send for one
// locomotive.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include <QThread>

#include "dccex/dccex_server.h"
#include "encoder/fixed_lines.h"
#include "net/server_thread.h"
#include "tests/dccex/protocol_client.h"
#include "tests/support/fake_station_control.h"
#include "tests/web/throttle_fixture.h"
#include "throttle/writer_thread.h"

namespace dcc::web {
namespace {

using namespace std::chrono_literals;
using test::Page;

// Runs the web throttle on a server thread and talks to it over a loopback WebSocket, while a fake
// station on the test's side supplies state and counts requests. Tests either change the fake and
// pump events until the page shows it, or send a page message and wait for the fake's counter or a
// refusal. Objects living on the server thread are reached through Call. The last test adds a
// DCC-EX server that shares the writer, and blocks that writer to see the commands merge.
const ByteString kStatus7 = "Lok  7 Speed=+05 FL=1 F1=0 F2=1 F3=0 F4=0 F5=0 F6=0 F7=0 F8=0";
// The sign is the direction and the digits the speed: the page must show this one as speed 9 with
// "forward" false.
const ByteString kStatus7Reverse = "Lok  7 Speed=-09 FL=0 F1=0 F2=0 F3=0 F4=0 F5=0 F6=0 F7=0 F8=0";

// Holds the writer's thread in a job of its own until released, so that what the
// servers hand it meanwhile waits.
class WriterHold {
 public:
  // The writer must be idle beforehand, because the wait expects the hold to be its one job. The
  // lambda owns a shared future, which can be copied, and keeps no pointer to this object.
  explicit WriterHold(throttle::WriterThread& writer) {
    writer.Post([held = release_.get_future().share()](throttle::CommandWriter&) { held.wait(); });
    EXPECT_TRUE(test::WaitWithoutEvents([&] { return writer.Busy() == 1; }));
  }
  // Leaving the scope lets the writer go on, also when a failed ASSERT returns early.
  ~WriterHold() { Release(); }
  void Release() {
    // A second set_value on the same promise throws, so the flag makes repeated calls harmless.
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};

class ServersOnTheirThreadTest : public dcc::test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    dcc::test::WriteFile("aktuell.txt", dcc::test::kMarker);
    // The nine digits are FL and then F1 to F8, matching kStatus7: FL and F2 on.
    dcc::test::WriteLoco(7, "+05", "101000000");
    StationSnapshot snapshot;
    snapshot.Signal = SignalState::Running;
    snapshot.Started = true;
    snapshot.Stored[7] = kStatus7;
    // Set before the throttle is made, so the page can show speed 5 and "running" without an
    // event.
    station_.SetSnapshot(snapshot);
    writer_ = std::make_unique<throttle::WriterThread>(Dir());
    servers_ = std::make_unique<ServerThread>();
    // Make returns a reference to an object that servers_ owns; the pointer kept here is invalid
    // once servers_ is reset. Port 0 lets the system pick a free port, which is asked for after
    // Start.
    throttle_ = &servers_->Make<WebThrottle>(
        station_, *writer_,
        WebThrottleSettings{.Where = {QHostAddress(QHostAddress::LocalHost), 0}, .Token = test::kToken});
    // Start answers with an empty string on success; otherwise the text appears in the failure.
    ASSERT_EQ(servers_->Call([&] { return throttle_->Start(); }), "");
    host_ = "127.0.0.1:" + std::to_string(servers_->Call([&] { return throttle_->Server().Port(); }));
  }
  // Reverses SetUp: the throttle was given a reference to the writer, so it must go before the
  // writer does.
  void TearDown() override {
    servers_.reset();
    writer_.reset();
    WorkDirTest::TearDown();
  }

  dcc::test::FakeStationControl station_;
  std::unique_ptr<throttle::WriterThread> writer_;
  std::unique_ptr<ServerThread> servers_;  // destroyed first: the servers with it
  WebThrottle* throttle_ = nullptr;        // lives on servers_
  std::string host_;
};

TEST_F(ServersOnTheirThreadTest, ThePageShowsTheStationsSnapshotAndEvents) {
  std::unique_ptr<Page> page = test::OpenPage(host_);
  // LineSpeed is -1 until the page holds a line status for locomotive 7, so this also waits for
  // the first state.
  ASSERT_TRUE(dcc::test::PumpUntil([&] { return page->LineSpeed(7) == 5; }));
  EXPECT_EQ(page->Signal(), QStringLiteral("running"));
  EXPECT_FALSE(page->State().value(QStringLiteral("reset")).toBool());
  // Index 0 of "f" is FL, so index 2 is F2, which kStatus7 has on.
  EXPECT_TRUE(page->Loco(7).value(QStringLiteral("line")).toObject().value(QStringLiteral("f")).toArray().at(2).toBool());

  // The second argument says whether a reset is possible; the page shows it as "reset".
  station_.ChangeSignal(SignalState::PortLost, true);
  ASSERT_TRUE(dcc::test::PumpUntil([&] { return page->Signal() == QStringLiteral("port lost"); }));
  EXPECT_TRUE(page->State().value(QStringLiteral("reset")).toBool());
  station_.ChangeStatus(7, kStatus7Reverse);
  ASSERT_TRUE(dcc::test::PumpUntil([&] { return page->LineSpeed(7) == 9; }));
  EXPECT_FALSE(page->Loco(7).value(QStringLiteral("line")).toObject().value(QStringLiteral("forward")).toBool());
  station_.ShowError("Datei Lok7S.txt kann nicht geöffnet werden");
  ASSERT_TRUE(dcc::test::PumpUntil([&] {
    return page->State().value(QStringLiteral("error")).toString() ==
           QStringLiteral("Datei Lok7S.txt kann nicht geöffnet werden");
  }));
  station_.QueueBytes(IdlePacketLine);
  EXPECT_TRUE(dcc::test::PumpUntil([&] { return page->LineShows(QStringLiteral("idle")); }));
  // One thread in the set means that no recorded call came from the test's own thread.
  EXPECT_EQ(station_.Callers(), (std::set<QThread*>{&servers_->Thread()}));
}

TEST_F(ServersOnTheirThreadTest, StopAndResetAreRequestsToTheStation) {
  std::unique_ptr<Page> page = test::OpenPage(host_);
  page->Send(R"({"op":"stop"})");
  ASSERT_TRUE(dcc::test::PumpUntil([&] { return station_.Stops() == 1; }));
  page->Send(R"({"op":"reset"})");
  ASSERT_TRUE(dcc::test::PumpUntil([&] { return !page->Refusals().empty(); }));
  EXPECT_EQ(page->Refusals().front(), "Notaus-Reset is not enabled: the signal was not stopped");
  // The refused reset still reached the station and was counted, so the next one makes it 2.
  EXPECT_EQ(station_.Resets(), 1);

  station_.ChangeSignal(SignalState::Stopped, true);
  // Once the page shows the change, the server thread has taken it in before the second reset is
  // sent.
  ASSERT_TRUE(dcc::test::PumpUntil([&] { return page->Signal() == QStringLiteral("stopped"); }));
  page->Send(R"({"op":"reset"})");
  ASSERT_TRUE(dcc::test::PumpUntil([&] { return station_.Resets() == 2; }));
  page->Send(R"({"op":"loco","number":0})");  // refused: every message before it has been handled
  // Two refusals are the first reset and locomotive 0, so the second reset drew none.
  ASSERT_TRUE(dcc::test::PumpUntil([&] { return page->Refusals().size() == 2; }));
  EXPECT_NE(page->Refusals().back().find("locomotive 0"), std::string::npos) << page->Refusals().back();
  EXPECT_EQ(station_.Callers(), (std::set<QThread*>{&servers_->Thread()}));
}

TEST_F(ServersOnTheirThreadTest, StopAllIsTheStationsStopAllAndLeavesTrackPowerAlone) {
  std::unique_ptr<Page> page = test::OpenPage(host_);
  page->Send(R"({"op":"stop-all"})");
  ASSERT_TRUE(dcc::test::PumpUntil([&] { return station_.StopAlls() == 1; }));
  page->Send(R"({"op":"loco","number":0})");  // refused: every message before it has been handled
  // The single refusal belongs to locomotive 0, so stop-all itself was not refused.
  ASSERT_TRUE(dcc::test::PumpUntil([&] { return page->Refusals().size() == 1; }));
  EXPECT_EQ(station_.Stops(), 0) << "no emergency stop: track power is the other control";
  EXPECT_EQ(station_.Resets(), 0);
  EXPECT_EQ(station_.Callers(), (std::set<QThread*>{&servers_->Thread()}));
}

TEST_F(ServersOnTheirThreadTest, TheStationsLastErrorIsClearedOnceItRunsAgain) {
  std::unique_ptr<Page> page = test::OpenPage(host_);
  station_.ChangeSignal(SignalState::PortLost, true);
  station_.ShowError("Datei aktuell.txt kann nicht geöffnet werden");
  // The error has to be seen first: a missing value also reads as an empty string, and the final
  // check would pass without anything having been cleared.
  ASSERT_TRUE(dcc::test::PumpUntil([&] {
    return page->State().value(QStringLiteral("error")).toString() == QStringLiteral("Datei aktuell.txt kann nicht geöffnet werden");
  }));
  station_.ChangeSignal(SignalState::Running, false);
  EXPECT_TRUE(dcc::test::PumpUntil([&] {
    return page->Signal() == QStringLiteral("running") && page->State().value(QStringLiteral("error")).toString().isEmpty();
  }));
}

TEST_F(ServersOnTheirThreadTest, TheWriterMergesWhatBothServersSendForOneLocomotive) {
  dccex::DccExSettings settings;
  settings.Where = ListenAddress{QHostAddress(QHostAddress::LocalHost), 0};
  settings.Directory = Dir();
  settings.Log = nullptr;
  // Both servers get the same writer, which is what lets it merge their commands.
  dccex::DccExServer& dccex = servers_->Make<dccex::DccExServer>(station_, *writer_, settings);
  ASSERT_EQ(servers_->Call([&] { return dccex.Start(); }), "");
  dcc::test::Client client(servers_->Call([&] { return dccex.Port(); }));
  ASSERT_TRUE(client.Connect());
  std::unique_ptr<Page> page = test::OpenPage(host_);

  {
    // While the hold lasts, both commands wait in the queue; the closing brace releases them.
    WriterHold hold(*writer_);
    page->Send(R"({"op":"loco","number":7,"speed":10})");
    page->Send(R"({"op":"loco","number":0})");  // its refusal: the command before it is handed over
    ASSERT_TRUE(dcc::test::PumpUntil([&] { return !page->Refusals().empty(); }));
    client.Send("<F 7 3 1><#>");  // F3 on; the answer to <#>: the command before it is handed over
    ASSERT_TRUE(client.WaitFor("<# 99>"));
    // Speed from the page and F3 from the client share one job; unmerged they would make this 3.
    EXPECT_EQ(writer_->Busy(), 2u) << "the hold and one job for locomotive 7";
  }
  // The files are read only after the writer has finished its jobs.
  ASSERT_TRUE(dcc::test::WaitWithoutEvents([&] { return writer_->Busy() == 0; }));
  EXPECT_EQ(dcc::test::ReadFile("Lok7S.txt"), "+10\r\n");
  // SetUp's 101000000 with F3 switched on gives 1 0 1 1 and five zeros: the functions not named in
  // the command keep their values.
  EXPECT_EQ(dcc::test::ReadFile("Lok7F.txt"), "1\r\n0\r\n1\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  EXPECT_EQ(dcc::test::ReadFile("aktuell.txt"), "Lok07\r\nLok07\r\n");
  // The page hears what the files hold now, F3 from the other server included.
  ASSERT_TRUE(dcc::test::PumpUntil([&] {
    // The test sends no new line status, so the result is looked for under "asked" rather than
    // "line".
    const QJsonObject asked = page->Loco(7).value(QStringLiteral("asked")).toObject();
    return asked.value(QStringLiteral("speed")).toInt() == 10 &&
           asked.value(QStringLiteral("f")).toArray().at(3).toBool();
  }));
}

}  // namespace
}  // namespace dcc::web
