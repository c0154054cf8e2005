// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol from bytes to replies and to the command files: a table of cases, each
// fed through the frame reader and the command handler, its locomotive commands
// carried out by the command writer in a scratch directory, and the report read back
// from the files as the station's poll would read them.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dccex/command_handler.h"
#include "dccex/frame_reader.h"
#include "dccex/loco_report.h"
#include "command_files/loco_status.h"
#include "command_files/text_lines.h"
#include "tests/support/work_dir.h"
#include "throttle/command_writer.h"

namespace dcc::dccex {
namespace {

using throttle::Direction;

// Locomotive 3 before every case: speed value 5 forward (step 4, 128-step speed 36),
// FL and F2 on: reported as <l 3 0 165 5>.
constexpr int kLoco = 3;
// 165 is 128 for forward plus 4 * 9 + 1 for step 4; 5 is bit 0 (FL) plus bit 2 (F2).
constexpr std::string_view kSeedReport = "<l 3 0 165 5>";

// What the files must hold after a case. The test compares it twice: the first fields with what
// the command writer reads back, then number, speed_byte and functions with the report built as
// the station would.
struct FileEffect {
  int number = kLoco;
  int speed_value = 0;
  Direction direction = Direction::Forward;
  // One character per function, its index being the function's bit in the report. The test indexes
  // it up to kFunctionCount, so a shorter string would be read past its end.
  std::string functions;   // FL, F1 .. F8 as "0"/"1"
  // Written out in each case and not computed from speed_value, so that the table also checks the
  // conversion from file value to line speed.
  int speed_byte = 0;      // in <l ...> once the station has read the files
};

// Rows in the table fill the fields by position, so a new field belongs at the end with a default,
// or every row has to change.
struct Case {
  std::string name;
  // Each element is one call of Feed on the same reader; a frame may begin in one and end in a
  // later one.
  std::vector<std::string> chunks;   // as the bytes arrive
  std::vector<std::string> replies;  // to the sender, in order
  // In the table {} gives an empty optional here, not a FileEffect with its default values.
  std::optional<FileEffect> effect;  // none: no file touched
  // Requests other than None, in the order of the frames; the later <!> is counted in stop_alls
  // and leaves this empty.
  std::vector<PowerRequest> power{};
  int stop_alls = 0;
};

// The state the station would send after reading the files (its status line).
throttle::LocoState StateOnLine(int number) {
  const std::string speed = test::ReadFile(SpeedFileName(number));
  const std::string functions = test::ReadFile(FunctionFileName(number));
  // This is the path of a locomotive without files: <t 7> has to give <l 7 0 128 0>, standing,
  // forward, no function on.
  if (speed.empty() && functions.empty()) return LineStateOfStatus(number, {});
  const TextLines speed_lines = SplitLines(speed);
  // Just the first line of the speed file counts. With a function file alone there is no such
  // line, and an empty string takes its place.
  return LineStateOfStatus(
      number, MakeStatusLine(number, speed_lines.empty() ? ByteString() : speed_lines[0],
                             SplitLines(functions)));
}

std::string FunctionText(const throttle::FunctionStates& functions) {
  std::string text;
  for (const bool on : functions) text += on ? '1' : '0';
  return text;
}

// Puts the blanks before the last character, so the closing bracket stays last and the whole
// frame, brackets included, has the given length: <t 3 10 1> has 10 characters and gets 246 blanks
// for 256. The length must not be below the command's own, as the unsigned subtraction would wrap.
std::string Padded(std::string command, std::size_t length) {
  command.insert(command.size() - 1, length - command.size(), ' ');
  return command;
}

// A speed command must leave the functions as seeded, hence the fixed FL and F2.
FileEffect Speed(int value, Direction direction, int speed_byte) {
  return FileEffect{kLoco, value, direction, "101000000", speed_byte};
}
// The counterpart for function commands: speed value 5 forward and its byte 165 must survive them.
FileEffect Functions(std::string functions) {
  return FileEffect{kLoco, 5, Direction::Forward, std::move(functions), 165};
}
// A std::string, because a string_view does not convert implicitly to the element type of replies.
const std::string kReport(kSeedReport);

// GoogleTest finds this by argument-dependent lookup and prints the name of a failed case instead
// of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case>& Cases() {
  // The speed rows show the rounding: the 128-step speed goes up to the next multiple of 9. 1 and
  // 9 both give step 1 (file value 2, byte 128 + 9 + 1 = 138), 10 gives step 2 (value 3, byte
  // 147), 64 gives step 8 (value 9, byte 201). Speed 0 and -1 keep the file values 0 and 1.
  // Reverse lacks the 128, so 126 gives 127 and not 255. The function group rows show that a group
  // changes its own functions alone: 177 turns F5 on and keeps FL and F2.
  static const std::vector<Case> cases = {
      // Status and the lists.
      {"status", {"<s>"}, {"<p1>", "<iDCC-EX V-5.0.0 / dccstation / SERIAL G-9.9.9>"}, {}},
      {"slots", {"<#>"}, {"<# 99>"}, {}},
      {"lists", {"<JR><JT><JA><J R>"}, {"<jR>", "<jT>", "<jA>", "<jR>"}, {}},
      {"not served", {"<T><S><Z><JX><q 1><><T 1 2 3><w 3 1 5><D>"},
       {"<X>", "<X>", "<X>", "<X>", "<X>", "<X>", "<X>", "<X>", "<X>"}, {}},

      // Framing.
      {"split frame", {"<t 3 ", "64", " 1", ">"}, {}, Speed(9, Direction::Forward, 201)},
      {"split before the bracket", {"<", "t 3 10 1", ">"}, {}, Speed(3, Direction::Forward, 147)},
      {"joined frames", {"<#><t 3 10 1><JR>"}, {"<# 99>", "<jR>"}, Speed(3, Direction::Forward, 147)},
      {"garbage between frames", {"hello\r\n<#>\n>junk 1 2<<JT> x<JA>>"}, {"<# 99>", "<jT>", "<jA>"}, {}},
      {"unfinished frame restarted by <", {"<t 3 126 1 <#>"}, {"<# 99>"}, {}},
      {"line ends as blanks", {"<t\r\n3\t10\n1>"}, {}, Speed(3, Direction::Forward, 147)},
      {"256 characters served", {Padded("<t 3 10 1>", 256)}, {}, Speed(3, Direction::Forward, 147)},
      {"257 characters dropped", {Padded("<t 3 10 1>", 257)}, {"<X>"}, {}},
      {"over-long, split, then the next command",
       {"<t 3 10 1" + std::string(200, ' '), std::string(200, ' ') + "1>", "<#>"}, {"<X>", "<# 99>"}, {}},

      // Speeds: the file value and the SPEEDBYTE read back.
      {"speed -1", {"<t 3 -1 1>"}, {}, Speed(1, Direction::Forward, 129)},
      {"speed 0", {"<t 3 0 1>"}, {}, Speed(0, Direction::Forward, 128)},
      {"speed 1", {"<t 3 1 1>"}, {}, Speed(2, Direction::Forward, 138)},
      {"speed 9", {"<t 3 9 1>"}, {}, Speed(2, Direction::Forward, 138)},
      {"speed 10", {"<t 3 10 1>"}, {}, Speed(3, Direction::Forward, 147)},
      {"speed 126", {"<t 3 126 1>"}, {}, Speed(15, Direction::Forward, 255)},
      {"speed 126 reverse", {"<t 3 126 0>"}, {}, Speed(15, Direction::Reverse, 127)},
      {"speed -1 reverse", {"<t 3 -1 0>"}, {}, Speed(1, Direction::Reverse, 1)},
      {"speed 127", {"<t 3 127 1>"}, {"<X>"}, {}},
      {"speed -2", {"<t 3 -2 1>"}, {"<X>"}, {}},
      {"register form", {"<t 1 3 64 1>"}, {"<T 1 64 1>"}, Speed(9, Direction::Forward, 201)},
      {"register form, bad speed", {"<t 1 3 200 1>"}, {"<X>"}, {}},

      // Bad parameters and numbers out of range: <X>, nothing written.
      {"number 0", {"<t 0 10 1>"}, {"<X>"}, {}},
      {"number 100", {"<t 100 10 1>"}, {"<X>"}, {}},
      {"number 100, function", {"<F 100 0 1>"}, {"<X>"}, {}},
      {"number 0, report", {"<t 0>"}, {"<X>"}, {}},
      {"number 99", {"<t 99 10 1>"}, {}, FileEffect{99, 3, Direction::Forward, "000000000", 147}},
      {"direction 2", {"<t 3 10 2>"}, {"<X>"}, {}},
      {"not a number", {"<t 3 1x 1>"}, {"<X>"}, {}},
      {"plus sign", {"<t 3 +5 1>"}, {"<X>"}, {}},
      {"huge number", {"<t 3 99999999999 1>"}, {"<X>"}, {}},
      {"two parameters", {"<t 3 10>"}, {"<X>"}, {}},
      {"five parameters", {"<t 1 3 10 1 1>"}, {"<X>"}, {}},
      {"function state 2", {"<F 3 1 2>"}, {"<X>"}, {}},
      {"function -1", {"<F 3 -1 1>"}, {"<X>"}, {}},

      // Reports.
      {"report", {"<t 3>"}, {kReport}, {}},
      {"report of a locomotive never on the line", {"<t 7>"}, {"<l 7 0 128 0>"}, {}},

      // Functions.
      {"F0 off", {"<F 3 0 0>"}, {}, Functions("001000000")},
      {"F1 on", {"<F 3 1 1>"}, {}, Functions("111000000")},
      {"F8 on", {"<F 3 8 1>"}, {}, Functions("101000001")},
      {"F9: unchanged report", {"<F 3 9 1>"}, {kReport}, {}},
      {"F68: unchanged report", {"<F 3 68 1>"}, {kReport}, {}},
      {"F69", {"<F 3 69 1>"}, {"<X>"}, {}},
      {"group one 128: all off", {"<f 3 128>"}, {}, Functions("000000000")},
      {"group one 144: F0", {"<f 3 144>"}, {}, Functions("100000000")},
      {"group one 159: F0 to F4", {"<f 3 159>"}, {}, Functions("111110000")},
      {"group one 138: F2, F4", {"<f 3 138>"}, {}, Functions("001010000")},
      {"group two 177: F5", {"<f 3 177>"}, {}, Functions("101001000")},
      {"group two 191: F5 to F8", {"<f 3 191>"}, {}, Functions("101001111")},
      {"group two 184: F8", {"<f 3 184>"}, {}, Functions("101000001")},
      {"group F9-F12: unchanged report", {"<f 3 160>"}, {kReport}, {}},
      {"group F13-F20: unchanged report", {"<f 3 222 5>"}, {kReport}, {}},
      {"group F21-F28: unchanged report", {"<f 3 223 255>"}, {kReport}, {}},
      {"group F13-F20 without its byte", {"<f 3 222>"}, {"<X>"}, {}},
      {"group one with a second byte", {"<f 3 144 1>"}, {"<X>"}, {}},
      {"not a group", {"<f 3 127>"}, {"<X>"}, {}},
      {"byte over 255", {"<f 3 300>"}, {"<X>"}, {}},

      // The signal: the request goes to the station, the answer comes from it.
      {"stop all trains !", {"<!>"}, {}, {}, {}, 1},
      {"emergency stop 0", {"<0>"}, {}, {}, {PowerRequest::Stop}},
      {"emergency stop 0 MAIN", {"<0 MAIN>"}, {}, {}, {PowerRequest::Stop}},
      {"start 1", {"<1>"}, {}, {}, {PowerRequest::Start}},
      {"start 1 MAIN", {"<1 MAIN>"}, {}, {}, {PowerRequest::Start}},
      {"no accessories or writes on the main without --extended", {"<a 1 0 1><a 12 1><w 3 3 10>"},
       {"<X>", "<X>", "<X>"}, {}},
      {"no programming track", {"<1 PROG><1 JOIN><0 PROG><! 1>"}, {"<X>", "<X>", "<X>", "<X>"}, {}},

      // What a throttle asks for beside: no current to measure, nothing to forget.
      {"current meter", {"<c>"}, {"<c \"CurrentMAIN\" 0 C \"Milli\" \"0\" 0 \"1\" 0>"}, {}},
      {"forget cabs", {"<- 3><-><- 99>"}, {}, {}},
      {"forget what is no cab", {"<- 100><- 3 4><- x>"}, {"<X>", "<X>", "<X>"}, {}},
  };
  return cases;
}

// WithParamInterface adds the parameter to a fixture that is already a test class; TestWithParam
// would bring in a second Test base.
class CommandCasesTest : public test::WorkDirTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandCasesTest, RepliesAndFiles) {
  const Case& c = GetParam();
  // The files are named relative to the working directory while the writer gets Dir(), so both
  // have to be the same place.
  test::WriteFile("Lok3S.txt", "+05\r\n");
  test::WriteFile("Lok3F.txt", "1\r\n0\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  const std::string speed_before = test::ReadFile("Lok3S.txt");
  const std::string functions_before = test::ReadFile("Lok3F.txt");
  // Stops the case if the seed does not read back as expected, since every later expectation
  // builds on it.
  ASSERT_EQ(LocoReport(StateOnLine(kLoco)), kSeedReport);

  throttle::CommandWriter writer(Dir());
  StationView station;
  station.running = true;
  // A function and not a stored state: a report asked for after a command in the same case is
  // built from the files as they are then.
  station.loco = StateOnLine;
  station.version = "9.9.9";

  // One reader for all chunks, as it holds the unfinished frame between them.
  FrameReader reader;
  std::vector<std::string> replies;
  std::vector<PowerRequest> power;
  int stop_alls = 0;
  for (const std::string& chunk : c.chunks) {
    // New for each chunk, so frames already handled are not handled again. It stays empty when a
    // chunk completes none.
    std::vector<Frame> frames;
    reader.Feed(chunk, frames);
    for (const Frame& frame : frames) {
      const Response response = HandleFrame(frame, station);
      replies.insert(replies.end(), response.replies.begin(), response.replies.end());
      // Applied before the next frame is handled, so a following command or report finds the files
      // already changed.
      if (response.command) writer.Apply(*response.command);
      if (response.power != PowerRequest::None) power.push_back(response.power);
      if (response.stop_all) ++stop_alls;
    }
  }
  EXPECT_EQ(replies, c.replies);
  EXPECT_EQ(power, c.power);
  EXPECT_EQ(stop_alls, c.stop_alls);

  if (!c.effect) {
    // Catches a file written for another number too, as a wrongly accepted <t 100 10 1> would
    // leave.
    EXPECT_EQ(writer.LocosWithFiles(), std::vector<int>{kLoco}) << "a file was written";
    EXPECT_EQ(test::ReadFile("Lok3S.txt"), speed_before);
    EXPECT_EQ(test::ReadFile("Lok3F.txt"), functions_before);
    EXPECT_FALSE(std::filesystem::exists("aktuell.txt")) << "named in the mailbox";
    // Needed before the dereference below, which has no value to read in these cases.
    return;
  }
  const FileEffect& e = *c.effect;
  const throttle::LocoState files = writer.ReadState(e.number);
  EXPECT_EQ(files.speed_value, e.speed_value);
  EXPECT_EQ(files.direction, e.direction);
  EXPECT_EQ(FunctionText(files.functions), e.functions);
  // No station runs here to take the entry, so it must still be waiting. The mailbox pads the
  // number to two digits, Lok03, where the file names do not, Lok3S.txt.
  EXPECT_FALSE(writer.IsTaken(throttle::MailboxEntry{e.number < 10 ? "Lok0" + std::to_string(e.number)
                                                                   : "Lok" + std::to_string(e.number)}))
      << "not named in the mailbox";
  // The second reading, through the status line instead of the writer, so a file the writer alone
  // understands would fail here.
  const throttle::LocoState on_line = StateOnLine(e.number);
  // Character k becomes bit k: "101001000" gives 1 + 4 + 32 = 37.
  unsigned map = 0;
  for (int k = 0; k < throttle::kFunctionCount; ++k)
    if (e.functions[static_cast<std::size_t>(k)] == '1') map |= 1u << k;
  EXPECT_EQ(LocoReport(on_line), "<l " + std::to_string(e.number) + " 0 " +
                                     std::to_string(e.speed_byte) + " " + std::to_string(map) + ">");
}

// GoogleTest accepts letters, digits and underscores in these names and wants them unique. "speed
// -1" becomes speed__1 and "speed 1" speed_1; two cases that differ just in which punctuation they
// use would clash.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char ch : info.param.name)
    name += (std::isalnum(static_cast<unsigned char>(ch)) != 0) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Protocol, CommandCasesTest, ::testing::ValuesIn(Cases()), CaseName);

TEST(PowerReportTest, Values) {
  EXPECT_EQ(PowerReport(true), "<p1>");
  EXPECT_EQ(PowerReport(false), "<p0>");
}

// <JR> and <JR ID> from the roster as read: its numbers in the file's order, an
// entry's name and labels as the file writes them; what is not on it is refused.
TEST(RosterReplies, AnswerFromTheRoster) {
  StationView station;
  // Takes the station by reference, so the roster set further down is seen by later calls. Each
  // call has its own reader and starts without leftover bytes.
  const auto answer = [&](std::string_view text) {
    FrameReader reader;
    std::vector<Frame> frames;
    reader.Feed(text, frames);
    std::vector<std::string> replies;
    for (const Frame& frame : frames) {
      const Response response = HandleFrame(frame, station);
      replies.insert(replies.end(), response.replies.begin(), response.replies.end());
    }
    return replies;
  };
  EXPECT_EQ(answer("<JR>"), std::vector<std::string>{"<jR>"}) << "no roster read";
  // 1234 stands before 3 to show that the reply is not sorted, and lies above 99, the highest
  // number <t> accepts in the cases above. The entry of 3 ends in an empty label field, which is
  // answered as "".
  station.roster = std::make_shared<const roster::Roster>(
      roster::ReadRoster("1234;Class 66 Freight;Lights/Bell/*Horn//Coupler\n3;Shunter;\n").roster);
  const struct {
    std::string_view asked;
    std::vector<std::string> replies;
  } cases[] = {
      {"<JR>", {"<jR 1234 3>"}},
      {"<JR 1234>", {"<jR 1234 \"Class 66 Freight\" \"Lights/Bell/*Horn//Coupler\">"}},
      {"<JR 3>", {"<jR 3 \"Shunter\" \"\">"}},
      {"<JR 7>", {"<X>"}},
      {"<JR x>", {"<X>"}},
      {"<JR 3 4>", {"<X>"}},
  };
  // The command asked is added to the message, as the loop would otherwise not tell which entry
  // failed.
  for (const auto& c : cases) EXPECT_EQ(answer(c.asked), c.replies) << c.asked;
}

}  // namespace
}  // namespace dcc::dccex
