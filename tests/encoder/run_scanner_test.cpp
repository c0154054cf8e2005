// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "encoder/line_encoder.h"
#include "tests/encoder/encoder_test_support.h"

namespace dcc {
namespace {

using test::Bits;
using test::Bytes;
using test::Hex;

// The twelve runs in the order Z0, O1, Z1, O2, ... O6.
std::array<int, 12> Runs(const LineEncoder& e) {
  // Zero runs stand at the even indexes and one runs at the odd ones, so an expected list reads in
  // the order the text runs from BitPos: "0 1 00 11" gives {1, 1, 2, 2, ...}.
  return {e.Z0, e.O1, e.Z1, e.O2, e.Z2, e.O3, e.Z3, e.O4, e.Z4, e.O5, e.Z5, e.O6};
}

// The defaulted comparison lets one EXPECT_EQ check all eight flags. FlagsOf fills the members by
// position, and as all are bool, a changed order here would swap flags without a compile error.
struct Flags {
  bool even1, even2, even3, even4, chain1, chain2, chain3, chain4;
  bool operator==(const Flags&) const = default;
};

Flags FlagsOf(const LineEncoder& e) {
  return {e.Even1, e.Even2, e.Even3, e.Even4, e.Chain1, e.Chain2, e.Chain3, e.Chain4};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Flags;
// without it a failure would show the struct as raw bytes. A bool prints as 0 or 1: "Even 1110
// Chain 0000".
void PrintTo(const Flags& f, std::ostream* os) {
  *os << "Even " << f.even1 << f.even2 << f.even3 << f.even4 << " Chain " << f.chain1 << f.chain2
      << f.chain3 << f.chain4;
}

// The expected flags follow one rule, worked from the back. An Even flag is set for a zero run of
// even length above 0. Chain4 is set when O4 is 5 and Even4 is clear; an earlier Chain is set when
// its one run is 5 and its Even flag equals the next Chain. In "3E 40", O1 is 5, Z1 is 3 and
// Chain2 is clear, so Even1 and Chain2 agree and Chain1 is set.
TEST(ScanRunsTest, RunsAndFlagsFromBitPos) {
  struct Case {
    const char* why;
    const char* bits;  // PacketBits, blanks for reading
    // Counted from 1. At 27 of the 28 characters just the last "0" and the closing "1" are left,
    // which gives {1, 1, 0, ...}.
    int bitPos;
    // A run the text no longer reaches is 0. The first entry is also 0 when the text at bitPos
    // begins with a one, as in "11111 00 1".
    std::array<int, 12> runs;
    Flags flags;
  };
  // clang-format off
  const Case cases[] = {
      {"03 7F at 1: O3 is 5 but Even3 set and Chain4 clear",
       "0 00000011 0 01111111 0 01111100 1", 1,
       {7, 2, 2, 7, 2, 5, 2, 1, 0, 0, 0, 0},
       {true, true, true, false, false, false, false, false}},
      {"3E 40 at 1: Even1 clear and Chain2 clear, so Chain1 set",
       "0 00111110 0 01000000 0 01111110 1", 1,
       {3, 5, 3, 1, 8, 6, 1, 1, 0, 0, 0, 0},
       {false, true, false, false, true, false, false, false}},
      {"runs stop at the end of the text: 0 1 at 27 of 28",
       "0 11111111 0 00000000 0 11111110 1", 27,
       {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {false, false, false, false, false, false, false, false}},
      {"five ones, then an even zero run, no five-run after: Chain1 clear",
       "11111 00 1", 1,
       {0, 5, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0},
       {true, false, false, false, false, false, false, false}},
      {"five ones, then an odd zero run: Chain1 set",
       "11111 000 1", 1,
       {0, 5, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0},
       {false, false, false, false, true, false, false, false}},
      {"O4 five with Z4 odd: Chain4 set",
       "0 1 0 1 0 1 0 11111 0 1", 1,
       {1, 1, 1, 1, 1, 1, 1, 5, 1, 1, 0, 0},
       {false, false, false, false, false, false, false, true}},
      {"O4 five with Z4 0 (end of text): Chain4 set",
       "0 1 0 1 0 1 0 11111", 1,
       {1, 1, 1, 1, 1, 1, 1, 5, 0, 0, 0, 0},
       {false, false, false, false, false, false, false, true}},
      {"O4 five with Z4 even: Chain4 clear",
       "0 1 0 1 0 1 0 11111 00 1", 1,
       {1, 1, 1, 1, 1, 1, 1, 5, 2, 1, 0, 0},
       {false, false, false, true, false, false, false, false}},
      {"a chain over two five-runs: Chain2 needs Even2 equal to Chain3",
       "0 1 0 11111 00 11111 0 1", 1,
       {1, 1, 1, 5, 2, 5, 1, 1, 0, 0, 0, 0},
       {false, true, false, false, false, true, true, false}},
      {"all twelve runs, the rest of the text ignored",
       "0 1 00 11 000 111 0000 1111 0 1 00 11 000", 1,
       {1, 1, 2, 2, 3, 3, 4, 4, 1, 1, 2, 2},
       {true, false, true, false, false, false, false, false}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new encoder for each case, so that no run or flag of the case before can make this one
    // pass.
    LineEncoder encoder;
    encoder.PacketBits = Bits(c.bits);
    encoder.BitPos = c.bitPos;
    // The scan reads PacketBits and BitPos, so both have to be set before it.
    encoder.ScanRuns();
    EXPECT_EQ(Runs(encoder), c.runs);
    EXPECT_EQ(FlagsOf(encoder), c.flags);
  }
}

// Texts of any length and content: a long text is measured like a short one, and any
// character other than "0" and "1" ends the runs like the end of the text.
TEST(ScanRunsTest, LongTextsAndOtherCharacters) {
  struct Case {
    std::string bits;
    int bitPos;
    // Runs alone, as these cases are about where measuring stops; the flags of long texts are
    // compared in ShortAndLongTextsAgree.
    std::array<int, 12> runs;
  };
  // The start position counts in long texts too: 70 zeros and "0110" hold 71 zeros in a row, and
  // from 65 on 7 of them are left. In "0011x0101" the runs after the "x" are not picked up again,
  // so the result stays {2, 2, 0, ...}. A position outside the text gives twelve zeros.
  const Case cases[] = {
      {std::string(100, '0') + "1", 1, {100, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {std::string(60, '1') + std::string(10, '0') + "1",
       1,
       {0, 60, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {std::string(70, '0') + "0110", 65, {7, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"0011x0101", 1, {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"x0101", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"0101", 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // past the end
      {"0101", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // before the start
      {"", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    LineEncoder encoder;
    // The text goes in as it stands, without Bits, since these strings have no blanks for reading.
    encoder.PacketBits = c.bits;
    encoder.BitPos = c.bitPos;
    encoder.ScanRuns();
    EXPECT_EQ(Runs(encoder), c.runs);
  }
}

// Short texts (measured on bit masks) and the same texts made long by characters that are
// neither "0" nor "1" (measured character by character) give the same runs.
TEST(ScanRunsTest, ShortAndLongTextsAgree) {
  // A fixed seed gives the same 2000 texts in each run of the test, so a failure can be repeated.
  std::uint32_t seed = 12345;
  // A linear congruential generator on 32 bits, where the unsigned overflow is the intended
  // modulus. Its low bits repeat after a few steps, which is why the callers shift them away
  // before taking a remainder.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    // 1 to 63 characters, never an empty text, so the remainder by length below is defined.
    const std::size_t length = 1 + (next() >> 8) % 63;
    std::string bits;
    // About one character in three is a one, so zero runs tend to be longer than one runs.
    for (std::size_t i = 0; i < length; ++i) bits += (next() >> 12) % 3 == 0 ? '1' : '0';
    // Between 1 and length, so the scan starts inside the text in every round.
    const int bitPos = 1 + static_cast<int>((next() >> 8) % length);
    LineEncoder shortText;
    shortText.PacketBits = bits;
    shortText.BitPos = bitPos;
    shortText.ScanRuns();
    LineEncoder longText;
    // The 80 added characters bring the length to between 81 and 143. The first "x" stands right
    // where the short text ends, so both scans have to stop at the same place.
    longText.PacketBits = bits + std::string(80, 'x');
    longText.BitPos = bitPos;
    longText.ScanRuns();
    // Stops at the first round that differs and prints the text and position, enough to make a
    // case of its own from it.
    ASSERT_EQ(Runs(shortText), Runs(longText)) << bits << " at " << bitPos;
    ASSERT_EQ(FlagsOf(shortText), FlagsOf(longText)) << bits << " at " << bitPos;
  }
}

// The first text fills all twelve runs and the second has four, so the last eight must be set back
// to 0 and not keep their old lengths.
TEST(ScanRunsTest, OverwritesEveryRunOfTheLastScan) {
  LineEncoder encoder;
  encoder.PacketBits = Bits("0 1 00 11 000 111 0000 1111 0 1 00 11 000");
  // BitPos is not set in this test. The second scan can find all five leading ones only if BitPos
  // is 1 in a new encoder and the first scan leaves it there.
  encoder.ScanRuns();
  encoder.PacketBits = Bits("11111 000 1");
  encoder.ScanRuns();
  EXPECT_EQ(Runs(encoder), (std::array<int, 12>{0, 5, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(encoder.Chain1);
}

// With Chain1 set all Z0 zeros are encoded, otherwise one fewer, but not less than none. An odd
// count begins with F0 for a single zero, then each C6 takes two. Z0 16 with Chain1 clear leaves
// 15 to encode: F0 and seven C6, 1 + 14.
TEST(EmitLeadZerosTest, EncodesZ0WholeOrAllButItsLastZero) {
  struct Case {
    const char* why;
    int z0;
    bool chain1;
    const char* appended;
    // How far BitPos moves, which is the number of zeros encoded and not the number of bytes
    // appended.
    int advance;
    bool leadZerosDone;
  };
  // clang-format off
  const Case cases[] = {
      {"00 02: Z0 16, even, last zero left",      16, false, "F0 C6 C6 C6 C6 C6 C6 C6", 15, false},
      {"03 7F: Z0 7, odd, last zero left",         7, false, "C6 C6 C6",                  6, false},
      {"00 00: Z0 27",                            27, false, "C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6", 26, false},
      {"Z0 1, Chain1 clear: nothing",              1, false, "",                          0, false},
      {"Z0 2, Chain1 clear: F0 alone",             2, false, "F0",                        1, false},
      {"Z0 0, Chain1 clear: nothing",              0, false, "",                          0, false},
      {"Z0 1, Chain1 set: F0, all encoded",        1, true,  "F0",                        1, true},
      {"Z0 0, Chain1 set: nothing, still done",    0, true,  "",                          0, true},
      {"3E 40: Z0 3, Chain1 set: F0 C6",           3, true,  "F0 C6",                     3, true},
      {"Z0 4, Chain1 set: C6 C6",                  4, true,  "C6 C6",                     4, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LineEncoder encoder;
    // Bytes already on the line, to show that the step appends and keeps what is there.
    encoder.LineBytes = Bytes("55 55");
    // A start other than 0 or 1 tells adding to BitPos apart from setting it.
    encoder.BitPos = 5;
    // Z0 and Chain1 are set by hand and no text is scanned, so this step is tested apart from
    // ScanRuns.
    encoder.Z0 = c.z0;
    encoder.Chain1 = c.chain1;
    encoder.LeadZerosDone = !c.leadZerosDone;  // must be written either way
    encoder.EmitLeadZeros();
    // The expected text passes through Bytes and Hex too, so the blank left at its end when
    // nothing is appended does not matter.
    EXPECT_EQ(Hex(encoder.LineBytes), Hex(Bytes("55 55 " + std::string(c.appended))));
    EXPECT_EQ(encoder.BitPos, 5 + c.advance);
    EXPECT_EQ(encoder.LeadZerosDone, c.leadZerosDone);
  }
}

// The scanner and the lead-zero step together, at the start of real messages.
TEST(EmitLeadZerosTest, FirstIterationOfMessages) {
  struct Case {
    const char* message;
    const char* lineBytes;
    int bitPos;
    bool leadZerosDone;
  };
  // BitPos starts at 1. "3E 40" has three leading zeros and Chain1 set, so all three go and BitPos
  // becomes 4. "03 7F" has seven and Chain1 clear, so six go and BitPos becomes 7, on the zero
  // left over.
  const Case cases[] = {
      {"03 7F", "55 55 C6 C6 C6", 7, false},
      {"3E 40", "55 55 F0 C6", 4, true},
      {"00 02", "55 55 F0 C6 C6 C6 C6 C6 C6 C6", 16, false},
      {"00 00", "55 55 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6", 27, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LineEncoder encoder;
    encoder.MessageBytes = Bytes(c.message);
    // The order matters: this makes the text from MessageBytes, ScanRuns measures that text, and
    // EmitLeadZeros uses the runs and Chain1 of that scan.
    encoder.BuildPacketBits();
    encoder.LineBytes = Bytes("55 55");
    encoder.BitPos = 1;
    encoder.ScanRuns();
    encoder.EmitLeadZeros();
    EXPECT_EQ(Hex(encoder.LineBytes), c.lineBytes);
    EXPECT_EQ(encoder.BitPos, c.bitPos);
    EXPECT_EQ(encoder.LeadZerosDone, c.leadZerosDone);
  }
}

}  // namespace
}  // namespace dcc
