// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/encoding_check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/hex_text.h"
#include "tests/monitor/test_lines.h"
#include "verify/encoding_sweep.h"

namespace dcc {
namespace {

using test::Hex;

// Takes byte values 0 to 255 as int. Above 127 the char may be negative, but the bits are the
// same.
ByteString Message(int a, int b) { return {static_cast<char>(a), static_cast<char>(b)}; }

// Each byte follows a 0 bit, the last byte is the XOR of the others, and a 1 ends the packet. Two
// message bytes give 3 x 9 + 1 = 28 bits, three give 37. For 03 3F 80 the error byte is BC.
TEST(EncodingCheckTest, PacketBitsFollowThePacketLayout) {
  struct Case {
    const char* message;
    const char* bits;
  };
  // clang-format off
  const Case cases[] = {
      {"FF 00",       "0111111110000000000111111111"},
      {"00 00",       "0000000000000000000000000001"},
      {"03 3F 80",    "0000000110001111110100000000101111001"},
      {"03 3F 80 55", "0000000110001111110100000000101111001"},  // the first three bytes
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(PacketBitsOf(Hex(c.message)), c.bits);
  }
}

// The judgement on its own, on lines written by hand.
TEST(EncodingCheckTest, JudgesLinesByTheBitsTheyCarry) {
  // `trailingOnes` is compared for exact lines alone and `firstDifference` for inexact ones; the
  // value given for the other in a case is just a filler. The preamble and hasF0 are checked in
  // both.
  struct Case {
    const char* name;
    const char* message;
    std::string line;
    EncodingCheck::Outcome outcome;
    int preamble;
    int trailingOnes;
    bool hasF0;
    std::size_t firstDifference;
  };
  // Carries ten preamble bits, the 28 packet bits and one further 1, so 39 bits numbered 0 to 38.
  // The packet starts at bit 10 and its second byte fills bits 20 to 27. FF 01 therefore first
  // differs at 27, and anything wrong appended to the line shows at 39.
  const std::string idle = Hex("55 55 56 55 C6 C6 C6 C6 C6 55 55");
  using O = EncodingCheck::Outcome;
  // clang-format off
  const Case cases[] = {
      {"idle line",              "FF 00", idle,                                      O::Exact,   10, 1, false, 0},
      {"preamble of eleven",     "FF 00", Hex("55 55 E1 55 95 C6 C6 C6 C6 F0 55 55"), O::Exact,  11, 1, true,  0},
      {"a lone 0 as F0",         "FF 00", Hex("55 55 F0 55 95 C6 C6 C6 C6 F0 55 55"), O::Exact,  10, 1, true,  0},
      {"preamble of fifteen",    "FF 00", Hex("55") + idle,                          O::Inexact, 15, 0, false, 11},
      {"preamble of five",       "FF 00", idle.substr(1),                            O::Inexact,  5, 0, false, 5},
      {"wrong error byte",       "FF 01", idle,                                      O::Inexact, 10, 0, false, 27},
      {"packet cut short",       "FF 00", idle.substr(0, 9),                         O::Inexact, 10, 0, false, 29},
      {"a bit error after it",   "FF 00", idle + Hex("00"),                          O::Inexact, 10, 0, false, 39},
      {"a zero after it",        "FF 00", idle + Hex("C6"),                          O::Inexact, 10, 0, false, 39},
  };
  // clang-format on
  EncodingChecker checker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Judge is given the line, unlike Check, which encodes the message itself. This allows lines
    // the encoder would not produce.
    const EncodingCheck check = checker.Judge(Hex(c.message), c.line);
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.preamble, c.preamble);
    EXPECT_EQ(check.hasF0, c.hasF0);
    if (c.outcome == O::Exact) {
      EXPECT_EQ(check.trailingOnes, c.trailingOnes);
    } else {
      EXPECT_EQ(check.firstDifference, c.firstDifference);
    }
  }
}

// Three ways to get no line: a message too short, one the encoder finds no leaf for, and one it
// answers with a diagnostic text. The first two leave `diagnostic` empty, but each of the cases
// must explain itself in `failure`.
TEST(EncodingCheckTest, ReportsWhatTheEncoderRefuses) {
  struct Case {
    const char* message;
    EncodingCheck::Outcome outcome;
    const char* diagnostic;
  };
  using O = EncodingCheck::Outcome;
  // clang-format off
  const Case cases[] = {
      {"01",       O::TooShort,   ""},
      {"0E 0F F7", O::NoLeaf,     ""},
      {"DC F7 F7", O::Diagnostic, "Fehler1"},
      {"DE F7 F7", O::Diagnostic, "Fehler2"},
      {"F7 F7 DF", O::Diagnostic, "Fehler3"},
      {"DF F7 F7", O::Diagnostic, "Fehler4"},
      {"8F EF EF", O::Diagnostic, "Fehler 11"},
  };
  // clang-format on
  EncodingChecker checker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const EncodingCheck check = checker.Check(Hex(c.message));
    EXPECT_EQ(check.outcome, c.outcome);
    EXPECT_EQ(check.diagnostic, c.diagnostic);
    EXPECT_FALSE(check.failure.empty());
    EXPECT_TRUE(check.line.empty());
  }
}

// Every two-byte message, encoded and read back through the monitor: ten preamble "1"
// bits, or eleven where the start-bit byte was rewritten to E1; exactly the 28 packet
// bits; then zero to four "1" bits; and never the byte F0.
TEST(EncodingCheckTest, EveryTwoByteMessageIsCarriedExactly) {
  EncodingChecker checker;
  // Both loops stop at ten failures, so a general fault does not print up to 65,536 messages.
  int failures = 0;
  for (int a = 0; a < 256 && failures < 10; ++a) {
    for (int b = 0; b < 256 && failures < 10; ++b) {
      const ByteString message = Message(a, b);
      const EncodingCheck check = checker.Check(message);
      // The size is tested first, because a refused message has an empty line and no third byte to
      // look at.
      const bool startBitRewritten = check.line.size() >= 3 && check.line[2] == '\xE1';
      // The total length is checked as well as the parts: with ten preamble bits and one trailing
      // 1 it must be 10 + 28 + 1 = 39, which leaves no room for uncounted bits.
      const bool ok = check.outcome == EncodingCheck::Outcome::Exact && !check.hasF0 &&
                      check.preamble == (startBitRewritten ? 11 : 10) &&
                      check.trailingOnes >= 0 && check.trailingOnes <= 4 &&
                      check.bits.size() ==
                          static_cast<std::size_t>(check.preamble) + 28 + check.trailingOnes;
      if (!ok) {
        ++failures;
        ADD_FAILURE() << "message " << SpacedHex(message) << ": line " << SpacedHex(check.line)
                      << ", bits " << check.bits << ", preamble " << check.preamble
                      << ", F0 " << check.hasF0 << ", first difference at bit "
                      << check.firstDifference << (check.failure.empty() ? "" : ", ")
                      << check.failure;
      }
    }
  }
}

// The rewrite of the start-bit byte is the only change of DCC bits the refinement makes,
// and in the locomotive range (address 01..63, instruction 40..9F or B0..BF) it hits
// exactly these 119 messages.
std::set<ByteString> ExpectedElevenBitPreambles() {
  // The entries add up as 1 for address 07, 3 + 4 + 15 = 22 for 1C, and 7 + 8 + 8 + 9 = 32 for
  // each of 1E, 1F and 3E: 1 + 22 + 96 = 119.
  std::set<ByteString> expected;
  expected.insert(Message(0x07, 0x7D));
  for (const int i : {0x7D, 0x80, 0x81}) expected.insert(Message(0x1C, i));
  for (int i = 0x84; i <= 0x87; ++i) expected.insert(Message(0x1C, i));
  for (int i = 0x90; i <= 0x9E; ++i) expected.insert(Message(0x1C, i));
  for (const int address : {0x1E, 0x1F, 0x3E}) {
    for (const int i : {0x40, 0x42, 0x43, 0x60, 0x62, 0x63, 0x71}) expected.insert(Message(address, i));
    for (int i = 0x48; i <= 0x4F; ++i) expected.insert(Message(address, i));
    for (int i = 0x68; i <= 0x6F; ++i) expected.insert(Message(address, i));
    for (int i = 0x74; i <= 0x7C; ++i) expected.insert(Message(address, i));
  }
  return expected;
}

TEST(EncodingCheckTest, InTheLocomotiveRangeExactlyTheListedMessagesGetElevenPreambleBits) {
  const std::set<ByteString> expected = ExpectedElevenBitPreambles();
  // A set swallows duplicates without a word, so overlapping ranges in the list would show up here
  // as a smaller size.
  ASSERT_EQ(expected.size(), 119u);

  EncodingChecker checker;
  std::set<ByteString> found;
  int inRange = 0;
  for (int a = 0x01; a <= 0x63; ++a) {
    for (int i = 0x40; i <= 0xBF; ++i) {
      // Leaves out A0 to AF, the gap between the two instruction ranges.
      if (i >= 0xA0 && i <= 0xAF) continue;
      ++inRange;
      const ByteString message = Message(a, i);
      const EncodingCheck check = checker.Check(message);
      ASSERT_EQ(check.outcome, EncodingCheck::Outcome::Exact) << SpacedHex(message);
      // Collects any preamble other than ten, so an unexpected length is reported too and not just
      // eleven.
      if (check.preamble != 10) found.insert(message);
    }
  }
  // 99 addresses times 96 + 16 = 112 instructions; a slip in the loop bounds would change this
  // product.
  EXPECT_EQ(inRange, 11088);
  // Compared in both directions, so that a failure names the message that is extra or missing
  // instead of just saying that two sets differ.
  for (const ByteString& m : found) {
    EXPECT_TRUE(expected.count(m)) << SpacedHex(m) << " has " << checker.Check(m).preamble
                                   << " preamble bits but is not listed";
  }
  for (const ByteString& m : expected) {
    EXPECT_TRUE(found.count(m)) << SpacedHex(m) << " is listed but keeps ten preamble bits";
  }
}

// Messages of two bytes shared among three workers. The total of 256 x 256 = 65,536 shows that
// none was left out or counted twice where the shares meet.
TEST(EncodingSweepTest, CountsEveryTwoByteMessageAcrossWorkers) {
  const SweepTally tally = SweepMessages(2, 3);
  EXPECT_EQ(tally.messages, 65536u);
  EXPECT_EQ(tally.exact, 65536u);
  EXPECT_EQ(tally.inexact, 0u);
  EXPECT_EQ(tally.noLeaf, 0u);
  EXPECT_EQ(tally.diagnosticCount(), 0u);
  EXPECT_EQ(tally.withF0, 0u);
  EXPECT_EQ(tally.preamble[10] + tally.preamble[11], 65536u);
  // At least 119, not exactly: the sweep also covers messages outside the locomotive range, and
  // those may get eleven bits as well.
  EXPECT_GE(tally.preamble[11], 119u);
  std::uint64_t trailing = 0;
  // `trailingOnes` is indexed by the number of 1 bits after the packet. If 0 to 4 add up to all
  // messages, no line had more.
  for (int n = 0; n <= 4; ++n) trailing += tally.trailingOnes[n];
  EXPECT_EQ(trailing, 65536u);
  // Four-byte messages are rejected with an exception instead of being swept.
  EXPECT_THROW(SweepMessages(4, 1), std::invalid_argument);
}

}  // namespace
}  // namespace dcc
