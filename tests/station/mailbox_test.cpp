// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/mailbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command_files/station_error.h"
#include "station_test_support.h"
#include "tests/support/large_files.h"

namespace dcc {
namespace {

using Kind = MailboxLine::Kind;

// The number in expected is 0 for each line that names no locomotive, the stop line included.
struct LineCase {
  std::string line;
  MailboxLine expected;
  const char* why;
};

// Positions count from 1. An "L" at position 1 is enough to make a locomotive line, and positions
// 4 and 5 are then converted as a number, with code 0 for a missing one. "Lok7" thus converts 7
// followed by code 0, and "Lok$F" gives 15. The stop line, in contrast, must match as a whole: one
// blank more or a lower-case n and it is ignored.
TEST(MailboxLineTest, RecognisesStopAndLocomotiveLines) {
  // clang-format off
  const LineCase cases[] = {
    {"Lok07",   {Kind::Locomotive, 7},     "typical line"},
    {"Lok 7",   {Kind::Locomotive, 7},     "blank before the digit"},
    {"Lok7",    {Kind::Locomotive, 7},     "position 5 reads code 0"},
    {"Lok12",   {Kind::Locomotive, 12},    "two digits"},
    {"Lok 3",   {Kind::Locomotive, 3},     "the marker names 3"},
    {"Lok07 ",  {Kind::Locomotive, 7},     "after position 5 nothing is examined"},
    {"Lok07xyz",{Kind::Locomotive, 7},     "after position 5 nothing is examined"},
    {"LXY07",   {Kind::Locomotive, 7},     "positions 2 and 3 are not examined"},
    {"Lok$F",   {Kind::Locomotive, 15},    "hexadecimal"},
    {"Lok+9",   {Kind::Locomotive, 9},     "explicit sign"},
    {"Lok00",   {Kind::Locomotive, 0},     "number 0"},
    {"Notaus",  {Kind::EmergencyStop, 0},  "the whole line"},
    {"notaus",  {Kind::Ignored, 0},        "lower case"},
    {"Notaus ", {Kind::Ignored, 0},        "trailing blank"},
    {" Notaus", {Kind::Ignored, 0},        "leading blank"},
    {"lok07",   {Kind::Ignored, 0},        "lower-case l"},
    {"",        {Kind::Ignored, 0},        "empty line"},
    {"Hallo",   {Kind::Ignored, 0},        "anything else"},
  };
  // clang-format on
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ExamineMailboxLine(c.line), c.expected) << "line '" << c.line << "'";
  }
}

// Negative numbers lie outside the locomotive tables, which begin at 0.
TEST(MailboxLineTest, IgnoresNumbersBelowZero) {
  // "-5" converts without an error, so it is the range check that turns the line into an ignored
  // one. With two characters to hold sign and digit, -9 is the lowest number a line can carry.
  for (const char* line : {"Lok-5", "Lok-1", "Lok-9"}) {
    SCOPED_TRACE(line);
    // The outer parentheses are needed: the macro would otherwise split its arguments at the comma
    // inside the braces.
    EXPECT_EQ(ExamineMailboxLine(line), (MailboxLine{Kind::Ignored, 0}));
  }
}

// Once the "L" is seen, an unreadable number is an error and not an ignored line. "Lok7 " fails
// although "Lok7" is accepted, because a blank after the digit is not an end of the number, while
// code 0 is. "Lokomotive 7" fails on "om", its positions 4 and 5.
TEST(MailboxLineTest, UnconvertibleNumberFailsWithTheTwoCharacters) {
  struct Case {
    std::string line;
    std::string message;
  };
  // clang-format off
  const Case cases[] = {
    {"Lok7 ",  "'7 ' ist kein gültiger Integerwert"},
    {"Lok7x",  "'7x' ist kein gültiger Integerwert"},
    {"Lok",    "'' ist kein gültiger Integerwert"},
    {"L",      "'' ist kein gültiger Integerwert"},
    {"Lokomotive 7", "'om' ist kein gültiger Integerwert"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      ExamineMailboxLine(c.line);
      ADD_FAILURE() << "accepted";
    } catch (const StationError& e) {
      EXPECT_EQ(e.kind(), StationError::Kind::NotAnInteger);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The first line of the box is never written out: "leerMemo" and "anything" both give way to "Lok
// 3", and an empty box gives the marker too. The lines after it are kept in order, empty ones
// included, each ended by CR LF.
TEST(MailboxLineTest, MarkerTextIsMarkerThenLowerBoxLines) {
  EXPECT_EQ(MarkerText({"leerMemo"}), "Lok 3\r\n");
  EXPECT_EQ(MarkerText({}), "Lok 3\r\n");
  EXPECT_EQ(MarkerText({"anything", "Lok05", "", "Lok06"}), "Lok 3\r\nLok05\r\n\r\nLok06\r\n");
}

// kRead plays the text the poll has read. RewriteMailbox gets it as its first argument and
// replaces the file only while the file still holds exactly that text.
class RewriteMailboxTest : public test::WorkDirTest {
 protected:
  static constexpr const char* kRead = "Lok07\r\nLok12\r\n";
};

TEST_F(RewriteMailboxTest, RewritesTheMailboxItRead) {
  test::WriteFile("aktuell.txt", kRead);
  EXPECT_EQ(RewriteMailbox(kRead, "Lok 3\r\n"), RewriteOutcome::Rewritten);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), "Lok 3\r\n");
}

TEST_F(RewriteMailboxTest, LeavesAMailboxHoldingTheMarkerTextUntouched) {
  test::WriteFile("aktuell.txt", "Lok 3\r\n");
  // The time is set back a day so that a write of the same bytes would show. On a file just
  // written, the old and the new time could be too close to tell apart.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time("aktuell.txt", long_ago);
  EXPECT_EQ(RewriteMailbox("Lok 3\r\n", "Lok 3\r\n"), RewriteOutcome::AlreadyMarked);
  EXPECT_EQ(std::filesystem::last_write_time("aktuell.txt"), long_ago);

  // A marker box with more lines is a different text, and is written.
  EXPECT_EQ(RewriteMailbox("Lok 3\r\n", "Lok 3\r\nLok05\r\n"), RewriteOutcome::Rewritten);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), "Lok 3\r\nLok05\r\n");
}

// The marker has 7 bytes and the old mailbox 5000. Writing over the start without cutting the file
// would leave 4993 bytes of old text behind it.
TEST_F(RewriteMailboxTest, ShorterMarkerLeavesNoTail) {
  const std::string long_mailbox(5000, 'x');
  test::WriteFile("aktuell.txt", long_mailbox);
  EXPECT_EQ(RewriteMailbox(long_mailbox, "Lok 3\r\n"), RewriteOutcome::Rewritten);
  EXPECT_EQ(test::ReadFile("aktuell.txt"), "Lok 3\r\n");
}

// A mailbox written after the poll's read carries commands the poll has not seen.
TEST_F(RewriteMailboxTest, LeavesAMailboxWrittenSinceTheRead) {
  // The two ways differ for the check: writing in place changes the contents of the same file,
  // while a rename puts another file under the name. The new text must survive both.
  struct Case {
    const char* what;
    void (*write)(const char*);
  };
  // clang-format off
  const Case cases[] = {
    {"written in place",      [](const char* b) { test::WriteFile("aktuell.txt", b); }},
    {"renamed into place",    [](const char* b) { test::RenameIntoPlace("aktuell.txt", b); }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.write("Lok05\r\nLok06\r\n");
    EXPECT_EQ(RewriteMailbox(kRead, "Lok 3\r\n"), RewriteOutcome::LeftChanged);
    EXPECT_EQ(test::ReadFile("aktuell.txt"), "Lok05\r\nLok06\r\n");
  }
}

// However large a mailbox has grown since the read, its check reads one byte more than
// the poll read, and leaves it.
TEST_F(RewriteMailboxTest, LeavesAMailboxGrownSinceTheReadAfterOneByteMore) {
  test::WriteShapedFile("aktuell.txt", 16u << 20, test::Shape::ShortLines, kRead, "");
  const std::uint64_t before = test::BytesReadByThisThread();
  // A counter stuck at 0 would make the difference below 0 as well, and the limit would hold
  // without anything having been measured.
  ASSERT_GT(before, 0u) << "no read counter";
  EXPECT_EQ(RewriteMailbox(kRead, "Lok 3\r\n"), RewriteOutcome::LeftChanged);
  // kRead has 14 bytes, so the check may read 15, plus the allowance kCounterReads. The extra byte
  // is what tells a longer file from an equal one without reading the rest of its 16 MiB.
  EXPECT_LE(test::BytesReadByThisThread() - before,
            std::string_view(kRead).size() + 1 + test::kCounterReads);
  EXPECT_EQ(std::filesystem::file_size("aktuell.txt"), 16u << 20);
}

// No mailbox is written here. Opening the file in a way that creates it would leave a new one
// behind, so its absence is checked as well as the outcome.
TEST_F(RewriteMailboxTest, DoesNotCreateAVanishedMailbox) {
  EXPECT_EQ(RewriteMailbox(kRead, "Lok 3\r\n"), RewriteOutcome::LeftVanished);
  EXPECT_FALSE(std::filesystem::exists("aktuell.txt"));
}

TEST_F(RewriteMailboxTest, FailsToCreateWhenLockedOrADirectory) {
  struct Case {
    const char* what;
    bool lock;
  };
  for (const Case c : {Case{"held locked", true}, Case{"a directory", false}}) {
    SCOPED_TRACE(c.what);
    test::WriteFile("aktuell.txt", kRead);
    std::optional<test::HeldLock> other;
    if (c.lock) {
      // The optional lives until the end of the round, so the lock is still held during the
      // rewrite and the checks after it.
      other.emplace("aktuell.txt");
    } else {
      test::MakeDirectoryInstead("aktuell.txt");
    }
    try {
      RewriteMailbox(kRead, "Lok 3\r\n");
      ADD_FAILURE() << "rewrote";
    } catch (const StationError& e) {
      // Both obstacles end in the same exception. A mailbox that has changed or vanished is
      // reported by the return value instead.
      EXPECT_EQ(e.kind(), StationError::Kind::CannotCreate);
      EXPECT_STREQ(e.what(), "Datei aktuell.txt kann nicht erstellt werden");
    }
    // Only the locked case still has a file whose text can be compared. It must be whole: a failed
    // attempt may not have emptied it.
    if (c.lock) {
      EXPECT_EQ(test::ReadFile("aktuell.txt"), kRead);
    }
    // In the second round the name belongs to a directory, hence remove_all.
    std::filesystem::remove_all("aktuell.txt");
  }
}

}  // namespace
}  // namespace dcc
