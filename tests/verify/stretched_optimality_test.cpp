// SPDX-License-Identifier: GPL-3.0-or-later
// The stretched encoder's framing against the exhaustive search over all framings: no
// framing is shorter than the one it chooses, its choice is the first of the least in the
// documented order, and it finds no framing exactly where none exists.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "encoder/stretched_framing.h"
#include "verify/framing_search.h"

namespace dcc {
namespace {

stretch::DccBits BitsOf(std::string_view text) {
  stretch::DccBits bits;
  for (const char c : text) bits.Push(c == '1');
  return bits;
}

// Compares the dynamic program's framing of `text` with the search's; returns whether one exists.
bool ExpectSameAsSearch(std::string_view text, int minPreamble) {
  const std::optional<stretch::Framing> framing = stretch::FrameBits(BitsOf(text), minPreamble);
  if (!framing) {
    EXPECT_FALSE(AnyFramingExists(text, minPreamble)) << "a framing exists, but none was found";
    return false;
  }
  const int lineBits = framing->lineBits;
  EXPECT_EQ(lineBits % stretch::kFrameLineBits, 0);
  // The least line time: nothing shorter, even by one frame.
  EXPECT_FALSE(SearchFraming(text, minPreamble, lineBits - 1).has_value()) << "a shorter framing exists";
  // The tie-break: the first of the least, fewest preamble bits, then each "0" shortest.
  const std::optional<FoundFraming> first = SearchFraming(text, minPreamble, lineBits);
  if (!first) {
    ADD_FAILURE() << "the search finds no framing of " << lineBits << " line bits";
    return true;
  }
  EXPECT_EQ(framing->preambleOnes, first->preambleOnes);
  EXPECT_EQ(framing->trailingOnes, first->trailingOnes);
  EXPECT_EQ(first->lineBits, lineBits);
  for (int i = 0; i < framing->bitCount; ++i) {
    const int space = framing->spaceLineBits[static_cast<std::size_t>(i)];
    const int mark = framing->markLineBits[static_cast<std::size_t>(i)];
    EXPECT_EQ(space + mark, first->bitLineBits[static_cast<std::size_t>(i)]) << "bit " << i;
    // Halves split evenly, the space half the shorter; a "1" one line bit each.
    EXPECT_TRUE(mark == space || mark == space + 1) << "bit " << i;
    EXPECT_EQ(text[static_cast<std::size_t>(i)] == '1', space == 1 && mark == 1) << "bit " << i;
  }
  return true;
}

TEST(StretchedOptimalityTest, BitPatternsAgainstTheSearch) {
  struct Case {
    const char* name;
    const char* bits;
    bool framable;
  };
  // clang-format off
  const Case cases[] = {
      {"nothing",                           "",                         true},
      {"one 1",                             "1",                        true},
      {"one 0",                             "0",                        true},
      {"a 0 ends the line",                 "10",                       true},
      {"zeros only",                        "000000000",                true},
      {"four 1 bits from a 0",              "011110",                   true},
      {"four 1 bits, twice",                "01111011110",              true},
      {"four 1 bits, three times",          "0111101111011110",         true},
      {"four 1 bits, four times, then 000", "01111011110111101111000",  false},
      {"four 1 bits, four times, then 0",   "011110111101111011110",    false},
      {"three runs of four, spaced by 00",  "01111001111001111",        true},
      {"five 1 bits fill a frame",          "0111110111110111110",      true},
      {"odd runs of 1 bits",                "010111011111110",          true},
      {"three 1 bits after every 0",        "0111011101110111",         true},
      {"idle packet FF 00",                 "0111111110000000000111111111", true},
      {"mixed",                             "0011010010111100001011111010", true},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (const int preamble : {10, 14, 30}) {
      SCOPED_TRACE(std::string(c.name) + ", preamble " + std::to_string(preamble));
      EXPECT_EQ(ExpectSameAsSearch(c.bits, preamble), c.framable);
    }
  }
}

TEST(StretchedOptimalityTest, EveryTwoByteMessageAgainstTheSearch) {
  int framed = 0;
  for (int value = 0; value < 0x10000; ++value) {
    const char data[2] = {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    const std::string bits = StretchedPacketBits(std::string_view(data, 2));
    SCOPED_TRACE(bits);
    if (ExpectSameAsSearch(bits, 14)) ++framed;
    if (testing::Test::HasFailure()) return;  // one message's failures are enough to read
  }
  EXPECT_EQ(framed, 0x10000);  // every two-byte packet has a framing
}

// The preamble is at least what is asked and at most four more; the line ends with the
// frame of the last bit.
TEST(StretchedOptimalityTest, PreambleAndTrailingOnesStayInTheirFrames) {
  const std::string bits = StretchedPacketBits("\x03\x3F\xC0");
  for (int minPreamble = 10; minPreamble <= 30; ++minPreamble) {
    SCOPED_TRACE(minPreamble);
    const std::optional<stretch::Framing> framing = stretch::FrameBits(BitsOf(bits), minPreamble);
    ASSERT_TRUE(framing.has_value());
    EXPECT_GE(framing->preambleOnes, minPreamble);
    EXPECT_LE(framing->preambleOnes, minPreamble + 4);
    EXPECT_LE(framing->trailingOnes, 4);
    ExpectSameAsSearch(bits, minPreamble);
  }
}

}  // namespace
}  // namespace dcc
