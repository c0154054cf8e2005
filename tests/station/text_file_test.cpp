// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "command_files/loco_status.h"
#include "command_files/mailbox.h"
#include "command_files/station_error.h"
#include "command_files/text_lines.h"
#include "station_test_support.h"
#include "tests/support/large_files.h"

namespace dcc {
namespace {

using namespace std::string_literals;

// One row of the split table. The input is a std::string, not a char pointer, so a row can hold
// code 0; such a row needs the s suffix, because a plain literal would be cut at the first zero.
struct SplitCase {
  std::string bytes;
  TextLines lines;
  const char* what;
};

// A line end closes a line and does not separate two, so a final one adds nothing, while text
// after the last one still counts as a line. CR directly followed by LF is taken as one end: in
// "a\r\r\nb" the first CR closes "a", the CR LF closes an empty line, and "b" remains.
TEST(TextLinesTest, SplitsAtEveryKindOfLineEnd) {
  // clang-format off
  const SplitCase cases[] = {
    {"",                  {},                    "empty file: no line"},
    {"a",                 {"a"},                 "text without line end"},
    {"a\r\n",             {"a"},                 "final CR LF adds no line"},
    {"a\n",               {"a"},                 "final LF adds no line"},
    {"a\r",               {"a"},                 "final CR adds no line"},
    {"a\r\nb\r\n",        {"a", "b"},            "two CR LF lines"},
    {"a\rb\nc",           {"a", "b", "c"},       "CR alone and LF alone"},
    {"Lok07\r\n\r\n",     {"Lok07", ""},         "an empty line inside counts"},
    {"\r\n",              {""},                  "one empty line"},
    {"a\n\rb",            {"a", "", "b"},        "LF CR is two line ends"},
    {"a\r\r\nb",          {"a", "", "b"},        "CR, then CR LF"},
    {"a\0b\xff\r\n"s,     {"a\0b\xff"s},         "code 0 and 8-bit bytes are characters"},
  };
  // clang-format on
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SplitLines(c.bytes), c.lines);
  }
}

// Both accessors count from 1, so index 3 of a two-character text or a two-line list is the first
// one past the end, and it yields a value instead of failing.
TEST(TextLinesTest, PastTheEndReadsCodeZeroAndEmptyLine) {
  EXPECT_EQ(CharAt("+5", 1), '+');
  EXPECT_EQ(CharAt("+5", 2), '5');
  EXPECT_EQ(CharAt("+5", 3), '\0');
  EXPECT_EQ(CharAt("", 1), '\0');
  const TextLines lines = {"1", "0"};
  EXPECT_EQ(LineAt(lines, 1), "1");
  EXPECT_EQ(LineAt(lines, 2), "0");
  EXPECT_EQ(LineAt(lines, 3), "");
  EXPECT_EQ(LineAt({}, 1), "");
}

class TextFileTest : public test::WorkDirTest {};

TEST_F(TextFileTest, ReadsBytesAndLines) {
  // Three lines from two kinds of line end and an unterminated last line; the zero right after the
  // CR LF must end neither the bytes nor the second line.
  const std::string bytes = "Lok07\r\n\0\xfe\rLok12"s;
  test::WriteFile("aktuell.txt", bytes);
  const TextFile file = ReadTextFile("aktuell.txt", kMailboxLimit);
  EXPECT_EQ(file.bytes, bytes);
  EXPECT_EQ(file.lines, (TextLines{"Lok07", "\0\xfe"s, "Lok12"}));
}

TEST_F(TextFileTest, ReadsAFileLargerThanOneBuffer) {
  std::string bytes;
  // Each hundred lines take 10 * 6 + 90 * 7 = 690 bytes, so the file has 20700.
  for (int i = 0; i < 3000; ++i) bytes += "Lok" + std::to_string(i % 100) + "\r\n";
  test::WriteFile("aktuell.txt", bytes);
  const TextFile file = ReadTextFile("aktuell.txt", kMailboxLimit);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not the whole text twice.
  EXPECT_TRUE(file.bytes == bytes) << file.bytes.size() << " bytes read of " << bytes.size();
  EXPECT_EQ(file.lines.size(), 3000u);
}

TEST_F(TextFileTest, SplitsOffOnlyTheLinesAskedFor) {
  test::WriteFile("Lok7F.txt", "1\r\n0\r\n1\r\nrest\r\nmore");
  // The third argument caps the lines only: bytes still holds "rest" and "more", and the third
  // line is "1", not the unsplit remainder.
  const TextFile file = ReadTextFile("Lok7F.txt", kLocoFileLimit, 3);
  EXPECT_EQ(file.bytes, "1\r\n0\r\n1\r\nrest\r\nmore");
  EXPECT_EQ(file.lines, (TextLines{"1", "0", "1"}));
  // A cap of 0 gives no lines, and a cap above the number of lines present adds no empty ones.
  EXPECT_EQ(SplitLines("a\rb", 0), TextLines{});
  EXPECT_EQ(SplitLines("a\rb", 5), (TextLines{"a", "b"}));
}

// A file is read whole up to its limit, and refused whole beyond it: one byte more, or
// sixteen megabytes more, of any shape. Beyond it, no more than the first buffer is read.
TEST_F(TextFileTest, ReadsUpToTheLimitAndRefusesALargerFileWhole) {
  constexpr std::size_t kLimit = 10000;  // not a multiple of the buffers
  struct Case {
    std::size_t size;
    bool read;
  };
  for (const test::Shape shape : test::kShapes) {
    for (const Case c : {Case{kLimit - 1, true}, Case{kLimit, true}, Case{kLimit + 1, false},
                         Case{16u << 20, false}}) {
      SCOPED_TRACE(std::string(test::ShapeName(shape)) + ", " + std::to_string(c.size) + " bytes");
      test::WriteShapedFile("aktuell.txt", c.size, shape, "Lok07\r\n", "\r\nLok12\r\n");
      // Taken after the file is written and just before the read, so that the difference covers
      // this one call.
      const std::uint64_t before = test::BytesReadByThisThread();
      // A counter stuck at zero would let the upper bound in the catch block pass without proving
      // anything.
      ASSERT_GT(before, 0u) << "no read counter";
      try {
        const TextFile file = ReadTextFile("aktuell.txt", kLimit);
        EXPECT_TRUE(c.read) << "read";
        EXPECT_EQ(file.bytes.size(), c.size);
        EXPECT_TRUE(file.bytes == test::ReadFile("aktuell.txt"));
        ASSERT_GE(file.lines.size(), 2u);
        EXPECT_EQ(file.lines.front().substr(0, 5), "Lok07");
        EXPECT_EQ(file.lines.back(), "Lok12");
      } catch (const StationError& e) {
        EXPECT_FALSE(c.read) << e.what();
        EXPECT_EQ(e.kind(), StationError::Kind::TooLarge);
        EXPECT_STREQ(e.what(), "Datei aktuell.txt ist größer als 10000 Bytes");
        // The same bound applies to 10001 bytes and to 16 MiB, so the cost of a refusal must not
        // grow with the file.
        EXPECT_LE(test::BytesReadByThisThread() - before, 4096 + test::kCounterReads);
      }
    }
  }
}

TEST_F(TextFileTest, ReleasesItsLockAfterReading) {
  test::WriteFile("Lok7S.txt", "+05\r\n");
  // The result is discarded, so by the next statement both the call and the TextFile it returned
  // are gone.
  ReadTextFile("Lok7S.txt", kLocoFileLimit);
  test::HeldLock other("Lok7S.txt");  // fails its expectations if the station still held it
}

// The cases share one directory and one file name, so their order matters: "missing" arranges
// nothing and has to come first, and the later ones clear the name before making their own entry.
// A FIFO without a writer would block a plain opening for reading, so a regression there can show
// up as a hang.
TEST_F(TextFileTest, FailsToOpenWithTheFileName) {
  struct Case {
    const char* what;
    void (*arrange)();
  };
  // clang-format off
  const Case cases[] = {
    {"missing",          [] {}},
    {"a directory",      [] { test::MakeDirectoryInstead("Lok7F.txt"); }},
    {"a FIFO",           [] { std::filesystem::remove_all("Lok7F.txt"); ASSERT_EQ(::mkfifo("Lok7F.txt", 0600), 0); }},
    {"an endless device", [] { std::filesystem::remove_all("Lok7F.txt");
                               // This device opens without error and never reaches an end, so a
                               // failing open call alone cannot produce the expected CannotOpen.
                               std::filesystem::create_symlink("/dev/zero", "Lok7F.txt"); }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    try {
      ReadTextFile("Lok7F.txt", kLocoFileLimit);
      ADD_FAILURE() << "read";
    } catch (const StationError& e) {
      // The kind tells this refusal from TooLarge, which a read running into the limit would give.
      EXPECT_EQ(e.kind(), StationError::Kind::CannotOpen);
      EXPECT_STREQ(e.what(), "Datei Lok7F.txt kann nicht geöffnet werden");
    }
  }
}

TEST_F(TextFileTest, FailsToOpenAFileLockedByAnotherProgram) {
  test::WriteFile("aktuell.txt", "Lok07\r\nLok12\r\n");
  // Held until the test ends, so it spans the read. The file exists and has ordinary contents,
  // which leaves the lock as the reason for the failure; the message is the same as for a missing
  // file.
  test::HeldLock other("aktuell.txt");
  try {
    ReadTextFile("aktuell.txt", kMailboxLimit);
    ADD_FAILURE() << "read";
  } catch (const StationError& e) {
    EXPECT_STREQ(e.what(), "Datei aktuell.txt kann nicht geöffnet werden");
  }
}

}  // namespace
}  // namespace dcc
