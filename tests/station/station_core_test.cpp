// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/station_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/encode_message.h"
#include "encoder/fixed_lines.h"
#include "command_files/loco_status.h"
#include "command_files/station_error.h"
#include "station/stream_preambles.h"
#include "command_files/mailbox.h"
#include "station_test_support.h"
#include "tests/support/large_files.h"

namespace dcc {
namespace {

constexpr const char* kMarker = "Lok 3\r\n";

// Writes the speed file (one line) and the function file (one line per character).
void WriteLoco(int number, const std::string& speed_line,
               std::string_view functions = "000000000") {
  test::WriteFile(SpeedFileName(number), speed_line + "\r\n");
  std::string function_file;
  for (char c : functions) function_file.append(1, c).append("\r\n");
  test::WriteFile(FunctionFileName(number), function_file);
}

// Locomotive n (1 to 15) driving forward at speed step n, every function off: its
// packets differ from every other locomotive's, so a slot tells whose packet it holds.
void WriteSimpleLoco(int n) { WriteLoco(n, (n < 10 ? "+0" : "+") + std::to_string(n)); }

std::string SimpleStatus(int n) {
  return MakeStatusLine(n, (n < 10 ? "+0" : "+") + std::to_string(n),
                        {"0", "0", "0", "0", "0", "0", "0", "0", "0"});
}

// What a slot should hold: the idle packet (loco 0) or one packet of a simple loco.
struct SlotContent {
  enum Packet { kSpeed, kGroupOne, kGroupTwo };
  int loco;
  Packet packet;
};
constexpr SlotContent kIdle{0, SlotContent::kSpeed};

ByteString Bytes(SlotContent c) {
  if (c.loco == 0) return IdlePacketLine;
  static constexpr unsigned char kInstruction[] = {0x60, 0x80, 0xB0};
  const unsigned char instruction =
      kInstruction[c.packet] + (c.packet == SlotContent::kSpeed ? c.loco : 0);
  return EncodeMessage(ByteString{static_cast<char>(c.loco), static_cast<char>(instruction)});
}

std::string Name(SlotContent c) {
  static constexpr const char* kPacketNames[] = {"speed", "group one", "group two"};
  return c.loco == 0 ? "idle" : "lok " + std::to_string(c.loco) + " " + kPacketNames[c.packet];
}

// Names what a slot holds, for the failure message.
std::string Describe(const ByteString& bytes) {
  if (bytes == IdlePacketLine) return "idle";
  for (int n = 1; n <= 15; ++n) {
    for (auto p : {SlotContent::kSpeed, SlotContent::kGroupOne, SlotContent::kGroupTwo}) {
      if (bytes == Bytes({n, p})) return Name({n, p});
    }
  }
  return bytes.empty() ? "empty" : "unknown bytes";
}

// Slots 1 to size - 1 of a layout (index 0 unused), all idle to begin with.
using Layout = std::vector<SlotContent>;
Layout IdleLayout(int slots) { return Layout(static_cast<std::size_t>(slots) + 1, kIdle); }

// Places a simple loco's packets at `first`, first + 3 and first + 6.
void Place(Layout& layout, int first, int loco) {
  layout[static_cast<std::size_t>(first)] = {loco, SlotContent::kSpeed};
  layout[static_cast<std::size_t>(first) + 3] = {loco, SlotContent::kGroupOne};
  layout[static_cast<std::size_t>(first) + 6] = {loco, SlotContent::kGroupTwo};
}

ByteString Join(const Layout& layout) {
  ByteString stream;
  for (std::size_t i = 1; i < layout.size(); ++i) stream += Bytes(layout[i]);
  return stream;
}

void ExpectSlots(const StationCore& core, const Layout& layout) {
  for (std::size_t i = 1; i < layout.size(); ++i) {
    EXPECT_TRUE(core.Slots[i] == Bytes(layout[i]))
        << "slot " << i << " holds " << Describe(core.Slots[i]) << ", expected " << Name(layout[i]);
  }
}

void ExpectStream(const StationCore& core, const Layout& layout) {
  EXPECT_EQ(core.SlotCount, static_cast<int>(layout.size()) - 1);
  ExpectSlots(core, layout);
  EXPECT_TRUE(core.TrackStream == Join(layout))
      << "TrackStream is not slots 1 to " << layout.size() - 1;
}

// The numbers whose flag counts as set.
std::vector<int> Flagged(const std::array<std::uint8_t, StationCore::kLocoTableSize>& flags) {
  std::vector<int> numbers;
  for (int n = 0; n <= StationCore::kHighestNumber; ++n) {
    if (flags[static_cast<std::size_t>(n)] == 1) numbers.push_back(n);
  }
  return numbers;
}

class StationCoreTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    core.PresetForStart();
  }

  // Writes the mailbox and polls once.
  void PollWith(const std::string& mailbox) {
    test::WriteFile("aktuell.txt", mailbox);
    core.PollCommands();
  }

  // The message of the StationError the poll ends with.
  std::string PollFailure() {
    try {
      core.PollCommands();
    } catch (const StationError& e) {
      return e.what();
    }
    return "(poll completed)";
  }

  test::FakeTextBoxes boxes;
  test::RecordingStopper stopper;
  StationCore core{boxes, stopper};
};

// --- Start ---

TEST_F(StationCoreTest, PresetForStartFillsSlotsOneTo300WithIdle) {
  for (std::size_t i = 0; i < core.Slots.size(); ++i) {
    const bool preset = i >= 1 && i <= 300;
    EXPECT_EQ(core.Slots[i], preset ? IdlePacketLine : ByteString()) << "slot " << i;
  }
  EXPECT_EQ(core.TrackStream, IdlePacketLine);
  EXPECT_EQ(core.SlotCount, 0);
}

// --- The fresh and the stored path ---

TEST_F(StationCoreTest, FreshPollReadsNamedLocomotivesOnceInAscendingOrder) {
  WriteLoco(7, "+05", "101000000");
  WriteLoco(12, "-12", "000000000");
  const std::string mailbox = "Lok12\r\nLok07\r\nHallo\r\nLok 7\r\n";
  PollWith(mailbox);

  EXPECT_EQ(boxes.input_memo, mailbox);
  EXPECT_EQ(Flagged(core.ListedNow), (std::vector<int>{7, 12}));
  EXPECT_EQ(Flagged(core.EverListed), (std::vector<int>{7, 12}));
  const std::string status7 = "Lok  7 Speed=+05 FL=1 F1=0 F2=1 F3=0 F4=0 F5=0 F6=0 F7=0 F8=0";
  const std::string status12 = "Lok 12 Speed=-12 FL=0 F1=0 F2=0 F3=0 F4=0 F5=0 F6=0 F7=0 F8=0";
  EXPECT_EQ(core.FreshCount, 2);
  EXPECT_EQ(core.FreshList[1], status7);
  EXPECT_EQ(core.FreshList[2], status12);
  EXPECT_EQ(core.StoredStatus[7], status7);
  EXPECT_EQ(core.StoredStatus[12], status12);
  // Each file shown in LokSMemo as it is read: speed, then function file.
  EXPECT_EQ(boxes.loks_memo_loads,
            (std::vector<ByteString>{"+05\r\n", "1\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n",
                                     "-12\r\n", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n"}));
  EXPECT_EQ(core.SlotCount, 9);
  EXPECT_EQ(core.Slots[1], EncodeMessage("\x07\x75"));
  EXPECT_EQ(core.Slots[2], EncodeMessage("\x0C\x4C"));
  EXPECT_EQ(core.Slots[4], EncodeMessage("\x07\x92"));
  EXPECT_EQ(core.Slots[5], EncodeMessage("\x0C\x80"));
  EXPECT_EQ(core.Slots[7], EncodeMessage("\x07\xB0"));
  EXPECT_EQ(core.Slots[8], EncodeMessage("\x0C\xB0"));
  EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);
}

TEST_F(StationCoreTest, StoredPollRebuildsFromStoredStatusWithoutReadingFiles) {
  WriteSimpleLoco(2);
  WriteSimpleLoco(5);
  PollWith("Lok05\r\nLok02\r\n");
  const ByteString fresh_stream = core.TrackStream;
  boxes.loks_memo_loads.clear();
  WriteLoco(5, "-09");  // not read: the mailbox does not name it anew

  core.PollCommands();  // the mailbox holds the marker now

  EXPECT_EQ(boxes.input_memo, kMarker);
  EXPECT_TRUE(boxes.loks_memo_loads.empty());
  EXPECT_TRUE(Flagged(core.ListedNow).empty());
  EXPECT_EQ(core.StoredCount, 2);
  EXPECT_EQ(core.StoredList[1], SimpleStatus(2));
  EXPECT_EQ(core.StoredList[2], SimpleStatus(5));
  EXPECT_TRUE(core.TrackStream == fresh_stream);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);
}

TEST_F(StationCoreTest, EveryCompletedPollWritesTheMarkerAndTheLinesBelowIt) {
  WriteSimpleLoco(4);
  PollWith("Lok04\r\n\r\n");
  EXPECT_EQ(test::ReadFile("aktuell.txt"), "Lok 3\r\n");  // seven bytes

  boxes.leer_memo = {"leerMemo", "Lok04", "", "Notiz"};
  PollWith("anything\r\n");  // stored path
  EXPECT_EQ(test::ReadFile("aktuell.txt"), "Lok 3\r\nLok04\r\n\r\nNotiz\r\n");
}

TEST_F(StationCoreTest, AMailboxOfOneLineTakesTheStoredPath) {
  WriteSimpleLoco(7);
  struct Case {
    std::string mailbox;
    bool fresh;
  };
  // clang-format off
  const Case cases[] = {
    {"",              false},  // empty file
    {"Lok07\r\n",     false},  // a final line end adds no line
    {"Lok07",         false},
    {"Lok07\r\n\r\n", true},   // an empty line inside counts
    {"Lok07\n\n",     true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.mailbox));
    PollWith(c.mailbox);
    EXPECT_EQ(Flagged(core.ListedNow), c.fresh ? std::vector<int>{7} : std::vector<int>{});
    EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);
  }
}

TEST_F(StationCoreTest, MarkerWithAppendedLinesNamesLocomotiveThree) {
  WriteSimpleLoco(3);
  WriteSimpleLoco(5);
  PollWith("Lok 3\r\nLok05\r\n");
  EXPECT_EQ(Flagged(core.ListedNow), (std::vector<int>{3, 5}));
  EXPECT_EQ(core.FreshCount, 2);
}

TEST_F(StationCoreTest, NumberZeroIsFlaggedButNeverRead) {
  WriteSimpleLoco(5);  // no files for 0: reading them would fail
  PollWith("Lok00\r\nLok05\r\n");
  EXPECT_EQ(Flagged(core.ListedNow), (std::vector<int>{0, 5}));
  EXPECT_EQ(Flagged(core.EverListed), (std::vector<int>{0, 5}));
  EXPECT_EQ(core.FreshCount, 1);
  EXPECT_EQ(core.StoredStatus[0], "");
  EXPECT_EQ(boxes.loks_memo_loads.size(), 2u);
}

// Lok-5 would index the tables below their start.
TEST_F(StationCoreTest, NegativeNumberIsNeitherFlaggedNorRead) {
  WriteSimpleLoco(7);
  test::WriteFile("Lok-5S.txt", "+05\r\n");
  test::WriteFile("Lok-5F.txt", "1\r\n");
  PollWith("Lok-5\r\nLok07\r\nLok-1\r\n");
  EXPECT_EQ(Flagged(core.ListedNow), (std::vector<int>{7}));
  EXPECT_EQ(Flagged(core.EverListed), (std::vector<int>{7}));
  EXPECT_EQ(core.FreshCount, 1);
  EXPECT_EQ(boxes.loks_memo_loads.size(), 2u);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);
}

// --- Notaus ---

TEST_F(StationCoreTest, NotausLinesRunTheEmergencyStop) {
  WriteSimpleLoco(7);
  struct Case {
    std::string mailbox;
    int stops;
    std::vector<int> listed;
  };
  // clang-format off
  const Case cases[] = {
    {"Notaus\r\nLok07\r\n",    1, {7}},  // the lines after it still take effect
    {"Lok07\r\nNotaus\r\n",    1, {7}},
    {"Notaus\r\n\r\n",         1, {}},   // fresh path with an empty list
    {"Notaus\r\nNotaus\r\n",   2, {}},   // one call per line
    {"notaus\r\nLok07\r\n",    0, {7}},  // lower case
    {"Notaus \r\nLok07\r\n",   0, {7}},  // trailing blank
    {"Notaus \r\n",            0, {}},   // one line, not "Notaus"
    {"Lok07\r\n",              0, {}},   // one line, stored path
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.mailbox));
    stopper.calls = 0;
    PollWith(c.mailbox);
    EXPECT_EQ(stopper.calls, c.stops);
    EXPECT_EQ(Flagged(core.ListedNow), c.listed);
    EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);  // so a reset does not meet it again
  }
}

// A lone "Notaus" would otherwise be overwritten by the marker unexamined.
TEST_F(StationCoreTest, LoneNotausStopsThenTakesStoredPath) {
  WriteSimpleLoco(4);
  PollWith("Lok04\r\n\r\n");
  for (const char* mailbox : {"Notaus\r\n", "Notaus"}) {
    SCOPED_TRACE(mailbox);
    stopper.calls = 0;
    std::vector<int> stored_count_at_stop;
    stopper.on_stop = [&] { stored_count_at_stop.push_back(core.StoredCount); };
    core.StoredCount = -1;
    PollWith(mailbox);
    EXPECT_EQ(stopper.calls, 1);
    EXPECT_EQ(stored_count_at_stop, std::vector<int>{-1});  // stopped before collecting
    EXPECT_EQ(core.StoredCount, 1);                         // then the stored path
    EXPECT_TRUE(Flagged(core.ListedNow).empty());
    EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);
  }
  stopper.on_stop = nullptr;
}

TEST_F(StationCoreTest, EmergencyStopFailureEndsThePoll) {
  WriteSimpleLoco(7);
  stopper.on_stop = [] { throw std::runtime_error("port closed"); };
  const std::string mailbox = "Notaus\r\nLok07\r\n";
  test::WriteFile("aktuell.txt", mailbox);
  EXPECT_THROW(core.PollCommands(), std::runtime_error);
  EXPECT_TRUE(Flagged(core.ListedNow).empty());
  EXPECT_EQ(core.TrackStream, IdlePacketLine);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), mailbox);
}

// --- Slot layout ---

TEST_F(StationCoreTest, OneLocomotiveFillsSlotsOneFourSeven) {
  WriteSimpleLoco(5);
  PollWith("Lok05\r\n\r\n");
  Layout layout = IdleLayout(9);
  Place(layout, 1, 5);
  ExpectStream(core, layout);
}

TEST_F(StationCoreTest, FourLocomotivesMakeSixteenSlots) {
  for (int n : {1, 2, 3, 4}) WriteSimpleLoco(n);
  PollWith("Lok01\r\nLok02\r\nLok03\r\nLok04\r\n");
  Layout layout = IdleLayout(16);
  Place(layout, 1, 1);
  Place(layout, 2, 2);
  Place(layout, 3, 3);
  Place(layout, 10, 4);  // slots 11, 12, 14, 15 keep their earlier content
  ExpectStream(core, layout);
}

TEST_F(StationCoreTest, FreshListOfOneAfterStoredStreamOfSix) {
  for (int n = 1; n <= 6; ++n) WriteSimpleLoco(n);
  WriteSimpleLoco(9);
  PollWith("Lok01\r\nLok02\r\nLok03\r\nLok04\r\nLok05\r\nLok06\r\n");
  core.PollCommands();  // stored path over the six
  EXPECT_EQ(core.SlotCount, 18);

  PollWith("Lok09\r\n\r\n");
  Layout layout = IdleLayout(9);
  Place(layout, 1, 9);
  Place(layout, 2, 2);  // the packets of the locomotives that stood second and third
  Place(layout, 3, 3);
  ExpectStream(core, layout);
  // Beyond the stream, the slots keep the packets of the fourth to sixth.
  EXPECT_TRUE(core.Slots[10] == Bytes({4, SlotContent::kSpeed}));
  EXPECT_TRUE(core.Slots[18] == Bytes({6, SlotContent::kGroupTwo}));
}

TEST_F(StationCoreTest, StoredListWithEmptyFirstEntrySkipsIt) {
  WriteSimpleLoco(5);
  PollWith("Lok00\r\nLok05\r\n");
  core.PollCommands();  // stored: number 0 gives an empty first entry
  EXPECT_EQ(core.StoredCount, 2);
  EXPECT_EQ(core.StoredList[1], "");
  EXPECT_EQ(core.StoredList[2], SimpleStatus(5));
  Layout layout = IdleLayout(9);
  Place(layout, 1, 5);
  ExpectStream(core, layout);
}

TEST_F(StationCoreTest, NoLocomotiveOnEitherPath) {
  // Stored path, nothing ever named: nine idle slots.
  PollWith(kMarker);
  ExpectStream(core, IdleLayout(9));

  // Fresh path naming nobody keeps the previous length.
  for (int n : {1, 2, 3, 4}) WriteSimpleLoco(n);
  PollWith("Lok01\r\nLok02\r\nLok03\r\nLok04\r\n");
  const ByteString four = core.TrackStream;
  PollWith("\r\n\r\n");
  EXPECT_EQ(core.FreshCount, 0);
  EXPECT_EQ(core.SlotCount, 16);
  EXPECT_TRUE(core.TrackStream == four);
}

TEST_F(StationCoreTest, FreshPathNamingNobodyAtStartSendsNineSlots) {
  PollWith("Notaus\r\n\r\n");
  ExpectStream(core, IdleLayout(9));
}

// --- Failures ---

struct MailboxFault {
  const char* name;
  void (*arrange)(std::optional<test::HeldLock>& lock);
};
void PrintTo(const MailboxFault& row, std::ostream* os) { *os << row.name; }

class MailboxOpenFailureTest : public StationCoreTest,
                               public testing::WithParamInterface<MailboxFault> {};

TEST_P(MailboxOpenFailureTest, OnlyClearsListedNow) {
  WriteSimpleLoco(5);
  const std::string mailbox = "Lok05\r\n\r\n";
  PollWith(mailbox);
  const ByteString stream = core.TrackStream;
  const std::string mailbox_now = "Lok05\r\nLok06\r\n";
  test::WriteFile("aktuell.txt", mailbox_now);
  std::optional<test::HeldLock> lock;
  GetParam().arrange(lock);

  EXPECT_EQ(PollFailure(), "Datei aktuell.txt kann nicht geöffnet werden");
  EXPECT_TRUE(Flagged(core.ListedNow).empty());
  EXPECT_EQ(Flagged(core.EverListed), (std::vector<int>{5}));
  EXPECT_EQ(boxes.input_memo, mailbox);  // the mailbox as last read
  EXPECT_TRUE(core.TrackStream == stream);
  EXPECT_EQ(core.SlotCount, 9);
  if (lock) {
    EXPECT_EQ(test::ReadFile("aktuell.txt"), mailbox_now);  // nothing written
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, MailboxOpenFailureTest, testing::Values(
  MailboxFault{"Missing",     [](std::optional<test::HeldLock>&) { std::filesystem::remove("aktuell.txt"); }},
  MailboxFault{"HeldLocked",  [](std::optional<test::HeldLock>& l) { l.emplace("aktuell.txt"); }},
  MailboxFault{"IsDirectory", [](std::optional<test::HeldLock>&) { test::MakeDirectoryInstead("aktuell.txt"); }}),
  [](const testing::TestParamInfo<MailboxFault>& info) { return std::string(info.param.name); });
// clang-format on

// --- Files of any size ---

// Every line of a mailbox up to its limit is examined, the last one too, whatever
// stands between; the text boxes get the whole file (the window shows its beginning).
TEST_F(StationCoreTest, AMailboxAtItsLimitIsExaminedToItsLastLine) {
  WriteSimpleLoco(7);
  WriteSimpleLoco(12);
  for (const test::Shape shape : test::kShapes) {
    SCOPED_TRACE(test::ShapeName(shape));
    test::WriteShapedFile("aktuell.txt", kMailboxLimit, shape, "Lok07\r\n", "\r\nLok12\r\n");
    core.PollCommands();
    EXPECT_EQ(Flagged(core.ListedNow), (std::vector<int>{7, 12}));
    EXPECT_EQ(core.FreshCount, 2);
    EXPECT_EQ(boxes.input_memo.size(), kMailboxLimit);
    EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);
  }
}

// A mailbox beyond its limit is refused whole and left as it is: not even a "Notaus"
// in it acts, and only its first buffer is read.
TEST_F(StationCoreTest, AMailboxBeyondItsLimitIsRefusedWhole) {
  WriteSimpleLoco(5);
  PollWith("Lok05\r\n\r\n");
  const ByteString stream = core.TrackStream;
  for (const test::Shape shape : test::kShapes) {
    for (const std::size_t size :
         {kMailboxLimit + 1, std::size_t{1} << 20, std::size_t{16} << 20}) {
      SCOPED_TRACE(std::string(test::ShapeName(shape)) + ", " + std::to_string(size) + " bytes");
      test::WriteShapedFile("aktuell.txt", size, shape, "Notaus\r\nLok07\r\n", "\r\nLok12\r\n");
      const auto written = std::filesystem::last_write_time("aktuell.txt");
      const std::uint64_t before = test::BytesReadByThisThread();
      ASSERT_GT(before, 0u) << "no read counter";

      EXPECT_EQ(PollFailure(), "Datei aktuell.txt ist größer als 65536 Bytes");
      EXPECT_LE(test::BytesReadByThisThread() - before, 4096 + test::kCounterReads);
      EXPECT_EQ(stopper.calls, 0);
      EXPECT_TRUE(Flagged(core.ListedNow).empty());
      EXPECT_EQ(boxes.input_memo, "Lok05\r\n\r\n");  // the mailbox as last read
      EXPECT_TRUE(core.TrackStream == stream);
      EXPECT_EQ(std::filesystem::file_size("aktuell.txt"), size);
      EXPECT_EQ(std::filesystem::last_write_time("aktuell.txt"), written);
    }
  }
}

// A locomotive file up to its limit is taken, of whatever shape: the status line needs
// its first lines only, and only those are split off.
TEST_F(StationCoreTest, LocomotiveFilesAtTheirLimitAreTaken) {
  for (const test::Shape shape : test::kShapes) {
    SCOPED_TRACE(test::ShapeName(shape));
    test::WriteShapedFile(SpeedFileName(7), kLocoFileLimit, shape, "+07\r\n", "");
    test::WriteShapedFile(FunctionFileName(7), kLocoFileLimit, shape,
                          "1\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n1\r\n", "");
    boxes.loks_memo_loads.clear();
    PollWith("Lok07\r\n\r\n");
    EXPECT_EQ(core.StoredStatus[7],
              MakeStatusLine(7, "+07", {"1", "0", "1", "0", "0", "0", "0", "0", "1"}));
    ASSERT_EQ(boxes.loks_memo_loads.size(), 2u);
    EXPECT_EQ(boxes.loks_memo_loads[1].size(), kLocoFileLimit);
    EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);
  }
}

// The bound of one poll's reading, whatever the files hold: the mailbox up to its limit
// twice (the poll's read and the check before the rewrite) and 198 locomotive files up
// to theirs, each at most one byte past its limit.
TEST_F(StationCoreTest, APollOverNinetyNineLocomotivesReadsNoMoreThanTheLimitsAllow) {
  std::string names;
  for (int n = 1; n <= 99; ++n) {
    test::WriteShapedFile(SpeedFileName(n), kLocoFileLimit, test::Shape::ShortLines, "+05\r\n", "");
    test::WriteShapedFile(FunctionFileName(n), kLocoFileLimit, test::Shape::ShortLines, "", "");
    names += "Lok" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "\r\n";
  }
  test::WriteShapedFile("aktuell.txt", kMailboxLimit, test::Shape::ShortLines, names, "\r\n");
  const std::uint64_t before = test::BytesReadByThisThread();
  ASSERT_GT(before, 0u) << "no read counter";
  core.PollCommands();
  const std::uint64_t read = test::BytesReadByThisThread() - before;

  EXPECT_EQ(core.FreshCount, 99);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);
  EXPECT_GE(read, 2 * kMailboxLimit + 198 * kLocoFileLimit) << "the counter counts";
  EXPECT_LE(read, 2 * (kMailboxLimit + 1) + 198 * (kLocoFileLimit + 1) + test::kCounterReads);
}

TEST_F(StationCoreTest, MissingMailboxIsNotCreated) {
  EXPECT_EQ(PollFailure(), "Datei aktuell.txt kann nicht geöffnet werden");
  EXPECT_FALSE(std::filesystem::exists("aktuell.txt"));
  EXPECT_EQ(boxes.input_memo, "Memo1");
}

TEST_F(StationCoreTest, UnconvertibleNumberStopsTheExamination) {
  WriteSimpleLoco(7);
  WriteSimpleLoco(12);
  const std::string mailbox = "Notaus\r\nLok07\r\nLok7x\r\nLok12\r\n";
  test::WriteFile("aktuell.txt", mailbox);

  EXPECT_EQ(PollFailure(), "'7x' ist kein gültiger Integerwert");
  EXPECT_EQ(stopper.calls, 1);  // the "Notaus" before it has acted
  EXPECT_EQ(Flagged(core.ListedNow), (std::vector<int>{7}));
  EXPECT_EQ(Flagged(core.EverListed), (std::vector<int>{7}));
  EXPECT_EQ(core.FreshCount, 0);  // nothing collected
  EXPECT_EQ(core.StoredStatus[7], "");
  EXPECT_TRUE(boxes.loks_memo_loads.empty());
  EXPECT_EQ(core.TrackStream, IdlePacketLine);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), mailbox);  // met again by the next poll
  EXPECT_EQ(PollFailure(), "'7x' ist kein gültiger Integerwert");

  // Once replaced by the marker, the stored path skips the number never read.
  PollWith(kMarker);
  EXPECT_EQ(core.StoredCount, 1);
  EXPECT_EQ(core.StoredList[1], "");
  ExpectStream(core, IdleLayout(9));
}

struct LocoFault {
  const char* name;
  void (*arrange)(std::optional<test::HeldLock>& lock);
  const char* message;
  bool speed_file_shown;  // the failing locomotive's speed file reached LokSMemo
};
void PrintTo(const LocoFault& row, std::ostream* os) { *os << row.name; }

class LocoFileFailureTest : public StationCoreTest,
                            public testing::WithParamInterface<LocoFault> {};

TEST_P(LocoFileFailureTest, KeepsEarlierLocomotivesAndFreshCount) {
  WriteSimpleLoco(1);
  PollWith("Lok01\r\n\r\n");
  const ByteString stream = core.TrackStream;
  for (int n : {5, 7, 9}) WriteSimpleLoco(n);
  const std::string mailbox = "Lok09\r\nLok07\r\nLok05\r\n";
  test::WriteFile("aktuell.txt", mailbox);
  std::optional<test::HeldLock> lock;
  GetParam().arrange(lock);
  boxes.loks_memo_loads.clear();

  EXPECT_EQ(PollFailure(), GetParam().message);
  EXPECT_EQ(Flagged(core.ListedNow), (std::vector<int>{5, 7, 9}));
  EXPECT_EQ(Flagged(core.EverListed), (std::vector<int>{1, 5, 7, 9}));
  EXPECT_EQ(core.FreshList[1], SimpleStatus(5));  // read before the failure
  EXPECT_EQ(core.StoredStatus[5], SimpleStatus(5));
  EXPECT_EQ(core.StoredStatus[7], "");
  EXPECT_EQ(core.StoredStatus[9], "");
  EXPECT_EQ(core.FreshCount, 1);  // the previous poll's
  EXPECT_EQ(boxes.loks_memo_loads.size(), GetParam().speed_file_shown ? 3u : 2u);
  EXPECT_TRUE(core.TrackStream == stream);
  EXPECT_EQ(core.SlotCount, 9);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), mailbox);  // not rewritten
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, LocoFileFailureTest, testing::Values(
  LocoFault{"SpeedFileMissing",
            [](std::optional<test::HeldLock>&) { std::filesystem::remove("Lok7S.txt"); },
            "Datei Lok7S.txt kann nicht geöffnet werden", false},
  LocoFault{"SpeedFileHeldLocked",
            [](std::optional<test::HeldLock>& l) { l.emplace("Lok7S.txt"); },
            "Datei Lok7S.txt kann nicht geöffnet werden", false},
  LocoFault{"FunctionFileMissing",
            [](std::optional<test::HeldLock>&) { std::filesystem::remove("Lok7F.txt"); },
            "Datei Lok7F.txt kann nicht geöffnet werden", true},
  LocoFault{"FunctionFileIsDirectory",
            [](std::optional<test::HeldLock>&) { test::MakeDirectoryInstead("Lok7F.txt"); },
            "Datei Lok7F.txt kann nicht geöffnet werden", true},
  LocoFault{"SpeedFileTooLarge",
            [](std::optional<test::HeldLock>&) {
              test::WriteShapedFile("Lok7S.txt", kLocoFileLimit + 1, test::Shape::ShortLines,
                                    "+07\r\n", ""); },
            "Datei Lok7S.txt ist größer als 4096 Bytes", false},
  LocoFault{"FunctionFileTooLarge",
            [](std::optional<test::HeldLock>&) {
              test::WriteShapedFile("Lok7F.txt", 16u << 20, test::Shape::Binary, "", ""); },
            "Datei Lok7F.txt ist größer als 4096 Bytes", true}),
  [](const testing::TestParamInfo<LocoFault>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(StationCoreTest, BuildFailureKeepsTrackStream) {
  for (int n : {1, 2, 3, 4}) WriteSimpleLoco(n);
  PollWith("Lok01\r\nLok02\r\nLok03\r\nLok04\r\n");
  const ByteString four = core.TrackStream;
  WriteSimpleLoco(5);
  WriteLoco(7, "+x5");
  WriteSimpleLoco(9);
  const std::string mailbox = "Lok05\r\nLok07\r\nLok09\r\n";
  test::WriteFile("aktuell.txt", mailbox);

  // Fresh: locomotive 5 is laid out, 7 fails, 9 is not reached.
  EXPECT_EQ(PollFailure(), "'x5' ist kein gültiger Integerwert");
  EXPECT_EQ(core.FreshCount, 3);
  EXPECT_EQ(core.StoredStatus[7],
            MakeStatusLine(7, "+x5", {"0", "0", "0", "0", "0", "0", "0", "0", "0"}));
  EXPECT_EQ(core.SlotCount, 7);  // set by locomotive 5
  EXPECT_TRUE(core.Slots[1] == Bytes({5, SlotContent::kSpeed}));
  EXPECT_TRUE(core.Slots[2] == Bytes({2, SlotContent::kSpeed}));
  EXPECT_TRUE(core.Slots[7] == Bytes({5, SlotContent::kGroupTwo}));
  EXPECT_TRUE(core.TrackStream == four);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), mailbox);

  // Stored: every build that includes the status line fails the same way.
  test::WriteFile("aktuell.txt", kMarker);
  EXPECT_EQ(PollFailure(), "'x5' ist kein gültiger Integerwert");
  EXPECT_EQ(core.StoredCount, 7);  // 1, 2, 3, 4, 5, 7, 9
  EXPECT_EQ(core.SlotCount, 17);   // set by locomotive 5, the fifth: slots 11, 14, 17
  EXPECT_TRUE(core.TrackStream == four);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);
}

TEST_F(StationCoreTest, BuildFailureBeforeAnyLocomotiveLeavesSlotCount) {
  WriteSimpleLoco(1);
  WriteSimpleLoco(2);
  PollWith("Lok01\r\nLok02\r\n");
  ASSERT_EQ(core.SlotCount, 9);
  const ByteString stream = core.TrackStream;

  // Fresh starts from the previous count.
  core.FreshList[1] = "Lok xy Speed=+05 FL=0 F1=0 F2=0 F3=0 F4=0 F5=0 F6=0 F7=0 F8=0";
  core.FreshCount = 1;
  try {
    core.BuildStreamFresh();
    ADD_FAILURE() << "built";
  } catch (const StationError& e) {
    EXPECT_STREQ(e.what(), "'xy' ist kein gültiger Integerwert");
  }
  EXPECT_EQ(core.SlotCount, 9);
  EXPECT_TRUE(core.TrackStream == stream);

  // Stored starts from 0.
  core.StoredList[1] = core.FreshList[1];
  core.StoredCount = 1;
  EXPECT_THROW(core.BuildStreamStored(), StationError);
  EXPECT_EQ(core.SlotCount, 0);
  EXPECT_TRUE(core.TrackStream == stream);
}

// The other program takes the mailbox between the poll's read and its rewrite.
struct RewriteFault {
  const char* name;
  void (*arrange)(std::optional<test::HeldLock>& lock);
};
void PrintTo(const RewriteFault& row, std::ostream* os) { *os << row.name; }

class MailboxRewriteFailureTest : public StationCoreTest,
                                  public testing::WithParamInterface<RewriteFault> {};

TEST_P(MailboxRewriteFailureTest, ReportsAfterTheStreamIsRebuilt) {
  WriteSimpleLoco(5);
  std::optional<test::HeldLock> lock;
  boxes.between_read_and_rewrite = [&] { GetParam().arrange(lock); };
  test::WriteFile("aktuell.txt", "Lok05\r\n\r\n");

  EXPECT_EQ(PollFailure(), "Datei aktuell.txt kann nicht erstellt werden");
  Layout layout = IdleLayout(9);
  Place(layout, 1, 5);
  ExpectStream(core, layout);
  if (lock) {
    EXPECT_EQ(test::ReadFile("aktuell.txt"), "Lok05\r\n\r\n");
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, MailboxRewriteFailureTest, testing::Values(
  RewriteFault{"HeldLocked",  [](std::optional<test::HeldLock>& l) { l.emplace("aktuell.txt"); }},
  RewriteFault{"IsDirectory", [](std::optional<test::HeldLock>&) { test::MakeDirectoryInstead("aktuell.txt"); }}),
  [](const testing::TestParamInfo<RewriteFault>& info) { return std::string(info.param.name); });
// clang-format on

// A mailbox written after the poll's read must reach the next poll, not be erased.
struct Writer {
  const char* name;
  void (*write)();
};
void PrintTo(const Writer& row, std::ostream* os) { *os << row.name; }

class MailboxChangedDuringPollTest : public StationCoreTest,
                                     public testing::WithParamInterface<Writer> {};

TEST_P(MailboxChangedDuringPollTest, NextPollReadsTheNewMailbox) {
  for (int n : {5, 6, 7, 8}) WriteSimpleLoco(n);
  boxes.between_read_and_rewrite = [this] { GetParam().write(); };
  PollWith("Lok05\r\nLok06\r\n");
  EXPECT_EQ(core.FreshCount, 2);  // this poll's mailbox took effect
  EXPECT_EQ(test::ReadFile("aktuell.txt"), "Lok07\r\nLok08\r\n");

  boxes.between_read_and_rewrite = nullptr;
  core.PollCommands();
  EXPECT_EQ(Flagged(core.ListedNow), (std::vector<int>{7, 8}));
  EXPECT_EQ(test::ReadFile("aktuell.txt"), kMarker);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Writers, MailboxChangedDuringPollTest, testing::Values(
  Writer{"InPlace",          [] { test::WriteFile("aktuell.txt", "Lok07\r\nLok08\r\n"); }},
  Writer{"RenamedIntoPlace", [] { test::RenameIntoPlace("aktuell.txt", "Lok07\r\nLok08\r\n"); }}),
  [](const testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(StationCoreTest, MailboxRemovedDuringPollIsNotCreated) {
  WriteSimpleLoco(5);
  boxes.between_read_and_rewrite = [] { std::filesystem::remove("aktuell.txt"); };
  PollWith("Lok05\r\n\r\n");
  EXPECT_EQ(core.FreshCount, 1);
  EXPECT_FALSE(std::filesystem::exists("aktuell.txt"));
}

// --- Longer preambles ---

// A core built with a preamble joins TrackStream with longer preambles; the slots keep
// the packets as encoded, the same as those of a core without it.
TEST_F(StationCoreTest, PreambleLengthensTheStreamNotTheSlots) {
  test::FakeTextBoxes otherBoxes;
  test::RecordingStopper otherStopper;
  StationCore longer{otherBoxes, otherStopper, 14};
  longer.PresetForStart();
  EXPECT_EQ(longer.TrackStream, ByteString(1, '\x55') + IdlePacketLine);

  for (int n : {1, 2, 3, 4}) WriteSimpleLoco(n);
  const std::string mailbox = "Lok01\r\nLok02\r\nLok03\r\nLok04\r\n";
  PollWith(mailbox);
  test::WriteFile("aktuell.txt", mailbox);
  longer.PollCommands();

  EXPECT_EQ(longer.SlotCount, core.SlotCount);
  EXPECT_TRUE(longer.Slots == core.Slots);
  ByteString plain;
  for (int s = 1; s <= core.SlotCount; ++s) plain += core.Slots[static_cast<std::size_t>(s)];
  EXPECT_TRUE(core.TrackStream == plain) << "without the option: the slots as they are";
  const std::span<const ByteString> slots(&core.Slots[1], static_cast<std::size_t>(core.SlotCount));
  EXPECT_TRUE(longer.TrackStream == JoinPacketLines(slots, 14));
  EXPECT_GT(longer.TrackStream.size(), plain.size());
}

}  // namespace
}  // namespace dcc
