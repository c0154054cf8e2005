// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "encoder/encode_message.h"
#include "encoder/line_encoder.h"
#include "tests/encoder/encoder_test_support.h"
#include "tests/encoder/message_corpus.h"

namespace dcc {
namespace {

using test::Bits;
using test::Bytes;
using test::DccBits;
using test::Hex;
using test::PacketBitsOf;

const std::string Preamble(10, '1');

// One iteration of the encoding loop, as EncodeBits runs it.
void Iterate(LineEncoder& encoder) {
  encoder.ScanRuns();
  encoder.EmitLeadZeros();
  encoder.EmitPattern();
}

// Before refinement every line carries the ten preamble ones, exactly the packet bits and
// then zero to two "1" bits.
TEST(EncodeBitsTest, WorkedMessagesBeforeRefinement) {
  for (const test::MessageCase& c : test::WorkedMessages) {
    SCOPED_TRACE(std::string(c.message) + ": " + std::string(c.why));
    LineEncoder encoder;
    encoder.MessageBytes = Bytes(c.message);
    encoder.BuildPacketBits();
    encoder.EncodeBits();
    EXPECT_EQ(Hex(encoder.LineBytes), c.unrefined);
    const std::string bits = DccBits(encoder.LineBytes);
    const std::string packet = Preamble + PacketBitsOf(Bytes(c.message));
    ASSERT_EQ(bits.substr(0, packet.size()), packet);
    EXPECT_LE(bits.size() - packet.size(), 2u);
    EXPECT_EQ(bits.find('0', packet.size()), std::string::npos);
  }
}

// Iteration by iteration: where BitPos stands before and after, and what is appended.
TEST(EncodeBitsTest, IterationsOfWorkedMessages) {
  struct Step {
    int bitPos;
    const char* appended;  // by EmitLeadZeros and EmitPattern together
    int bitPosAfter;
  };
  struct Case {
    const char* message;
    std::vector<Step> steps;
  };
  // clang-format off
  const Case cases[] = {
      {"03 7F", {{1,  "C6 C6 C6 78 E1", 11},   // node A, Chain2 clear, Even1 set
                 {11, "78 55 E1",       20},   // node A, seven ones
                 {20, "5C 95",          27},   // node C, one zero left
                 {27, "78",             29}}}, // node A, both flags clear
      {"3E 40", {{1,  "F0 C6 55",        9},   // Chain1 set: all zeros, then node C
                 {9,  "C6 96",          14},   // node A, O1 1, flags differ
                 {14, "C6 C6 C6 78 55", 27},   // node A, O1 6
                 {27, "78",             29}}},
      {"01 F7", {{1,  "F0 C6 C6 C6 78", 10},   // seven zeros, then node A
                 {10, "56 59 59 65 71", 29}}}, // A, B, D, E, E1, E3, E4
      {"00 00", {{1,  "C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 C6 78", 29}}},
      {"0C 0F F7", {{1,  "C6 C6 5C",                   8},
                    {8,  "C6 C6 C6 56 59 65 65 95 E1", 36},  // node F4, O5 1, Z5 2: +22
                    {36, "78",                         38}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LineEncoder encoder;
    encoder.MessageBytes = Bytes(c.message);
    encoder.BuildPacketBits();
    encoder.LineBytes = Bytes("55 55");
    encoder.BitPos = 1;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.bitPos);
      ASSERT_EQ(encoder.BitPos, step.bitPos);
      const std::size_t before = encoder.LineBytes.size();
      Iterate(encoder);
      EXPECT_EQ(Hex(encoder.LineBytes.substr(before)), step.appended);
      EXPECT_EQ(encoder.BitPos, step.bitPosAfter);
    }
    EXPECT_GE(encoder.BitPos, static_cast<int>(encoder.PacketBits.size()));
  }
}

// End leaves: the rest of the packet, BitPos to the end, perhaps further "1" bits.
TEST(EncodeBitsTest, EndLeaves) {
  struct Case {
    const char* message;
    const char* lastBytes;
    int extraOnes;
    const char* why;
  };
  const Case cases[] = {
      {"00 07", "78 55", 2, "node B with Z1 0: four last ones"},
      {"FF 00", "78 55 55", 2, "node A with O1 9: error byte FF and the end bit"},
      {"06 0F F7", "56 59 65 65 55 71", 0, "node F1 with O4 7 and Z4 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LineEncoder encoder;
    encoder.MessageBytes = Bytes(c.message);
    encoder.BuildPacketBits();
    encoder.EncodeBits();
    const std::string last = c.lastBytes;
    const std::string line = Hex(encoder.LineBytes);
    EXPECT_EQ(line.substr(line.size() - last.size()), last) << line;
    EXPECT_EQ(encoder.BitPos, static_cast<int>(encoder.PacketBits.size()));
    EXPECT_EQ(DccBits(encoder.LineBytes),
              Preamble + PacketBitsOf(Bytes(c.message)) + std::string(c.extraOnes, '1'));
  }
}

// Single iterations on texts made for one node each.
TEST(EmitPatternTest, NodesOnGivenBits) {
  struct Case {
    const char* why;
    const char* bits;
    const char* appended;
    int bitPosAfter;
  };
  // clang-format off
  const Case cases[] = {
      {"node C, Z0 0, Chain1 clear",           "11111 00 1",          "55",       6},
      {"node C, Z0 0, Chain1 set",             "11111 0 1",           "55",       6},
      {"node C, one zero left",                "0 11111 00 1",        "5C 95",    8},
      {"node D with O2 5: always +12",         "0 1111 0 11111 00 1", "56 59 95", 13},
      {"node A, O1 2, Chain2 equal to Even1",  "0 11 0 1 0 1",        "5C",       4},
      {"node B, Chain2 set, Even1 clear",      "0 1111 0 11111 0 1",  "5C C5",    7},
      {"node B, Chain2 set, Even1 set",        "0 1111 00 11111 0 1", "56 99",    8},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LineEncoder encoder;
    encoder.PacketBits = Bits(c.bits);
    encoder.BitPos = 1;
    Iterate(encoder);
    EXPECT_EQ(Hex(encoder.LineBytes), c.appended);
    EXPECT_EQ(encoder.BitPos, c.bitPosAfter);
  }
}

// The three-byte messages that reach a leaf encoding nothing, or a diagnostic leaf.
TEST(EncodeBitsTest, MessagesWithoutALeaf) {
  struct Case {
    const char* message;
    EncodeError::Kind kind;
    const char* diagnostic;
    const char* node;
  };
  // clang-format off
  const Case cases[] = {
      {"80 F7 EF", EncodeError::Kind::NoLeaf,     "",          "E2"},  // O4 4, Z4 1
      {"80 F7 FF", EncodeError::Kind::NoLeaf,     "",          "E1"},  // O3 8, Z3 1
      {"DC F7 F7", EncodeError::Kind::Diagnostic, "Fehler1",   "E5"},
      {"DE F7 F7", EncodeError::Kind::Diagnostic, "Fehler2",   "E5"},
      {"F7 F7 DF", EncodeError::Kind::Diagnostic, "Fehler3",   "E5"},
      {"DF F7 F7", EncodeError::Kind::Diagnostic, "Fehler4",   "E5"},
      {"8F EF EF", EncodeError::Kind::Diagnostic, "Fehler 11", "E5"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::ostringstream diagnostics;
    LineEncoder encoder(diagnostics);
    encoder.MessageBytes = Bytes(c.message);
    encoder.BuildPacketBits();
    try {
      encoder.EncodeBits();
      ADD_FAILURE() << "encoded: " << Hex(encoder.LineBytes);
      continue;
    } catch (const EncodeError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.diagnostic(), c.diagnostic);
      const std::string what = error.what();
      EXPECT_NE(what.find(std::string("message ") + c.message + " cannot be encoded"),
                std::string::npos)
          << what;
      EXPECT_NE(what.find(std::string("node ") + c.node + ")"), std::string::npos) << what;
      EXPECT_NE(what.find("position " + std::to_string(encoder.BitPos)), std::string::npos) << what;
    }
    const std::string line = c.diagnostic[0] == '\0' ? "" : std::string(c.diagnostic) + "\n";
    EXPECT_EQ(diagnostics.str(), line);
    // What was encoded stays: the preamble and exactly the packet bits before BitPos.
    EXPECT_EQ(
        DccBits(encoder.LineBytes),
        Preamble + encoder.PacketBits.substr(0, static_cast<std::size_t>(encoder.BitPos - 1)));
  }
}

// Bit texts that no packet has still end the loop, with an error or with some line bytes.
TEST(EncodeBitsTest, EveryTextEnds) {
  const char* const texts[] = {"", "0", "1", "00", "0000000000", "111111111111", "0111111111110"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    LineEncoder encoder;
    encoder.PacketBits = text;
    try {
      encoder.EncodeBits();
      EXPECT_GE(encoder.BitPos, static_cast<int>(encoder.PacketBits.size()));
    } catch (const EncodeError& error) {
      EXPECT_EQ(error.kind(), EncodeError::Kind::NoLeaf);
      EXPECT_NE(std::string(error.what()).find("packet bits cannot be encoded"), std::string::npos);
    }
  }
}

// Outcome of encoding a bit text: the line bytes, where BitPos stands, and the error if any.
struct Outcome {
  std::string line;
  int bitPos = 0;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << Hex(o.line) << " at " << o.bitPos << (o.error.empty() ? "" : ": ") << o.error;
}

template <typename Run>
Outcome OutcomeOf(const std::string& text, Run run) {
  std::ostringstream diagnostics;
  LineEncoder encoder(diagnostics);
  encoder.PacketBits = text;
  Outcome outcome;
  try {
    run(encoder);
  } catch (const EncodeError& error) {
    outcome.error = error.what();
  }
  outcome.line = encoder.LineBytes;
  outcome.bitPos = encoder.BitPos;
  return outcome;
}

// EncodeBits takes the runs of a short text of "0" and "1" once and gathers the line bytes
// itself; stage by stage (ScanRuns, EmitLeadZeros and EmitPattern called on their own, each
// measuring or appending afresh) the same text must give the same bytes, BitPos and error.
TEST(EncodeBitsTest, WholeLoopAgreesWithStageByStage) {
  std::uint32_t seed = 2024;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = 1 + (next() >> 8) % 62;
    const unsigned zeroShare = 1 + (next() >> 8) % 5;  // long zero runs as well as short ones
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += (next() >> 12) % 6 < zeroShare ? '0' : '1';
    if (round % 4 == 0) text.back() = '1';  // as a packet ends
    const Outcome whole = OutcomeOf(text, [](LineEncoder& e) { e.EncodeBits(); });
    const Outcome staged = OutcomeOf(text, [](LineEncoder& e) {
      e.LineBytes = "\x55\x55";
      e.BitPos = 1;
      do {
        Iterate(e);
      } while (e.BitPos < static_cast<int>(e.PacketBits.size()));
    });
    ASSERT_EQ(whole, staged) << text;
  }
}

}  // namespace
}  // namespace dcc
