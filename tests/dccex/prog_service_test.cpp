// SPDX-License-Identifier: GPL-3.0-or-later
// The programming-track commands served by the DCC-EX server on the servers' thread:
// through the programming thread on a fake track (whose decoder reads the line back),
// the replies to their sender once the operation has ended; without a programming track
// their failed forms at once; "<1 PROG>" and "<0 PROG>" never taken for "<1>" and "<0>".
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "dccex/dccex_server.h"
#include "net/server_thread.h"
#include "programming/programming_thread.h"
#include "tests/dccex/protocol_client.h"
#include "tests/programming/fake_track.h"
#include "tests/support/fake_station_control.h"
#include "tests/support/work_dir.h"
#include "throttle/writer_thread.h"

namespace dcc::dccex {
namespace {

using test::Client;

// Runs a real DccExServer on its own thread and talks to it through a client connection. Serve
// builds the chain from the back: fake track, programming thread, writer, then the server that
// refers to them; TearDown takes it apart from the front. Each test calls Serve once, connects to
// the port it stored, sends frames and pumps events until the replies have arrived. Afterwards it
// looks at the decoder's CVs or at the stops and resets counted by the fake station.
class DccExProgrammingTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    test::WriteFile("aktuell.txt", "Lok 3\r\n");
  }
  void TearDown() override {
    // The server goes first, because it holds the writer by reference and the programming thread
    // by pointer. The log is closed only after all three are gone, and the track is still alive
    // when its thread ends.
    servers_.reset();
    writer_.reset();
    thread_.reset();
    // googletest calls TearDown even after a fatal failure in SetUp, so the log may be null here.
    if (log_) std::fclose(log_);
    WorkDirTest::TearDown();
  }

  // Without a track thread_ stays null, and the null pointer in the settings tells the server that
  // there is no programming track.
  void Serve(bool withTrack, programming::test::DecoderScript script = {}) {
    StationSnapshot snapshot;
    snapshot.Signal = SignalState::Running;
    snapshot.Started = true;
    station_.SetSnapshot(snapshot);
    if (withTrack) {
      track_ = std::make_unique<programming::test::FakeTrack>(script);
      thread_ = std::make_unique<programming::ProgrammingThread>(*track_);
    }
    DccExSettings settings;
    // Port 0 lets the system pick a free port; the real one is asked for after Start.
    settings.Where = ListenAddress{QHostAddress(QHostAddress::LocalHost), 0};
    settings.Directory = Dir();
    settings.Version = "1.2.3";
    settings.Log = log_;
    settings.Programming = thread_.get();
    writer_ = std::make_unique<throttle::WriterThread>(Dir());
    servers_ = std::make_unique<ServerThread>();
    // server_ is only borrowed and must not be used once servers_ is reset.
    server_ = &servers_->Make<DccExServer>(station_, *writer_, settings);
    // Start runs on the servers' thread through Call and returns an empty text on success.
    ASSERT_EQ(servers_->Call([&] { return server_->Start(); }), "");
    port_ = servers_->Call([&] { return server_->Port(); });
  }

  test::FakeStationControl station_;
  std::FILE* log_ = nullptr;
  std::unique_ptr<programming::test::FakeTrack> track_;
  std::unique_ptr<programming::ProgrammingThread> thread_;  // outlives the server
  std::unique_ptr<throttle::WriterThread> writer_;
  std::unique_ptr<ServerThread> servers_;
  DccExServer* server_ = nullptr;
  quint16 port_ = 0;
};

struct Exchange {
  const char* command;
  const char* reply;
};

// The fake decoder's CVs: CV1 3, CV7 42, CV8 13, CV17 0xC0, CV18 3, CV29 6.
TEST_F(DccExProgrammingTest, EveryFormThroughTheProgrammingTrack) {
  // The exchanges build on each other: "<W 1000>" switches the decoder to its long address, and
  // "<W 5>" must switch it back for the following "<R>" to give 5.
  Serve(true);
  const Exchange exchanges[] = {
      {"<R>", "<r 3>"},
      {"<R 8>", "<r 8 13>"},
      {"<R 7 11 22>", "<r 11|22|7 42>"},
      {"<W 3 77>", "<r 3 77>"},
      {"<W 4 200 5 6>", "<r 5|6|4 200>"},
      {"<B 29 0 1>", "<r 29 0 1>"},
      {"<B 29 0 0 7 8>", "<r 7|8|29 0 0>"},
      {"<V 1 3>", "<v 1 3>"},
      {"<V 1 9>", "<v 1 3>"},
      {"<V 29 1 1>", "<v 29 1 1>"},
      {"<V 29 0 1>", "<v 29 0 0>"},
      {"<W 1000>", "<w 1000>"},
      {"<R>", "<r 1000>"},
      {"<W 5>", "<w 5>"},
      {"<R>", "<r 5>"},
      {"<1 PROG>", "<p1 PROG>"},
      {"<R 8>", "<r 8 13>"},
      {"<0 PROG>", "<p0 PROG>"},
      {"<R x>", "<X>"},
  };
  Client client(port_);
  ASSERT_TRUE(client.Connect());
  std::size_t seen = 0;
  for (const Exchange& e : exchanges) {
    SCOPED_TRACE(e.command);
    client.Send(e.command);
    // The next command waits for this reply, so replies cannot be matched to the wrong command and
    // the queue never fills.
    ASSERT_TRUE(test::PumpUntil([&] { return client.Lines().size() > seen; })) << client.Received();
    EXPECT_EQ(client.Lines()[seen], e.reply);
    seen = client.Lines().size();
  }
  EXPECT_EQ(track_->cvs()[3], 77);
  EXPECT_EQ(track_->cvs()[4], 200);
  EXPECT_EQ(track_->cvs()[1], 5);
  // Bit 5 of CV29 selects the long address; the last address written, 5, is short.
  EXPECT_EQ(track_->cvs()[29] & 0x20, 0);
  // front() is evaluated only when the check fails, and then the list is not empty.
  EXPECT_TRUE(track_->contractFaults().empty()) << track_->contractFaults().front();
  EXPECT_EQ(station_.Stops(), 0) << "<0 PROG> taken for <0>";
  EXPECT_EQ(station_.Resets(), 0) << "<1 PROG> taken for <1>";
}

// Track and thread exist here, but no decoder answers, so each -1 comes from an operation that was
// tried. Compare the next test, where there is nothing to try it on.
TEST_F(DccExProgrammingTest, FailuresAnswerMinusOne) {
  programming::test::DecoderScript absent;
  absent.present = false;
  Serve(true, absent);
  const Exchange exchanges[] = {
      {"<R>", "<r -1>"},
      {"<R 8>", "<r 8 -1>"},
      {"<R 8 1 2>", "<r 1|2|8 -1>"},
      {"<W 3 77>", "<r 3 -1>"},
      {"<B 29 0 1>", "<r 29 0 -1>"},
      {"<V 1 3>", "<v 1 -1>"},
      {"<W 1000>", "<w -1>"},
  };
  Client client(port_);
  ASSERT_TRUE(client.Connect());
  std::size_t seen = 0;
  for (const Exchange& e : exchanges) {
    SCOPED_TRACE(e.command);
    client.Send(e.command);
    ASSERT_TRUE(test::PumpUntil([&] { return client.Lines().size() > seen; })) << client.Received();
    EXPECT_EQ(client.Lines()[seen], e.reply);
    seen = client.Lines().size();
  }
}

TEST_F(DccExProgrammingTest, WithoutAProgrammingTrackTheFailedFormsAtOnceAndTheMainPowerStillServed) {
  Serve(false);
  // "<1 PROG>" must answer p0 here, since no power was switched on.
  const Exchange exchanges[] = {
      {"<R>", "<r -1>"},
      {"<R 8>", "<r 8 -1>"},
      {"<W 3 77 4 5>", "<r 4|5|3 -1>"},
      {"<1 PROG>", "<p0 PROG>"},
      {"<0 PROG>", "<p0 PROG>"},
  };
  Client client(port_);
  ASSERT_TRUE(client.Connect());
  std::size_t seen = 0;
  for (const Exchange& e : exchanges) {
    SCOPED_TRACE(e.command);
    client.Send(e.command);
    ASSERT_TRUE(test::PumpUntil([&] { return client.Lines().size() > seen; })) << client.Received();
    EXPECT_EQ(client.Lines()[seen], e.reply);
    seen = client.Lines().size();
  }
  // Checked before "<0>" is sent, so that the stop counted below can only come from that frame.
  EXPECT_EQ(station_.Stops(), 0);
  client.Send("<0>");
  ASSERT_TRUE(test::PumpUntil([&] { return station_.Stops() == 1; }));
}

TEST_F(DccExProgrammingTest, RequestsBeyondTheQueueAreRefusedAtOnce) {
  programming::test::DecoderScript paced;
  paced.paced = true;  // each operation takes its line time
  Serve(true, paced);
  Client client(port_);
  ASSERT_TRUE(client.Connect());
  // One running, four waiting, the sixth and seventh refused.
  client.Send("<R 1>");
  // Power on the track shows that the first request has left the queue and is running. Without
  // this wait it might still take up a place there, and the number refused would vary.
  ASSERT_TRUE(test::PumpUntil([&] { return track_->powered(); }));
  // Four of these six fill the queue and two are refused, so 1 + 4 = 5 requests give a value.
  client.Send("<R 1><R 1><R 1><R 1><R 1><R 1>");
  ASSERT_TRUE(test::PumpUntil([&] { return client.Lines().size() >= 7; })) << client.Received();
  EXPECT_EQ(client.Count("<r 1 3>"), 5u) << client.Received();
  EXPECT_EQ(client.Count("<r 1 -1>"), 2u) << client.Received();
  // The refusals come first: at once, before the operations end.
  EXPECT_EQ(client.Lines()[0], "<r 1 -1>");
  EXPECT_EQ(client.Lines()[1], "<r 1 -1>");
}

}  // namespace
}  // namespace dcc::dccex
