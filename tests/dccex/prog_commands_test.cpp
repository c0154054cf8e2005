// SPDX-License-Identifier: GPL-3.0-or-later
// The programming-track commands: each form parsed to its request and answered, for a
// result and for a failure; frames of the wrong shape; frames for the other handler.
// Then the forms against the fake track's decoder model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dccex/prog_commands.h"
#include "tests/programming/fake_track.h"

namespace dcc::dccex {
namespace {

using programming::Failure;
using programming::OpKind;
using programming::OpResult;
using Form = ProgCommand::Form;

// Checks the text-to-request and result-to-text halves of the programming commands without any
// server. The tables feed a frame's content, without its angle brackets, to ParseProgCommand, then
// hand ProgReply an invented result, so no track is needed to see both the good and the failed
// answer. The last test closes the loop: it runs the parsed requests in a Session on a fake track
// and compares the replies and the CVs left behind.
struct FormCase {
  const char* text;
  Form form;
  OpKind kind;
  // What the parsed request must hold. Numbers a form does not carry are expected as 0, and an
  // address write as CV 1; for an address read the three are not compared.
  int cv, bit, value;
  int result;               // the operation's value
  const char* reply;        // with that value
  const char* failedReply;  // when it fails
};

TEST(ProgCommands, EachFormParsedAndAnswered) {
  // The count of numbers picks the form: "W 1234" writes an address, "W 3 17" a CV. Two further
  // numbers come back ahead of the CV, joined by bars: "R 8 5 6" with result 13 gives "<r 5|6|8
  // 13>". Repeated blanks, a tab and "R1" without a blank parse too.
  const FormCase cases[] = {
      {"R", Form::ReadAddress, OpKind::ReadAddress, 1, 0, 0, 3, "<r 3>", "<r -1>"},
      {"R", Form::ReadAddress, OpKind::ReadAddress, 1, 0, 0, 1234, "<r 1234>", "<r -1>"},
      {"W 1234", Form::WriteAddress, OpKind::WriteAddress, 1, 0, 1234, 1234, "<w 1234>", "<w -1>"},
      {"W 3", Form::WriteAddress, OpKind::WriteAddress, 1, 0, 3, 3, "<w 3>", "<w -1>"},
      {"R 8", Form::ReadCv, OpKind::ReadCv, 8, 0, 0, 13, "<r 8 13>", "<r 8 -1>"},
      {"R 8 5 6", Form::ReadCv, OpKind::ReadCv, 8, 0, 0, 13, "<r 5|6|8 13>", "<r 5|6|8 -1>"},
      {"R  1024\t0 -2", Form::ReadCv, OpKind::ReadCv, 1024, 0, 0, 0, "<r 0|-2|1024 0>", "<r 0|-2|1024 -1>"},
      {"W 3 17", Form::WriteCv, OpKind::WriteCv, 3, 0, 17, 17, "<r 3 17>", "<r 3 -1>"},
      {"W 3 17 1 2", Form::WriteCv, OpKind::WriteCv, 3, 0, 17, 17, "<r 1|2|3 17>", "<r 1|2|3 -1>"},
      {"B 29 5 1", Form::WriteBit, OpKind::WriteBit, 29, 5, 1, 1, "<r 29 5 1>", "<r 29 5 -1>"},
      {"B 29 5 0 7 8", Form::WriteBit, OpKind::WriteBit, 29, 5, 0, 0, "<r 7|8|29 5 0>", "<r 7|8|29 5 -1>"},
      {"V 7 41", Form::VerifyCv, OpKind::VerifyCv, 7, 0, 41, 42, "<v 7 42>", "<v 7 -1>"},
      {"V 29 2 0", Form::VerifyBit, OpKind::VerifyBit, 29, 2, 0, 1, "<v 29 2 1>", "<v 29 2 -1>"},
      {"R1", Form::ReadCv, OpKind::ReadCv, 1, 0, 0, 3, "<r 1 3>", "<r 1 -1>"},
  };
  for (const FormCase& c : cases) {
    const ProgParse parse = ParseProgCommand(c.text);
    ASSERT_EQ(parse.outcome, ProgParse::Outcome::Command) << c.text;
    const ProgCommand& command = parse.command;
    EXPECT_EQ(command.form, c.form) << c.text;
    EXPECT_EQ(command.request.kind, c.kind) << c.text;
    if (c.kind != OpKind::ReadAddress) {
      EXPECT_EQ(command.request.cv, c.cv) << c.text;
      EXPECT_EQ(command.request.bit, c.bit) << c.text;
      EXPECT_EQ(command.request.value, c.value) << c.text;
    }
    // The reply carries the operation's result, not the number asked for: "V 7 41" with result 42
    // answers "<v 7 42>".
    EXPECT_EQ(ProgReply(command, OpResult::Value(c.result)), c.reply) << c.text;
    // On failure -1 takes the place of the value, while CV, bit and the echoed numbers stay. The
    // failure's own text does not reach the client.
    EXPECT_EQ(ProgReply(command, OpResult::Failed(Failure::NoDecoder, "no decoder answers")), c.failedReply)
        << c.text;
  }
}

// The result is 0 in both rows, yet "1 PROG" answers p1, so a successful reply follows from the
// form. A failure reports p0 for either form.
TEST(ProgCommands, PowerForms) {
  const struct {
    const char* text;
    Form form;
    const char* reply;
    const char* failedReply;
  } cases[] = {
      {"1 PROG", Form::PowerOn, "<p1 PROG>", "<p0 PROG>"},
      {"0 PROG", Form::PowerOff, "<p0 PROG>", "<p0 PROG>"},
  };
  for (const auto& c : cases) {
    const ProgParse parse = ParseProgCommand(c.text);
    ASSERT_EQ(parse.outcome, ProgParse::Outcome::Command) << c.text;
    EXPECT_EQ(parse.command.form, c.form) << c.text;
    EXPECT_EQ(ProgReply(parse.command, OpResult::Value(0)), c.reply) << c.text;
    EXPECT_EQ(ProgReply(parse.command, OpResult::Failed(Failure::DetectorStuck, "detector stuck")), c.failedReply)
        << c.text;
  }
}

// NotProgramming leaves a frame to the other handler, Bad claims and refuses it. Capital R, W, B
// and V are claimed even when their numbers are wrong, whereas lower-case "w 3 1 2" and "r 1" are
// left alone, as is "1 PROG MAIN".
TEST(ProgCommands, OtherFramesAreLeftOrRefused) {
  const struct {
    const char* text;
    ProgParse::Outcome outcome;
  } cases[] = {
      {"", ProgParse::Outcome::NotProgramming},
      {"1", ProgParse::Outcome::NotProgramming},
      {"0", ProgParse::Outcome::NotProgramming},
      {"1 MAIN", ProgParse::Outcome::NotProgramming},
      {"0 MAIN", ProgParse::Outcome::NotProgramming},
      {"1 PROG MAIN", ProgParse::Outcome::NotProgramming},
      {"s", ProgParse::Outcome::NotProgramming},
      {"t 3 0 1", ProgParse::Outcome::NotProgramming},
      {"w 3 1 2", ProgParse::Outcome::NotProgramming},
      {"r 1", ProgParse::Outcome::NotProgramming},
      {"R x", ProgParse::Outcome::Bad},
      {"R 1 2", ProgParse::Outcome::Bad},
      {"R 1 2 3 4", ProgParse::Outcome::Bad},
      {"R 1.5", ProgParse::Outcome::Bad},
      {"R 1234567890", ProgParse::Outcome::Bad},
      {"W", ProgParse::Outcome::Bad},
      {"W 1 2 3", ProgParse::Outcome::Bad},
      {"W 1 2 3 4 5", ProgParse::Outcome::Bad},
      {"B 1 2", ProgParse::Outcome::Bad},
      {"B 1 2 3 4", ProgParse::Outcome::Bad},
      {"V 1", ProgParse::Outcome::Bad},
      {"V 1 2 3 4", ProgParse::Outcome::Bad},
      {"V 1 a", ProgParse::Outcome::Bad},
  };
  // The quotes make the empty frame visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(ParseProgCommand(c.text).outcome, c.outcome) << '"' << c.text << '"';
}

// The steps share one decoder, so their order matters. Writing 1234 makes CV17 196 (192 + 4, as
// 1234 = 4 x 256 + 210). "W 1 55" alone does not bring the short address back; clearing bit 5 of
// CV29 does, and the next "R" gives 55.
TEST(ProgCommands, FormsAgainstTheDecoderModel) {
  programming::test::FakeTrack track;
  programming::Session session(track);
  const struct {
    const char* text;
    const char* reply;
  } steps[] = {
      {"R", "<r 3>"},
      {"W 1234", "<w 1234>"},
      {"R", "<r 1234>"},
      {"R 17", "<r 17 196>"},
      {"W 1 55", "<r 1 55>"},
      {"B 29 5 0", "<r 29 5 0>"},
      {"R", "<r 55>"},
      {"V 8 13", "<v 8 13>"},
      {"V 8 12", "<v 8 13>"},
      {"V 29 5 1", "<v 29 5 0>"},
      {"R 0", "<r 0 -1>"},
      {"W 3 256 1 2", "<r 1|2|3 -1>"},
  };
  for (const auto& step : steps) {
    const ProgParse parse = ParseProgCommand(step.text);
    // "R 0" and "W 3 256 1 2" must pass here as well: the parser accepts numbers out of range, and
    // the -1 comes from running the request.
    ASSERT_EQ(parse.outcome, ProgParse::Outcome::Command) << step.text;
    EXPECT_EQ(ProgReply(parse.command, session.Run(parse.command.request)), step.reply) << step.text;
  }
  EXPECT_EQ(track.cvs()[1], 55);
  // Bit 5 (32), set by the long address, is gone again, and the other bits are untouched.
  EXPECT_EQ(track.cvs()[29], 6);
}

}  // namespace
}  // namespace dcc::dccex
