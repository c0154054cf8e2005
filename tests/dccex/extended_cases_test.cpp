// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol with --extended: a table of cases, each fed through the frame reader and
// the command handler, its jobs handed to a writer thread (HandToWriter) on a scratch
// directory and carried out before the next frame; the replies to the sender, those to
// every client, and every file afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dccex/command_handler.h"
#include "dccex/frame_reader.h"
#include "dccex/loco_report.h"
#include "dccex/speed_mapping.h"
#include "dccex/writer_jobs.h"
#include "command_files/loco_status.h"
#include "command_files/text_lines.h"
#include "tests/support/event_pump.h"
#include "tests/support/work_dir.h"
#include "throttle/command_writer.h"
#include "throttle/writer_thread.h"

namespace dcc::dccex {
namespace {

using Files = std::map<std::string, std::string>;

// F0 .. F28 as file lines: those named on ("F0,F13,"), the others off.
std::string FunctionLines(const std::string& on) {
  std::string text;
  for (int f = 0; f <= 28; ++f) {
    const std::string name = std::string("F").append(std::to_string(f)).append(",");
    text += on.find(name) != std::string::npos ? "1\r\n" : "0\r\n";
  }
  return text;
}

// Before every case: extended 3 (short, 128 steps, step 63 forward, F0 on: reported
// <l 3 0 192 1>), extended 5 (long, 28 steps, stopped), and 7 of the speed and function
// files (value 5 forward, FL and F2: <l 7 0 165 5>).
const Files& Seed() {
  static const Files files = {
      {"Dcc3.txt", "+64\r\n128\r\nkurz\r\n" + FunctionLines("F0,")},
      {"Dcc5.txt", "+0\r\n28\r\nlang\r\n" + FunctionLines("")},
      {"Lok7S.txt", "+05\r\n"},
      {"Lok7F.txt", "1\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"},
  };
  return files;
}

// The state the station would send for a locomotive of the speed and function files.
throttle::LocoState StateOnLine(int number) {
  const TextLines speed = SplitLines(test::ReadFile(SpeedFileName(number)));
  return LineStateOfStatus(number, MakeStatusLine(number, speed.empty() ? ByteString() : speed[0],
                                                  SplitLines(test::ReadFile(FunctionFileName(number)))));
}

std::string Dcc3(const std::string& speed, const std::string& on) {
  return speed + "\r\n128\r\nkurz\r\n" + FunctionLines(on);
}

struct Case {
  std::string name;
  std::string frames;
  std::vector<std::string> replies;     // to the sender, in order
  std::vector<std::string> broadcasts;  // to every client, in order
  Files changed{};                      // files that differ from the seed afterwards (the mailbox too)
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"slots", "<#>", {"<# 198>"}, {}},

      // Numbers.
      {"cab 10239 is created long with 128 steps", "<t 10239 0 1>", {}, {"<l 10239 0 128 0>"},
       {{"Dcc10239.txt", "+0\r\n128\r\nlang\r\n" + FunctionLines("")}, {"aktuell.txt", "Dcc 10239\r\nDcc 10239\r\n"}}},
      {"cab 100 is extended", "<F 100 1 1>", {}, {"<l 100 0 128 2>"},
       {{"Dcc100.txt", "+0\r\n128\r\nkurz\r\n" + FunctionLines("F1,")}, {"aktuell.txt", "Dcc 100\r\nDcc 100\r\n"}}},
      {"cab 10240 and 0", "<t 10240 0 1><t 0 0 1><F 10240 1 1><t 10240><w 0 1 1>",
       {"<X>", "<X>", "<X>", "<X>", "<X>"}, {}},

      // Speeds: 128 steps as they are, 28 mapped.
      {"128 steps: speed 63 is code 64", "<t 3 63 0>", {}, {"<l 3 0 64 1>"},
       {{"Dcc3.txt", Dcc3("-64", "F0,")}, {"aktuell.txt", "Dcc 3\r\nDcc 3\r\n"}}},
      {"128 steps: emergency stop", "<t 3 -1 1>", {}, {"<l 3 0 129 1>"},
       {{"Dcc3.txt", Dcc3("+1", "F0,")}, {"aktuell.txt", "Dcc 3\r\nDcc 3\r\n"}}},
      {"register form", "<t 1 3 126 1>", {"<T 1 126 1>"}, {"<l 3 0 255 1>"},
       {{"Dcc3.txt", Dcc3("+127", "F0,")}, {"aktuell.txt", "Dcc 3\r\nDcc 3\r\n"}}},
      // ceil(64 x 28 / 126) = 15 (code 16), back round(15 x 126 / 28) = 67 (67.5, halves
      // down); 67 sent again is step 15 again.
      {"28 steps: round trip", "<t 5 64 1><t 5 67 1>", {}, {"<l 5 0 196 0>", "<l 5 0 196 0>"},
       {{"Dcc5.txt", "+16\r\n28\r\nlang\r\n" + FunctionLines("")}, {"aktuell.txt", "Dcc 5\r\nDcc 5\r\n"}}},
      {"28 steps: speed 1 and 126", "<t 5 1 1><t 5 126 1>", {}, {"<l 5 0 133 0>", "<l 5 0 255 0>"},
       {{"Dcc5.txt", "+29\r\n28\r\nlang\r\n" + FunctionLines("")}, {"aktuell.txt", "Dcc 5\r\nDcc 5\r\n"}}},
      {"report", "<t 3>", {"<l 3 0 192 1>"}, {}},

      // Functions to F28.
      {"F13 on", "<F 3 13 1>", {}, {"<l 3 0 192 8193>"},
       {{"Dcc3.txt", Dcc3("+64", "F0,F13,")}, {"aktuell.txt", "Dcc 3\r\nDcc 3\r\n"}}},
      {"F28 on: the report carries it", "<F 3 28 1>", {}, {"<l 3 0 192 268435457>"},
       {{"Dcc3.txt", Dcc3("+64", "F0,F28,")}, {"aktuell.txt", "Dcc 3\r\nDcc 3\r\n"}}},
      {"F29 and F68: unchanged report", "<F 3 29 1><F 3 68 0>", {"<l 3 0 192 1>", "<l 3 0 192 1>"}, {}},
      {"F69", "<F 3 69 1>", {"<X>"}, {}},
      {"group F9-F12: 165 sets F9 and F11", "<f 3 165>", {}, {"<l 3 0 192 2561>"},
       {{"Dcc3.txt", Dcc3("+64", "F0,F9,F11,")}, {"aktuell.txt", "Dcc 3\r\nDcc 3\r\n"}}},
      {"group F13-F20: 222 5 sets F13 and F15", "<f 3 222 5>", {}, {"<l 3 0 192 40961>"},
       {{"Dcc3.txt", Dcc3("+64", "F0,F13,F15,")}, {"aktuell.txt", "Dcc 3\r\nDcc 3\r\n"}}},
      {"group F21-F28: 223 129 sets F21 and F28", "<f 3 223 129>", {}, {"<l 3 0 192 270532609>"},
       {{"Dcc3.txt", Dcc3("+64", "F0,F21,F28,")}, {"aktuell.txt", "Dcc 3\r\nDcc 3\r\n"}}},
      {"group one 128 clears F0", "<f 3 128>", {}, {"<l 3 0 192 0>"},
       {{"Dcc3.txt", Dcc3("+64", "")}, {"aktuell.txt", "Dcc 3\r\nDcc 3\r\n"}}},
      {"group F13-F20 without its byte", "<f 3 222><f 3 222 256>", {"<X>", "<X>"}, {}},

      // A locomotive of the speed and function files stays one, with its ranges.
      {"7 keeps 14 steps", "<t 7 10 1>", {}, {},
       {{"Lok7S.txt", "+03\r\n"}, {"aktuell.txt", "Lok07\r\nLok07\r\n"}}},
      {"7: F13 and F9-F12 answered unchanged", "<F 7 13 1><f 7 222 5><f 7 160>",
       {"<l 7 0 165 5>", "<l 7 0 165 5>", "<l 7 0 165 5>"}, {}},

      // Turnouts: user address (ADDRESS - 1) x 4 + SUBADDRESS + 1, or linear.
      {"turnout 1 thrown", "<a 1 0 1>", {}, {}, {{"aktuell.txt", "Weiche 1 1\r\n\r\n"}}},
      {"turnouts in order", "<a 1 3 0><a 510 3 1><a 12 1><a 2040 0>", {}, {},
       {{"aktuell.txt", "Weiche 4 0\r\n\r\nWeiche 2040 1\r\nWeiche 12 1\r\nWeiche 2040 0\r\n"}}},
      {"turnout out of range", "<a 511 0 1><a 0 0 1><a 1 4 1><a 1 0 2><a 2041 1><a 0 1><a 5><a 1 0 1 1>",
       {"<X>", "<X>", "<X>", "<X>", "<X>", "<X>", "<X>", "<X>"}, {}},

      // Configuration writes on the main.
      {"CV 3 = 10 to 3", "<w 3 3 10>", {}, {}, {{"aktuell.txt", "CV 3 3 10\r\n\r\n"}}},
      {"CV to long 5 and to 7", "<w 5 1024 255><w 7 29 6>", {}, {},
       {{"aktuell.txt", "CV 5 1024 255\r\n\r\nCV 7 29 6\r\n"}}},
      {"CV out of range", "<w 3 0 1><w 3 1025 1><w 3 1 256><w 3 1 -1><w 3 1>", {"<X>", "<X>", "<X>", "<X>", "<X>"}, {}},
      {"CV 1008 = 247 to short 3 cannot be framed", "<w 3 1008 247>", {"<X>"}, {}},
      {"CV to a locomotive without files: no address known", "<w 55 3 10>", {"<X>"}, {}},
  };
  return cases;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Files FilesInDir() {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    files[name] = test::ReadFile(name);
  }
  return files;
}

class ExtendedCasesTest : public test::WorkDirTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ExtendedCasesTest, RepliesBroadcastsAndFiles) {
  const Case& c = GetParam();
  for (const auto& [name, text] : Seed()) test::WriteFile(name, text);

  throttle::CommandWriter writer(Dir(), throttle::WriterOptions{.extended = true});
  StationView station;
  station.running = true;
  station.loco = StateOnLine;
  station.extended = true;
  station.kind = [&](int number) { return writer.KindOf(number); };
  constexpr ClientId kSender = 7;

  std::mutex mutex;  // the answers come on the writer's thread
  std::vector<std::string> replies;
  std::vector<std::string> broadcasts;
  std::vector<std::string> failures;
  const WriterAnswers answers{.reply = [&](WriterReply r) {
                                std::lock_guard lock(mutex);
                                if (!r.client) {
                                  broadcasts.push_back(r.text);
                                } else {
                                  EXPECT_EQ(*r.client, kSender);
                                  replies.push_back(r.text);
                                }
                              },
                              .failed = [&](const std::string& message) {
                                std::lock_guard lock(mutex);
                                failures.push_back(message);
                              },
                              .refused = [&](const std::string& message) {
                                std::lock_guard lock(mutex);
                                failures.push_back(message);
                              }};
  throttle::WriterThread thread(Dir(), throttle::WriterOptions{.extended = true});
  FrameReader reader;
  std::vector<Frame> frames;
  reader.Feed(c.frames, frames);
  for (const Frame& frame : frames) {
    const Response response = HandleFrame(frame, station);
    {
      std::lock_guard lock(mutex);
      replies.insert(replies.end(), response.replies.begin(), response.replies.end());
    }
    HandToWriter(thread, response, kSender, answers);
    ASSERT_TRUE(test::WaitWithoutEvents([&] { return thread.Busy() == 0; }));
  }
  std::lock_guard lock(mutex);
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(replies, c.replies);
  EXPECT_EQ(broadcasts, c.broadcasts);

  Files expected = Seed();
  for (const auto& [name, text] : c.changed) expected[name] = text;
  EXPECT_EQ(FilesInDir(), expected);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char ch : info.param.name) name += (std::isalnum(static_cast<unsigned char>(ch)) != 0) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Extended, ExtendedCasesTest, ::testing::ValuesIn(Cases()), CaseName);

// Orders beyond one connection's share of the writer's queue are "<X>" at once, the
// reason logged, nothing written for them; another connection is still served; and a
// mailbox the station refuses makes every command "<X>", with the file, the line and
// the reason logged.
class OrderBoundTest : public test::WorkDirTest {
 protected:
  struct Heard {
    std::mutex mutex;
    std::map<ClientId, std::vector<std::string>> replies;
    std::vector<std::string> refused;
    std::vector<std::string> failed;
  };
  WriterAnswers AnswersTo(Heard& heard) {
    return WriterAnswers{.reply = [&heard](WriterReply r) {
                           std::lock_guard lock(heard.mutex);
                           heard.replies[r.client.value_or(0)].push_back(r.text);
                         },
                         .failed = [&heard](const std::string& m) {
                           std::lock_guard lock(heard.mutex);
                           heard.failed.push_back(m);
                         },
                         .refused = [&heard](const std::string& m) {
                           std::lock_guard lock(heard.mutex);
                           heard.refused.push_back(m);
                         }};
  }
  void Send(throttle::WriterThread& thread, const std::string& text, ClientId client, const WriterAnswers& answers) {
    StationView station;
    station.running = true;
    station.loco = StateOnLine;
    station.extended = true;
    throttle::CommandWriter kinds(Dir(), throttle::WriterOptions{.extended = true});
    station.kind = [&](int number) { return kinds.KindOf(number); };
    FrameReader reader;
    std::vector<Frame> frames;
    reader.Feed(text, frames);
    for (const Frame& frame : frames) HandToWriter(thread, HandleFrame(frame, station), client, answers);
  }
};

TEST_F(OrderBoundTest, OrdersBeyondAConnectionsShareAreRefusedAtOnce) {
  for (const auto& [name, text] : Seed()) test::WriteFile(name, text);
  throttle::WriterThread thread(Dir(), throttle::WriterOptions{.extended = true});
  Heard heard;
  const WriterAnswers answers = AnswersTo(heard);
  std::mutex hold;
  std::unique_lock held(hold);
  thread.Post([&hold](throttle::CommandWriter&) { std::lock_guard wait(hold); });  // the writer waits for the test
  std::string flood;
  for (std::size_t i = 1; i <= throttle::WriterThread::kOrdersPerClient + 1; ++i)
    flood += "<a " + std::to_string(i) + " 1>";
  Send(thread, flood, 1, answers);
  Send(thread, "<a 500 0>", 2, answers);
  {
    std::lock_guard lock(heard.mutex);
    EXPECT_EQ(heard.replies[1], std::vector<std::string>{"<X>"}) << "the one beyond, at once";
    EXPECT_EQ(heard.refused, std::vector<std::string>{throttle::WriterThread::kOrdersRefusal});
    EXPECT_TRUE(heard.replies[2].empty());
  }
  held.unlock();
  ASSERT_TRUE(test::WaitWithoutEvents([&] { return thread.Busy() == 0; }));
  const std::string mailbox = test::ReadFile("aktuell.txt");
  EXPECT_NE(mailbox.find("Weiche 16 1\r\n"), std::string::npos) << mailbox;
  EXPECT_EQ(mailbox.find("Weiche 17 1"), std::string::npos) << mailbox;
  EXPECT_NE(mailbox.find("Weiche 500 0\r\n"), std::string::npos) << mailbox;
  std::lock_guard lock(heard.mutex);
  EXPECT_TRUE(heard.failed.empty());
}

TEST_F(OrderBoundTest, ABlockedMailboxIsRefusedToEveryCommandWithItsReasonLogged) {
  for (const auto& [name, text] : Seed()) test::WriteFile(name, text);
  const std::string poisoned = "Lok7x\r\nLok07\r\n";
  test::WriteFile("aktuell.txt", poisoned);
  throttle::WriterThread thread(Dir(), throttle::WriterOptions{.extended = true});
  Heard heard;
  const WriterAnswers answers = AnswersTo(heard);
  Send(thread, "<t 1 7 20 1><t 1 3 20 1><a 12 1>", 4, answers);
  ASSERT_TRUE(test::WaitWithoutEvents([&] { return thread.Busy() == 0; }));
  EXPECT_EQ(test::ReadFile("aktuell.txt"), poisoned) << "nothing merged into it";
  std::lock_guard lock(heard.mutex);
  EXPECT_EQ(heard.replies[4], (std::vector<std::string>{"<X>", "<X>", "<X>"}));
  ASSERT_EQ(heard.refused.size(), 3u);
  for (const std::string& why : heard.refused) {
    EXPECT_NE(why.find("aktuell.txt"), std::string::npos) << why;
    EXPECT_NE(why.find("Lok7x"), std::string::npos) << why;
    EXPECT_NE(why.find("'7x' ist kein gültiger Integerwert"), std::string::npos) << why;
  }
  EXPECT_TRUE(heard.failed.empty());
}

// Every speed step of every mode, reported and sent back, is the same step: a client that
// sends back what it was told moves nothing.
TEST(ExtendedSpeedMappingTest, ASpeedReportedAndSentBackKeepsItsStep) {
  for (const int steps : {14, 28, 126}) {
    for (int code = 0; code <= steps + 1; ++code) {
      const int speed_byte = SpeedByteOfCode(code, steps, true);
      const int speed = speed_byte - 128 == 1 ? kEmergencyStopSpeed : std::max(0, speed_byte - 128 - 1);
      EXPECT_EQ(SpeedCodeOfProtocolSpeed(speed, steps), code) << steps << " steps, code " << code;
    }
    // And every protocol speed moves a locomotive that is given one.
    for (int speed = 1; speed <= kHighestSpeed; ++speed) EXPECT_GE(SpeedCodeOfProtocolSpeed(speed, steps), 2);
  }
}

}  // namespace
}  // namespace dcc::dccex
