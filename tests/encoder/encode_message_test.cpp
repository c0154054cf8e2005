// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/encode_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoder/line_encoder.h"
#include "tests/encoder/encoder_test_support.h"
#include "tests/encoder/message_corpus.h"

namespace dcc {
namespace {

using test::Bytes;
using test::Hex;

// Runs messages through the EncodeMessage entry and through LineEncoder directly, and compares
// line bytes, error texts and diagnostic output as text. Bytes turns the hex text of a case into a
// message and Hex turns the result back, so a mismatch prints readably. Most expected line bytes
// come from the shared WorkedMessages table, while the agreement test takes the stage-by-stage
// encoder as the reference for LineOf. The other tests cover refused input, the default output
// stream, reuse of one encoder and two threads encoding together.
TEST(EncodeMessageTest, WorkedMessages) {
  for (const test::MessageCase& c : test::WorkedMessages) {
    SCOPED_TRACE(std::string(c.message) + ": " + std::string(c.why));
    EXPECT_EQ(Hex(EncodeMessage(Bytes(c.message))), c.refined);
  }
}

// Bytes from the fourth on must reach neither the data bits nor the error byte, so 00 or FF 12 34
// after 0C 0F F7 leaves the line bytes as they were.
TEST(EncodeMessageTest, FourOrMoreBytesAreEncodedFromTheFirstThree) {
  const ByteString three = EncodeMessage(Bytes("0C 0F F7"));
  EXPECT_EQ(EncodeMessage(Bytes("0C 0F F7 00")), three);
  EXPECT_EQ(EncodeMessage(Bytes("0C 0F F7 FF 12 34")), three);
}

// LineOf (behind EncodeMessage) takes the packet bits from the message bytes instead of
// the text: the same line bytes, or the same failure, for every two-byte message, three-
// byte messages across their whole range, those without a leaf, and longer ones.
TEST(EncodeMessageTest, LineOfAgreesWithTheStageByStageEncoder) {
  std::vector<ByteString> messages;
  for (std::uint32_t m = 0; m < 0x10000; ++m)
    messages.push_back({static_cast<char>(m >> 8), static_cast<char>(m & 0xFF)});
  // The step is odd, so the low byte takes all 256 values in 256 steps while the upper bytes climb
  // through the range: 66842 messages instead of 16777216.
  for (std::uint32_t m = 0; m < 0x1000000; m += 251)
    messages.push_back({static_cast<char>(m >> 16), static_cast<char>((m >> 8) & 0xFF),
                        static_cast<char>(m & 0xFF)});
  for (const char* m : {"80 F7 EF", "80 F7 FF", "DC F7 F7", "8F EF EF", "0C 0F F7 FF 12", "", "03"})
    messages.push_back(Bytes(m));
  // Folds a result or a failure into one text. The different prefixes keep a success from ever
  // equalling a failure, and an error counts as the same only if both what() and diagnostic()
  // match.
  const auto outcome = [](auto encode) {
    try {
      return "line " + Hex(encode());
    } catch (const EncodeError& error) {
      return std::string("error ") + error.what() + " | " + error.diagnostic();
    }
  };
  int failures = 0;
  for (const ByteString& message : messages) {
    std::ostringstream stageDiagnostics, lineDiagnostics;
    LineEncoder stages(stageDiagnostics), line(lineDiagnostics);
    const std::string expected = outcome([&] { return stages.EncodeMessage(message); });
    const std::string got = outcome([&] { return line.LineOf(message); });
    failures += expected.starts_with("error") ? 1 : 0;
    ASSERT_EQ(got, expected) << Hex(message);
    ASSERT_EQ(lineDiagnostics.str(), stageDiagnostics.str()) << Hex(message);
    // After a failure the two encoders must also have stopped at the same place, with the same
    // partial line bytes and the same bit position.
    if (expected.starts_with("error ")) {
      EXPECT_EQ(line.LineBytes, stages.LineBytes) << Hex(message);
      EXPECT_EQ(line.BitPos, stages.BitPos) << Hex(message);
    }
  }
  // Guards against an empty proof: without failing messages in the list, the comparison of error
  // texts and leftover state would never run.
  EXPECT_GE(failures, 6);  // the four named above, the two short ones and any the stride met
}

TEST(EncodeMessageTest, RefusesFewerThanTwoBytes) {
  struct Case {
    const char* message;
    const char* what;
  };
  const Case cases[] = {
      {"", "message too short: a DCC message needs at least two bytes, got 0"},
      {"03", "message too short: a DCC message needs at least two bytes, got 1 (03)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::ostringstream diagnostics;
    try {
      EncodeMessage(Bytes(c.message), diagnostics);
      ADD_FAILURE() << "no error";
    } catch (const EncodeError& error) {
      // A length refusal says everything in what(); its diagnostic stays empty and nothing is
      // written to the stream.
      EXPECT_EQ(error.kind(), EncodeError::Kind::TooShort);
      EXPECT_EQ(std::string(error.what()), c.what);
      EXPECT_TRUE(error.diagnostic().empty());
    }
    EXPECT_TRUE(diagnostics.str().empty());
  }
}

TEST(EncodeMessageTest, FailureTextsNameTheMessage) {
  struct Case {
    const char* message;
    const char* what;
  };
  // clang-format off
  const Case cases[] = {
      {"80 F7 EF", "message 80 F7 EF cannot be encoded: no line code for its packet bits from position 10 (node E2)"},
      {"DC F7 F7", "message DC F7 F7 cannot be encoded: Fehler1 (packet bits from position 10, node E5)"},
      {"8F EF EF 01", "message 8F EF EF 01 cannot be encoded: Fehler 11 (packet bits from position 5, node E5)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Takes the diagnostic lines of these failures, which would otherwise land in the test's
    // standard output; only the error text is checked here.
    std::ostringstream diagnostics;
    try {
      EncodeMessage(Bytes(c.message), diagnostics);
      ADD_FAILURE() << "no error";
    } catch (const EncodeError& error) {
      EXPECT_EQ(std::string(error.what()), c.what);
    }
  }
}

// Without a stream of its own, a diagnostic line goes to standard output.
TEST(EncodeMessageTest, DiagnosticLineGoesToStandardOutputByDefault) {
  std::ostringstream captured;
  std::streambuf* const saved = std::cout.rdbuf(captured.rdbuf());
  // Starts at a kind other than the expected one, so the check below also fails when nothing is
  // thrown.
  EncodeError::Kind kind = EncodeError::Kind::TooShort;
  try {
    EncodeMessage(Bytes("DE F7 F7"));
  } catch (const EncodeError& error) {
    kind = error.kind();
  }
  // Must come before captured goes out of scope, or std::cout would keep writing into a destroyed
  // buffer.
  std::cout.rdbuf(saved);
  EXPECT_EQ(kind, EncodeError::Kind::Diagnostic);
  EXPECT_EQ(captured.str(), "Fehler2\n");
}

// Nothing of one encoding reaches the next, neither on one encoder nor through the entry,
// and not after a failure.
TEST(EncodeMessageTest, EncodingsInARowAreIndependent) {
  std::ostringstream diagnostics;
  LineEncoder encoder(diagnostics);
  // The second round lets the first message follow the last one as well, so state left by any
  // table entry has a successor to show up in.
  for (int round = 0; round < 2; ++round) {
    for (const test::MessageCase& c : test::WorkedMessages) {
      SCOPED_TRACE(c.message);
      EXPECT_THROW(encoder.EncodeMessage(Bytes("DF F7 F7")), EncodeError);
      EXPECT_EQ(Hex(encoder.EncodeMessage(Bytes(c.message))), c.refined);
      EXPECT_THROW(EncodeMessage(Bytes("80 F7 FF"), diagnostics), EncodeError);
      EXPECT_EQ(Hex(EncodeMessage(Bytes(c.message), diagnostics)), c.refined);
    }
  }
  EXPECT_EQ(Hex(encoder.EncodeMessage(Bytes("00 00"))), Hex(EncodeMessage(Bytes("00 00"))));
}

TEST(EncodeMessageTest, ThreadsEncodeAtTheSameTime) {
  // Each thread writes its own diagnostics stream and its own counter, so the encoder is the only
  // place where the two could meet. A run makes 200 rounds over the 15 table entries, 3000
  // encodings.
  auto work = [](int* mismatches) {
    std::ostringstream diagnostics;
    for (int round = 0; round < 200; ++round) {
      for (const test::MessageCase& c : test::WorkedMessages) {
        if (Hex(EncodeMessage(Bytes(c.message), diagnostics)) != c.refined) ++*mismatches;
      }
    }
  };
  int mismatches[2] = {0, 0};
  std::thread first(work, &mismatches[0]);
  std::thread second(work, &mismatches[1]);
  first.join();
  second.join();
  // Read only after both joins, which make the counts of the threads visible here without a lock.
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
}

}  // namespace
}  // namespace dcc
