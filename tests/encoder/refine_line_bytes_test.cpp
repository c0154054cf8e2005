// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "encoder/line_encoder.h"
#include "tests/encoder/encoder_test_support.h"
#include "tests/encoder/message_corpus.h"

namespace dcc {
namespace {

using test::Bytes;
using test::DccBits;
using test::Hex;

// The refinement on given line bytes.
TEST(RefineLineBytesTest, GivenLineBytes) {
  struct Case {
    // The rows can be checked by their bits. Merge row 1 turns 78 F0 (01 0) into 96 (010), and the
    // bridge turns F0 55 F0 (0 11111 0) into 56 C5 (0111 110).
    const char* before;
    const char* after;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"55 55 C6 F0 C6 55",          "55 55 C6 C6 78 55",        "end row 3: one byte appended, the lead dropped"},
      {"55 55 99 78 F0 99 55 55",    "55 55 99 96 99 55 55",     "merge row 1"},
      {"55 55 99 E1 F0 99 55 55",    "55 55 99 99 99 55 55",     "merge row 2"},
      {"55 55 99 F0 E1 99 55 55",    "55 55 99 96 99 55 55",     "merge row 3"},
      {"55 55 99 78 F0",             "55 55 99 96",              "merge row 1 with the F0 last"},
      {"55 55 99 99 F0",             "55 55 99 99 F0",           "a last F0 that nothing matches stays"},
      {"55 55 99 F0 55 F0 99 55 55", "55 55 99 56 C5 99 55 55",  "bridge"},
      {"55 55 55 65 F0 99 55 55",    "55 55 55 C5 E1 99 55 55",  "final merge row 1"},
      {"55 55 55 59 F0 99 55 55",    "55 55 55 71 E1 99 55 55",  "final merge row 2"},
      {"55 55 99 F0 56 F0 F0 78",    "55 55 99 C6 95 66",        "group row 1, then final merge row 3"},
      {"55 55 C6 F0 C6 55 96 55 55", "55 55 C6 C6 5C 95 E1 55 55", "group row 24 with a run of one byte"},
      {"55 55 F0",                   "55 55 E1",                 "start-bit rewrite on a minimal string"},
      {"55 55 99 F0 C6 C6",          "55 55 99 F0 C6 C6",        "a run that reaches the end matches nothing"},
      {"55 55 99 78 55",             "55 55 99 78 55",           "no F0: unchanged"},
      {"",                           "",                         "empty"},
      {"F0",                         "F0",                       "shorter than three bytes: no start-bit rewrite"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Hex(RefineLineBytes(Bytes(c.before))), c.after);
  }
}

// Every row keeps the DCC bits of a packet-shaped string; the rewrites at the end may add
// "1" bits, and the start-bit rewrite adds one ahead of the packet.
TEST(RefineLineBytesTest, GivenLineBytesKeepTheirBits) {
  // Both sides carry 00011111010 after the shared start: F0 C6 55 96 is 0 00 11111 010, and C6 5C
  // 95 E1 is 00 011 1110 10.
  EXPECT_EQ(DccBits(Bytes("55 55 C6 C6 5C 95 E1 55 55")),
            DccBits(Bytes("55 55 C6 F0 C6 55 96 55 55")));
  // F0 C6 55 is 0 00 11111, C6 78 55 is 00 01 11111: five ones become six, which is the "1" added
  // on the right.
  EXPECT_EQ(DccBits(Bytes("55 55 C6 C6 78 55")), DccBits(Bytes("55 55 C6 F0 C6 55")) + "1");
}

TEST(RefineLineBytesTest, WorkedMessages) {
  for (const test::MessageCase& c : test::WorkedMessages) {
    SCOPED_TRACE(std::string(c.message) + ": " + std::string(c.why));
    // Starts from the listed line bytes, so a failure here points at the refinement and not at the
    // steps before it.
    EXPECT_EQ(Hex(RefineLineBytes(Bytes(c.unrefined))), c.refined);
  }
}

// Messages whose line bytes hold no F0 pass the refinement unchanged.
TEST(RefineLineBytesTest, MessagesWithoutF0AreUnchanged) {
  for (const char* message : {"03 74", "FF 00", "00 00", "7D 01", "03 54", "03 90", "03 B0"}) {
    SCOPED_TRACE(message);
    LineEncoder encoder;
    encoder.MessageBytes = Bytes(message);
    encoder.BuildPacketBits();
    encoder.EncodeBits();
    // A copy is needed because the refinement also changes LineBytes.
    const ByteString unrefined = encoder.LineBytes;
    // Guards the premise: if an F0 did turn up, the message would no longer belong in this list.
    EXPECT_EQ(unrefined.find('\xF0'), std::string::npos) << Hex(unrefined);
    encoder.RefineLineBytes();
    EXPECT_EQ(Hex(encoder.RefinedBytes), Hex(unrefined));
  }
}

// After the call LineBytes holds the string of the final merge, delete marks included.
TEST(RefineLineBytesTest, LineBytesKeepsTheStringBeforeTheLastCompaction) {
  LineEncoder encoder;
  encoder.LineBytes = Bytes("55 55 99 F0 56 F0 F0 78");
  encoder.RefinedBytes = Bytes("99 99");  // emptied first
  encoder.RefineLineBytes();
  // Group row 1 first turns F0 56 F0 into C6 95. The final merge then writes 66 over F0 78 and
  // marks the freed second place with FF, which is not a line code byte and so cannot be mistaken
  // for data. Dropping the mark gives the six bytes of RefinedBytes.
  EXPECT_EQ(Hex(encoder.LineBytes), "55 55 99 C6 95 66 FF");
  EXPECT_EQ(Hex(encoder.RefinedBytes), "55 55 99 C6 95 66");
}

}  // namespace
}  // namespace dcc
