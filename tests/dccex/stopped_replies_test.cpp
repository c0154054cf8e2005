// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol as a throttle uses it whether or not track power is on: each case's
// frames go through the handler and the writer's jobs on a real writer thread in a
// scratch directory, with the signal running or stopped, and the replies to the sender
// and to every client are compared. While the signal is stopped the station polls
// nothing, so the answers must come from the files; the stored status the station last
// sent is deliberately stale here, so that an answer taken from it shows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dccex/command_handler.h"
#include "dccex/frame_reader.h"
#include "dccex/writer_jobs.h"
#include "tests/support/event_pump.h"
#include "tests/support/work_dir.h"
#include "throttle/writer_thread.h"

namespace dcc::dccex {
namespace {

constexpr ClientId kSender = 1;
constexpr ClientId kEveryone = 0;  // a reply for every client

// Locomotive 3 in the files: speed value 5 forward, FL and F2 on (<l 3 0 165 5>).
void SeedFiles() {
  test::WriteFile("Lok3S.txt", "+05\r\n");
  test::WriteFile("Lok3F.txt", "1\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
}

// What the station sent last: locomotive 3 standing, every function off, reverse.
throttle::LocoState StaleOnLine(int number) { return throttle::LocoState{.number = number}; }

struct Heard {
  std::mutex mutex;
  std::map<ClientId, std::vector<std::string>> replies;  // kEveryone: broadcasts
  std::vector<std::string> problems;                     // failed or refused
};

class ProtocolWhileStoppedTest : public test::WorkDirTest {
 protected:
  struct Outcome {
    std::vector<std::string> sender;
    std::vector<std::string> everyone;
    int stop_alls = 0;
    std::vector<PowerRequest> power;
  };

  Outcome Run(std::string_view frames_text, bool running, bool extended = false) {
    throttle::WriterThread thread(Dir(), throttle::WriterOptions{.extended = extended});
    for (const auto& [number, thrown] : turnouts_) {
      EXPECT_EQ(thread.PushOrder(9, extended::TurnoutOrder{number, thrown ? 1 : 0}), "");
    }
    EXPECT_TRUE(test::WaitWithoutEvents([&] { return thread.Busy() == 0; }));

    throttle::CommandWriter kinds(Dir(), throttle::WriterOptions{.extended = extended});
    StationView station;
    station.running = running;
    station.loco = on_line_;
    station.version = "9.9.9";
    station.extended = extended;
    station.kind = [&](int number) { return kinds.KindOf(number); };
    station.turnouts = [&] { return thread.OrderedTurnouts(); };

    Heard heard;
    const WriterAnswers answers{.reply = [&heard](WriterReply r) {
                                  std::lock_guard lock(heard.mutex);
                                  heard.replies[r.client.value_or(kEveryone)].push_back(r.text);
                                },
                                .failed = [&heard](const std::string& m) {
                                  std::lock_guard lock(heard.mutex);
                                  heard.problems.push_back(m);
                                },
                                .refused = [&heard](const std::string& m) {
                                  std::lock_guard lock(heard.mutex);
                                  heard.problems.push_back(m);
                                }};
    Outcome outcome;
    FrameReader reader;
    std::vector<Frame> frames;
    reader.Feed(frames_text, frames);
    for (const Frame& frame : frames) {
      const Response response = HandleFrame(frame, station);
      {
        std::lock_guard lock(heard.mutex);
        for (const std::string& reply : response.replies) heard.replies[kSender].push_back(reply);
      }
      HandToWriter(thread, response, kSender, answers);
      if (response.stop_all) ++outcome.stop_alls;
      if (response.power != PowerRequest::None) outcome.power.push_back(response.power);
      // One frame's answers before the next frame's, as a client reads them.
      EXPECT_TRUE(test::WaitWithoutEvents([&] { return thread.Busy() == 0; }));
    }
    std::lock_guard lock(heard.mutex);
    EXPECT_TRUE(heard.problems.empty()) << heard.problems.front();
    outcome.sender = heard.replies[kSender];
    outcome.everyone = heard.replies[kEveryone];
    return outcome;
  }

  std::map<int, bool> turnouts_;  // ordered before the case: number -> thrown
  std::function<throttle::LocoState(int)> on_line_ = StaleOnLine;  // the station's stored status
};

struct Case {
  const char* name;
  bool running;
  const char* frames;
  std::vector<std::string> sender;    // to the sender, in order
  std::vector<std::string> everyone;  // to every client
  std::string speed_file = "+05\r\n";  // Lok3S.txt afterwards
  int stop_alls = 0;
};

const std::string kFromFiles = "<l 3 0 165 5>";
const std::string kMeter = "<c \"CurrentMAIN\" 0 C \"Milli\" \"0\" 0 \"1\" 0>";

TEST_F(ProtocolWhileStoppedTest, RepliesWithPowerOffAndOn) {
  // clang-format off
  const Case cases[] = {
    // Power off: every command is answered from the files it wrote, to every client.
    {"speed, stopped",               false, "<t 3 64 1>",   {},                       {"<l 3 0 201 5>"}, "+09\r\n"},
    {"speed, register form, stopped", false, "<t 1 3 64 0>", {"<T 1 64 0>"},           {"<l 3 0 73 5>"},  "-09\r\n"},
    {"emergency speed, stopped",     false, "<t 3 -1 1>",   {},                       {"<l 3 0 129 5>"}, "+01\r\n"},
    {"function on, stopped",         false, "<F 3 1 1>",    {},                       {"<l 3 0 165 7>"}},
    {"function group, stopped",      false, "<f 3 144>",    {},                       {"<l 3 0 165 1>"}},
    {"report, stopped",              false, "<t 3>",        {kFromFiles},             {}},
    {"F9: unchanged report, stopped", false, "<F 3 9 1>",   {kFromFiles},             {}},
    {"never on the line, stopped",   false, "<t 7>",        {"<l 7 0 128 0>"},        {}},
    {"status, stopped",              false, "<s>",          {"<p0>", "<iDCC-EX V-5.0.0 / dccstation / SERIAL G-9.9.9>"}, {}},
    // Power on: the station's poll announces a change; a report is what it sent.
    {"speed, running",               true,  "<t 3 64 1>",   {},                       {},                "+09\r\n"},
    {"report, running",              true,  "<t 3>",        {"<l 3 0 128 0>"},        {}},
    // The current meter, forgetting a cab, the lists: alike either way.
    {"meter, stopped",               false, "<c>",          {kMeter},                 {}},
    {"meter, running",               true,  "<c>",          {kMeter},                 {}},
    {"meter with a parameter",       true,  "<c 1>",        {"<X>"},                  {}},
    {"forget a cab, stopped",        false, "<- 3>",        {},                       {}},
    {"forget every cab, running",    true,  "<->",          {},                       {}},
    {"forget cab 0",                 true,  "<- 0>",        {"<X>"},                  {}},
    {"forget two cabs",              true,  "<- 3 4>",      {"<X>"},                  {}},
    {"forget a word",                true,  "<- x>",        {"<X>"},                  {}},
    {"lists, stopped",               false, "<JT><JA><JR>", {"<jT>", "<jA>", "<jR>"}, {}},
    {"turnout without --extended",   true,  "<JT 5>",       {"<jT 5 X>"},             {}},
    {"routes: no id asked",          true,  "<JA 1>",       {"<X>"},                  {}},
    // Stop all trains: no reply, track power left alone.
    {"stop all, running",            true,  "<!>",          {},                       {},                "+05\r\n", 1},
    {"stop all, stopped",            false, "<!>",          {},                       {},                "+05\r\n", 1},
    {"stop all with a parameter",    true,  "<! 1>",        {"<X>"},                  {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeedFiles();
    const Outcome outcome = Run(c.frames, c.running);
    EXPECT_EQ(outcome.sender, c.sender);
    EXPECT_EQ(outcome.everyone, c.everyone);
    EXPECT_EQ(outcome.stop_alls, c.stop_alls);
    EXPECT_TRUE(outcome.power.empty()) << "track power asked";
    EXPECT_EQ(test::ReadFile("Lok3S.txt"), c.speed_file);
  }
}

// With the signal running, a command that leaves the line as it is gets no announcement
// from the station: its sender is answered with the unchanged report; one that changes
// the line is left to the station's announcement.
TEST_F(ProtocolWhileStoppedTest, ACommandThatChangesNothingOnTheLineIsAnswered) {
  SeedFiles();
  throttle::CommandWriter files(Dir());
  on_line_ = [&](int number) { return files.ReadState(number); };  // the line as the files say
  const struct {
    const char* frames;
    std::vector<std::string> sender;
  } cases[] = {
      {"<t 3 36 1>", {kFromFiles}},      // speed 36 is value 5 again
      {"<F 3 0 1>", {kFromFiles}},       // FL is on already
      {"<f 3 146>", {kFromFiles}},       // FL and F2, as they are
      {"<t 1 3 36 1>", {"<T 1 36 1>", kFromFiles}},
      {"<t 3 64 1>", {}},                // a new speed: the station announces it
      {"<F 3 1 1>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    SeedFiles();
    const Outcome outcome = Run(c.frames, true);
    EXPECT_EQ(outcome.sender, c.sender);
    EXPECT_TRUE(outcome.everyone.empty());
  }
}

// Track power is <0> and <1> alone; <!> never asks for it.
TEST_F(ProtocolWhileStoppedTest, TrackPowerIsZeroAndOne) {
  SeedFiles();
  const Outcome outcome = Run("<0><1><0 MAIN><1 MAIN><!>", true);
  EXPECT_EQ(outcome.power, (std::vector<PowerRequest>{PowerRequest::Stop, PowerRequest::Start, PowerRequest::Stop,
                                                       PowerRequest::Start}));
  EXPECT_EQ(outcome.stop_alls, 1);
}

// Under --extended the turnouts ordered so far, through any front end's orders on the
// shared writer, are listed and each answered with its last ordered state.
TEST_F(ProtocolWhileStoppedTest, TurnoutListIsWhatWasOrdered) {
  SeedFiles();
  EXPECT_EQ(Run("<JT><JT 5>", false, true).sender, (std::vector<std::string>{"<jT>", "<jT 5 X>"}))
      << "nothing ordered yet";
  turnouts_ = {{12, false}, {5, true}};
  const struct {
    const char* asked;
    std::vector<std::string> replies;
  } cases[] = {
      {"<JT>", {"<jT 5 12>"}},
      {"<JT 5>", {"<jT 5 T \"Turnout 5\">"}},
      {"<JT 12>", {"<jT 12 C \"Turnout 12\">"}},
      {"<JT 7>", {"<jT 7 X>"}},
      {"<JT 0>", {"<X>"}},
      {"<JT 2041>", {"<X>"}},
      {"<JT 5 1>", {"<X>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.asked, false, true).sender, c.replies) << c.asked;
  // The latest order of a turnout is its state; without --extended no turnout is known.
  turnouts_ = {{5, true}};
  EXPECT_EQ(Run("<a 5 0><JT 5>", true, true).sender, (std::vector<std::string>{"<jT 5 C \"Turnout 5\">"}));
  EXPECT_EQ(Run("<JT><JT 5>", true, false).sender, (std::vector<std::string>{"<jT>", "<jT 5 X>"}));
}

// A name or label that holds what would end the quoted text or the frame (the roster
// refuses them, but a roster made otherwise could hold them) stays inside its quotes.
TEST(RosterQuoting, NothingEndsTheQuotesOrTheFrame) {
  auto roster = std::make_shared<roster::Roster>();
  roster->entries.push_back(roster::Entry{
      .number = 9, .name = "Big \"Boy\" <4014>\n", .labels = {{"Bell\"", false}, {"Horn>", true}}, .line = 1});
  StationView station;
  station.roster = roster;
  FrameReader reader;
  std::vector<Frame> frames;
  reader.Feed("<JR 9>", frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(HandleFrame(frames[0], station).replies,
            std::vector<std::string>{"<jR 9 \"Big 'Boy' (4014) \" \"Bell'/*Horn)\">"});
}

}  // namespace
}  // namespace dcc::dccex
