// SPDX-License-Identifier: GPL-3.0-or-later
// StopAllTrains with a station that counts what it is asked and the real command
// writer: the line is asked before any file is touched, every locomotive's speed file
// (and with --extended its DccN.txt) holds the emergency stop afterwards with its
// direction kept, the mailbox names the locomotives whose file changed, merged with what
// another program left there, and the line's hold is handed back whether the files could
// be named or not.
#include "stop_all/stop_all_trains.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tests/support/fake_station_control.h"
#include "tests/throttle/throttle_test_support.h"
#include "throttle/writer_thread.h"

namespace dcc {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // only keeps a broken test from hanging
const std::string kFunctions = "1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";

// A DccN.txt as the writer writes it: the first three lines, then F0 to F28.
std::string Written(const std::string& head, bool f0) {
  std::string text = head + (f0 ? "1\r\n" : "0\r\n");
  for (int f = 1; f <= 28; ++f) text += "0\r\n";
  return text;
}
const std::string kDcc300After = Written("+1\r\n128\r\nlang\r\n", true);
const std::string kDcc20After = Written("-1\r\n28\r\nkurz\r\n", false);

struct FileCase {
  const char* name;
  const char* before;  // nullptr: no such file
  const char* after;
};

class StopAllTrainsTest : public throttle::test::ScratchDirTest {
 protected:
  void WriteCases(const std::vector<FileCase>& cases) {
    for (const FileCase& c : cases)
      if (c.before != nullptr) Write(c.name, c.before);
  }
  void ExpectCases(const std::vector<FileCase>& cases) {
    for (const FileCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Read(c.name), c.after);
    }
  }
  // StopAllTrains with the writer held until the line's request has been checked.
  std::string StopAll(throttle::WriterThread& writer, const std::vector<FileCase>& untouchedMeanwhile) {
    std::promise<void> free;
    std::shared_future<void> freed = free.get_future().share();
    writer.Post([freed](throttle::CommandWriter&) { freed.wait(); });
    std::promise<std::string> done;
    StopAllTrains(station_, writer, [&done](const std::string& failure) { done.set_value(failure); });
    EXPECT_EQ(station_.StopAlls(), 1) << "the line is asked at once";
    EXPECT_EQ(station_.HoldReleases(), 0) << "held until the files hold the stop";
    for (const FileCase& c : untouchedMeanwhile) {
      if (c.before != nullptr) {
        EXPECT_EQ(Read(c.name), c.before) << c.name << ": the files come after the line";
      }
    }
    free.set_value();
    std::future<std::string> failure = done.get_future();
    EXPECT_EQ(failure.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(station_.HoldReleases(), 1);
    return failure.get();
  }

  test::FakeStationControl station_;
};

TEST_F(StopAllTrainsTest, EveryLocomotiveFileHoldsTheEmergencyStopAndIsNamed) {
  const std::vector<FileCase> files = {
      {"Lok7S.txt", "+11\r\n", "+01\r\n"},           // moving forward
      {"Lok8S.txt", "-05\r\nmore\r\n", "-01\r\n"},   // moving in reverse
      {"Lok9S.txt", "+01\r\n", "+01\r\n"},           // stopped at once already: left alone
      {"Lok9F.txt", kFunctions.c_str(), kFunctions.c_str()},
      {"Lok10F.txt", kFunctions.c_str(), kFunctions.c_str()},  // no speed file yet
      {"Lok10S.txt", nullptr, "+01\r\n"},
      {"Lok11S.txt", "+00\r\n", "+01\r\n"},          // stopped: now at the emergency stop too
      {"Dcc300.txt", "+60\r\n128\r\nlang\r\n1\r\n", kDcc300After.c_str()},  // direction, steps, form, F0 kept
      {"Dcc20.txt", "-12\r\n28\r\nkurz\r\n", kDcc20After.c_str()},
      {"Dcc21.txt", "-1\r\n14\r\nkurz\r\n", "-1\r\n14\r\nkurz\r\n"},
  };
  WriteCases(files);
  // Another program's lines not yet taken: kept, except the one the new lines supersede.
  Write("aktuell.txt", "Lok 7\r\nWeiche 5 1\r\n");
  throttle::WriterThread writer(Dir(), throttle::WriterOptions{.extended = true});
  EXPECT_EQ(StopAll(writer, files), "");
  ExpectCases(files);
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 5 1\r\nLok07\r\nLok08\r\nLok10\r\nLok11\r\nDcc 20\r\nDcc 300\r\n");
}

TEST_F(StopAllTrainsTest, WithoutExtendedOnlyTheSpeedFilesAndALoneLineGetsCompany) {
  const std::vector<FileCase> files = {
      {"Lok3S.txt", "-14\r\n", "-01\r\n"},
      {"Dcc300.txt", "+60\r\n128\r\nlang\r\n", "+60\r\n128\r\nlang\r\n"},  // the station would not read it
  };
  WriteCases(files);
  Write("aktuell.txt", std::string(throttle::test::kMarker));
  throttle::WriterThread writer(Dir());
  EXPECT_EQ(StopAll(writer, files), "");
  ExpectCases(files);
  EXPECT_EQ(Read("aktuell.txt"), "Lok03\r\nLok03\r\n") << "the station examines only two lines or more";
}

// A mailbox the station refuses is not merged into; the files hold the stop all the same,
// so that the lines waiting there read it once the user has cleared them.
TEST_F(StopAllTrainsTest, ABlockedMailboxIsReportedAndTheFilesHoldTheStopAllTheSame) {
  const std::vector<FileCase> files = {{"Lok7S.txt", "+11\r\n", "+01\r\n"}};
  WriteCases(files);
  const std::string blocked = "Lok7x\r\nLok07\r\n";
  Write("aktuell.txt", blocked);
  throttle::WriterThread writer(Dir());
  const std::string failure = StopAll(writer, files);
  EXPECT_NE(failure.find("aktuell.txt"), std::string::npos) << failure;
  EXPECT_NE(failure.find("Lok7x"), std::string::npos) << failure;
  ExpectCases(files);
  EXPECT_EQ(Read("aktuell.txt"), blocked) << "another program's mailbox is left as it is";
}

}  // namespace
}  // namespace dcc
