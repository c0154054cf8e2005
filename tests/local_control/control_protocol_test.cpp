// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/control_protocol.h"

#include <gtest/gtest.h>

namespace dcc::local_control {
namespace {

// Pins down the text that passes over the control socket: how a request line is read, how a status
// line is written and read back, how an answer is sorted by its first word, and how arbitrary text
// is made fit for a single line. The code under test is plain functions between text and values,
// so the tests are tables of input and expected result that need neither socket nor thread.
TEST(ControlProtocolTest, ReadsEachRequestAndNothingElse) {
  struct Case {
    const char* line;
    Request want;
  };
  // Matching is exact apart from one carriage return at the end, which lets clients end lines with
  // CR LF. Case is not folded and spaces are neither trimmed nor merged, so "power  on" with two
  // spaces is unknown. A line feed is not part of a line: whoever splits the input has to remove
  // it first.
  const Case cases[] = {
      {"status", Request::Status},       {"status\r", Request::Status},     {"power off", Request::PowerOff},
      {"power on", Request::PowerOn},    {"stop all", Request::StopAll},    {"", Request::Empty},
      {"\r", Request::Empty},            {"STATUS", Request::Unknown},      {"power  on", Request::Unknown},
      {" status", Request::Unknown},     {"status ", Request::Unknown},     {"power", Request::Unknown},
      {"power on off", Request::Unknown}, {"stop", Request::Unknown},       {"stop all\n", Request::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRequest(c.line), c.want) << '"' << c.line << '"';
}

TEST(ControlProtocolTest, AStatusLineReadsBackAsWritten) {
  const StationStatus cases[] = {
      {.Pid = 4242, .Extended = false, .QuickCycle = false, .Signal = "running", .PowerOnAllowed = false, .Servers = {}},
      {.Pid = 7,
       .Extended = true,
       .QuickCycle = true,
       .Signal = "stopped",
       .PowerOnAllowed = true,
       .Servers = {{"http", "http://127.0.0.1:8080/"}, {"dccex", "[::1]:2560"}, {"withrottle", "0.0.0.0:12090"}}},
      {.Pid = 99, .Extended = false, .QuickCycle = true, .Signal = "lost", .PowerOnAllowed = true, .Servers = {{"dccex", "127.0.0.1:2560"}}},
  };
  for (const StationStatus& status : cases) {
    const std::string line = StatusLine(status);
    SCOPED_TRACE(line);
    const std::optional<StationStatus> read = ParseStatusLine(line);
    // Stops here on an unreadable line, because the comparisons below dereference the optional.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Pid, status.Pid);
    EXPECT_EQ(read->Extended, status.Extended);
    EXPECT_EQ(read->QuickCycle, status.QuickCycle);
    EXPECT_EQ(read->Signal, status.Signal);
    EXPECT_EQ(read->PowerOnAllowed, status.PowerOnAllowed);
    EXPECT_EQ(read->Servers, status.Servers);
  }
  // The round trip alone would also pass if writer and reader agreed on different words, so one
  // line is compared literally. Without servers the text ends after power-on, with no trailing
  // space.
  EXPECT_EQ(StatusLine(cases[0]), "status pid=4242 extended=no cycle=standard signal=running power-on=not-allowed");
}

TEST(ControlProtocolTest, RefusesStatusLinesThatAreNotOne) {
  // Apart from the first three, these are a good line with one thing spoiled: a value out of
  // range, an unknown word, an empty, absent or repeated field, or a tail that is not name=value.
  // The 23-digit pid does not even fit 64 bits, so overflow while reading the number has to count
  // as a refusal too.
  const char* const cases[] = {
      "",
      "ok power on",
      "status",
      "status pid=0 extended=no cycle=standard signal=running power-on=allowed",
      "status pid=12x extended=no cycle=standard signal=running power-on=allowed",
      "status pid=20000006042 extended=no cycle=standard signal=running power-on=allowed",  // beyond pid_t
      "status pid=99999999999999999999999 extended=no cycle=standard signal=running power-on=allowed",
      "status pid=12 extended=maybe cycle=standard signal=running power-on=allowed",
      "status pid=12 extended=no cycle=slow signal=running power-on=allowed",
      "status pid=12 extended=no cycle=standard signal= power-on=allowed",
      "status pid=12 extended=no cycle=standard power-on=allowed",
      "status pid=12 extended=no cycle=standard signal=running power-on=yes",
      "status pid=12 pid=13 extended=no cycle=standard signal=running power-on=allowed",
      "status pid=12 extended=no cycle=standard signal=running power-on=allowed =x",
      "status pid=12 extended=no cycle=standard signal=running power-on=allowed word",
  };
  for (const char* line : cases) EXPECT_FALSE(ParseStatusLine(line).has_value()) << line;
}

TEST(ControlProtocolTest, TellsTheKindOfAnAnswer) {
  struct Case {
    const char* line;
    AnswerKind kind;
    const char* rest;
  };
  // The first word must match as a whole, so "okay" is not "ok". Carriage returns at the end are
  // dropped, while a control character elsewhere becomes one space: "a\rb\tc\x7f" gives "a b c "
  // with the last space standing for the 0x7f.
  const Case cases[] = {
      {"ok power on", AnswerKind::Ok, "power on"},
      {"ok stop all\r", AnswerKind::Ok, "stop all"},
      {"refused too many requests: at most 20 a second", AnswerKind::Refused, "too many requests: at most 20 a second"},
      {"failed cannot write Lok7S.txt", AnswerKind::Failed, "cannot write Lok7S.txt"},
      {"error unknown request", AnswerKind::Error, "unknown request"},
      {"status pid=1", AnswerKind::Status, "pid=1"},
      {"okay", AnswerKind::Unreadable, ""},
      {"", AnswerKind::Unreadable, ""},
      // Control characters never reach the terminal that shows the rest.
      {"ok stop all\r\r", AnswerKind::Ok, "stop all"},
      {"failed line 1 \"Lok\x1b[2J7\"", AnswerKind::Failed, "line 1 \"Lok [2J7\""},
      {"failed a\rb\tc\x7f", AnswerKind::Failed, "a b c "},
  };
  for (const Case& c : cases) {
    const Answer answer = AnswerOf(c.line);
    EXPECT_EQ(answer.Kind, c.kind) << c.line;
    EXPECT_EQ(answer.Rest, c.rest) << c.line;
  }
}

// A message that quotes another program's file is sent as one line: neither its line
// ends nor other control characters get through.
TEST(ControlProtocolTest, MakesAnyTextOneLine) {
  // Characters are replaced one for one, not merged: CR LF leaves two spaces, and so do the line
  // feed and escape before "[0m".
  EXPECT_EQ(OneLine("Lok7x\r\nLok 8\n\x1b[0m"), "Lok7x  Lok 8  [0m");
  // Bytes such as 0xc3 are negative where char is signed, so a plain "less than space" test would
  // wipe out the umlaut.
  EXPECT_EQ(OneLine("Lok 7: forward, step 4 \xc3\xa4"), "Lok 7: forward, step 4 \xc3\xa4") << "UTF-8 stays";
  EXPECT_EQ(OneLine(""), "");
}

}  // namespace
}  // namespace dcc::local_control
