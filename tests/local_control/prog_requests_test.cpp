// SPDX-License-Identifier: GPL-3.0-or-later
// The control socket's programming-track lines: a request's line read back as the same
// request, an answer read back by the client as what the operation gave.
#include "local_control/prog_requests.h"

#include <gtest/gtest.h>

namespace dcc::local_control {
namespace {

using programming::OpKind;
using programming::OpResult;
using programming::ProgRequest;

// Each row carries one operation through four conversions: request to line, line back to request,
// result to answer line, and answer back to what the client reads. Both texts are spelled out in
// the row, so a writer and a reader that share the same mistake cannot agree their way past the
// test.
struct Case {
  ProgRequest request;
  std::string line;
  OpResult result;
  std::string answer;
  // An address answer names no CV, so Cv is 0 in those rows.
  ProgAnswer read;
};

// The flag picks the last word of the answer: 3 with false gives "ok prog address 3 short", 10239
// with true ends in "long".
OpResult Address(int value, bool isLong) {
  OpResult result = OpResult::Value(value);
  result.longAddress = isLong;
  return result;
}

TEST(ProgRequestsTest, RequestsAndAnswersReadBack) {
  const Case cases[] = {
      {{.kind = OpKind::ReadCv, .cv = 8}, "prog read 8", OpResult::Value(13), "ok prog read 8 13", {8, 13, false}},
      {{.kind = OpKind::WriteCv, .cv = 1024, .value = 255}, "prog write 1024 255", OpResult::Value(255),
       "ok prog write 1024 255", {1024, 255, false}},
      {{.kind = OpKind::ReadAddress}, "prog address", Address(3, false), "ok prog address 3 short", {0, 3, false}},
      {{.kind = OpKind::WriteAddress, .value = 10239}, "prog address 10239", Address(10239, true),
       "ok prog address 10239 long", {0, 10239, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ProgRequestLine(c.request), c.line);
    const ProgRequestParse parse = ParseProgRequest(c.line);
    // Stops the row here on a failed parse, as the fields below mean something only for
    // Outcome::Request.
    ASSERT_EQ(parse.Result, ProgRequestParse::Outcome::Request);
    EXPECT_EQ(parse.Request.kind, c.request.kind);
    EXPECT_EQ(parse.Request.cv, c.request.cv);
    EXPECT_EQ(parse.Request.value, c.request.value);
    EXPECT_EQ(ProgAnswerLine(c.request, c.result), c.answer);
    // The reader takes the answer without its leading "ok ": "ok prog read 8 13" goes in as "prog
    // read 8 13".
    const std::optional<ProgAnswer> read = ReadProgAnswer(c.request, c.answer.substr(3));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Cv, c.read.Cv);
    EXPECT_EQ(read->Value, c.read.Value);
    EXPECT_EQ(read->LongAddress, c.read.LongAddress);
  }
}

TEST(ProgRequestsTest, FailuresAndLinesOfOtherShapes) {
  const ProgRequest read{.kind = OpKind::ReadCv, .cv = 8};
  EXPECT_EQ(ProgAnswerLine(read, OpResult::Failed(programming::Failure::NoDecoder, "no decoder answers")),
            "failed no decoder answers");
  // Busy changes the first word to "refused", where NoDecoder gives "failed"; the message follows
  // unchanged in both.
  EXPECT_EQ(ProgAnswerLine(read, OpResult::Failed(programming::Failure::Busy, "programming track busy")),
            "refused programming track busy");
  struct Shape {
    const char* line;
    ProgRequestParse::Outcome outcome;
  };
  // "programs" is NotProg although it starts with "prog": the whole first word has to match. Once
  // it does, a missing, extra, negative or seven-digit number makes the line Bad.
  const Shape shapes[] = {
      {"status", ProgRequestParse::Outcome::NotProg},    {"programs", ProgRequestParse::Outcome::NotProg},
      {"prog", ProgRequestParse::Outcome::Bad},          {"prog read", ProgRequestParse::Outcome::Bad},
      {"prog read 8 9", ProgRequestParse::Outcome::Bad}, {"prog read -8", ProgRequestParse::Outcome::Bad},
      {"prog write 8", ProgRequestParse::Outcome::Bad},  {"prog address 1 2", ProgRequestParse::Outcome::Bad},
      {"prog read 1234567", ProgRequestParse::Outcome::Bad},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.line);
    EXPECT_EQ(ParseProgRequest(s.line).Result, s.outcome);
  }
  // The client takes no answer to another request.
  EXPECT_FALSE(ReadProgAnswer(read, "prog read 9 13"));
  // The CV is the 8 asked for, so the operation word alone must rule this answer out.
  EXPECT_FALSE(ReadProgAnswer(read, "prog write 8 13"));
  // The last word must be "short" or "long".
  EXPECT_FALSE(ReadProgAnswer({.kind = OpKind::ReadAddress}, "prog address 3 medium"));
}

}  // namespace
}  // namespace dcc::local_control
