// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's plain parts: the line framer, the request parser (served lines and a
// table of refused ones), the reply lines, the locomotive views and the commands an
// order becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "throttle/extended_command.h"
#include "withrottle/actions.h"
#include "withrottle/line_framer.h"
#include "withrottle/loco_view.h"
#include "withrottle/replies.h"
#include "withrottle/request.h"
#include "withrottle/speed_steps.h"

namespace dcc::withrottle {
namespace {

using throttle::Direction;

// Checks the protocol's steps one by one without a socket or a window: bytes become lines, a line
// becomes a Request or a refusal with its reason, an order becomes a command for the files, and a
// file's state becomes a LocoView that reply lines are built from. Inputs and expected values are
// plain data, and the tests share no state. Speeds tie the later tests together: a client's 0 to
// 126 is mapped to a step of the locomotive's mode and back again for the reply, which need not
// give the same number.
std::vector<Line> FramedWhole(std::string_view bytes) {
  LineFramer framer;
  std::vector<Line> lines;
  framer.Feed(bytes, lines);
  return lines;
}

// One framer sees the whole stream in pieces of one byte, so it has to carry an unfinished line,
// and a CR whose LF is yet to come, from one call to the next. Each piece points at the loop
// variable and is valid just for that call, so the framer must copy what it keeps.
std::vector<Line> FramedByteByByte(std::string_view bytes) {
  LineFramer framer;
  std::vector<Line> lines;
  for (const char c : bytes) framer.Feed(std::string_view(&c, 1), lines);
  return lines;
}

TEST(LineFramerTest, LineEndsAndPieces) {
  // CR LF, LF and CR each end a line. The blank lines in the middle give no entry, the 300 x's
  // exceed the bound and give an entry with empty text and the flag set, and the tail without an
  // end is held back.
  const std::string stream = "NPhone\r\nHU1a2b\n*+\rMT+S3<;>S3\r\n\r\n\n" + std::string(300, 'x') +
                             "\r\nQ\nunfinished";
  const std::vector<Line> whole = FramedWhole(stream);
  EXPECT_EQ(whole, (std::vector<Line>{{"NPhone", false},
                                      {"HU1a2b", false},
                                      {"*+", false},
                                      {"MT+S3<;>S3", false},
                                      {"", true},
                                      {"Q", false}}));
  EXPECT_EQ(FramedByteByByte(stream), whole);
}

// The bound counts the text alone: kMaxLineLength characters plus an end are accepted, one
// character more is not.
TEST(LineFramerTest, BoundIsTheLineWithoutItsEnd) {
  const std::string longest(kMaxLineLength, 'x');
  EXPECT_EQ(FramedWhole(longest + "\n"), (std::vector<Line>{{longest, false}}));
  EXPECT_EQ(FramedWhole(longest + "x\n"), (std::vector<Line>{{"", true}}));
  // An endless line is reported once, holds nothing, and the next line is read again.
  EXPECT_EQ(FramedWhole(std::string(100'000, 'x') + "\nQ\n"),
            (std::vector<Line>{{"", true}, {"Q", false}}));
  EXPECT_EQ(FramedByteByByte(std::string(1000, 'x') + "\rQ\r"),
            (std::vector<Line>{{"", true}, {"Q", false}}));
}

struct ParseCase {
  const char* line;
  Request request;
};

// An empty locomotive key stands for *. Numbers directly follow one-digit states, so F168 is read
// as pressed and function 68, and PTA21 toggles turnout 1, not 21. Letters before a turnout's
// number are skipped, as in PTATDT12, and leading zeros are accepted, as in V007. Acquire holds a
// roster name only if E follows <;>; a repeated address gives none.
TEST(RequestTest, ServedLines) {
  const LocoKey s3{false, 3}, l1234{true, 1234};
  // clang-format off
  const std::vector<ParseCase> cases = {
    {"NEngine Driver on Pixel", DeviceName{"Engine Driver on Pixel"}},
    {"HU3f9a0c",             DeviceId{"3f9a0c"}},
    {"*+",                   HeartbeatOn{}},
    {"*-",                   HeartbeatOff{}},
    {"*",                    Heartbeat{}},
    {"Q",                    Quit{}},
    {"PPA1",                 PowerRequest{true}},
    {"PPA0",                 PowerRequest{false}},
    {"PTATDT12",             TurnoutRequest{TurnoutRequest::Op::Throw, 12}},
    {"PTACLT2040",           TurnoutRequest{TurnoutRequest::Op::Close, 2040}},
    {"PTA21",                TurnoutRequest{TurnoutRequest::Op::Toggle, 1}},
    {"MT+S3<;>S3",           Acquire{'T', s3, std::nullopt}},
    {"M0+L1234<;>L1234",     Acquire{'0', l1234, std::nullopt}},
    {"MT+L1234<;>EClass 66", Acquire{'T', l1234, "Class 66"}},
    {"MTSL1234<;>L1234",     Acquire{'T', l1234, std::nullopt}},
    {"MT-S3<;>r",            Release{'T', s3}},
    {"MT-S3<;>d",            Release{'T', s3}},
    {"MT-*<;>r",             Release{'T', std::nullopt}},
    {"MTAS3<;>V0",           Act{'T', s3, SetSpeed{0}}},
    {"MTAL1234<;>V126",      Act{'T', l1234, SetSpeed{126}}},
    {"MTA*<;>V007",          Act{'T', std::nullopt, SetSpeed{7}}},
    {"MTAS3<;>R0",           Act{'T', s3, SetDirection{Direction::Reverse}}},
    {"MTAS3<;>R1",           Act{'T', s3, SetDirection{Direction::Forward}}},
    {"MTAS3<;>F12",          Act{'T', s3, PressFunction{2, true}}},
    {"MTAS3<;>F02",          Act{'T', s3, PressFunction{2, false}}},
    {"MTAS3<;>F168",         Act{'T', s3, PressFunction{68, true}}},
    {"MTAS3<;>f10",          Act{'T', s3, ForceFunction{0, true}}},
    {"MTAS3<;>f028",         Act{'T', s3, ForceFunction{28, false}}},
    {"MTA*<;>X",             Act{'T', std::nullopt, EmergencyStop{}}},
    {"MTAS3<;>I",            Act{'T', s3, Idle{}}},
    {"MTA*<;>qV",            Act{'T', std::nullopt, QuerySpeed{}}},
    {"MTA*<;>qR",            Act{'T', std::nullopt, QueryDirection{}}},
    {"MTAL1234<;>s2",        Act{'T', l1234, SetStepMode{2}}},
    {"MTAL1234<;>s4",        Act{'T', l1234, SetStepMode{4}}},
  };
  // clang-format on
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseLine(c.line), c.request);
  }
}

struct RefusedCase {
  const char* line;
  const char* reason;
};

// Where several parts of a line are wrong, the reason shows which is judged first:
// MT+S1000000<;>S1 is refused for its key, not for the different address after <;>. Several cases
// sit one past a limit: S128, L10240, turnout 2041 and V127. V-1 is refused as well, although
// replies use it to report an emergency stop, which a client asks for with X.
TEST(RequestTest, RefusedLinesWithTheirReasons) {
  constexpr const char* kKey = "Locomotives: S1 to S127 (short address) or L1 to L10239 (long address)";
  constexpr const char* kThrottle =
      "Throttle commands: M, a throttle letter or digit, +, - or A, a locomotive, <;> and an action";
  constexpr const char* kTurnout = "Turnouts: PTA, then T, C or 2, then a turnout 1 to 2040";
  constexpr const char* kFunction =
      "Functions: F1 or F0 (pressed, released), f1 or f0 (on, off), then 0 to 68";
  // clang-format off
  const std::vector<RefusedCase> cases = {
    {"XYZ",                  "Unknown command"},
    {"TV50",                 "Unknown command"},          // the old single-throttle protocol
    {"Q ",                   "Unknown command"},
    {"N",                    "Device name: N and a name"},
    {"HU",                   "Device id: HU and an id"},
    {"*5",                   "Heartbeat: *, *+ or *-"},
    {"PPA2",                 "Track power: PPA1 or PPA0"},
    {"PTAX12",               kTurnout},
    {"PTAT0",                kTurnout},
    {"PTAT2041",             kTurnout},
    {"PTATABCDE12",          kTurnout},                   // five letters
    {"PTAT",                 kTurnout},
    {"PRA2IR:AUTO:0001",     "Routes are not served"},
    {"MT+S0<;>S0",           kKey},
    {"MT+L0<;>L0",           kKey},
    {"MT+L10240<;>L10240",   kKey},
    {"MT+S128<;>S128",       kKey},
    {"MT+X3<;>X3",           kKey},
    {"MT+S<;>S",             kKey},
    {"MT+S-3<;>S-3",         kKey},
    {"MT+S1000000<;>S1",     kKey},
    {"MT+<;>S3",             kKey},
    {"MT+S3",                kThrottle},                  // no <;>
    {"M",                    kThrottle},
    {"M+S3<;>S3",            kThrottle},                  // "+" is no throttle
    {"MTXS3<;>V1",           kThrottle},                  // no such op
    {"MT+S3<;>S4",           "Add a locomotive: its address again after <;>, or E and a roster name"},
    {"MT+S3<;>E",            "Add a locomotive: its address again after <;>, or E and a roster name"},
    {"MT+*<;>*",             "Add a locomotive: one address, not *"},
    {"MT-S3<;>x",            "Remove a locomotive: r or d after <;>"},
    {"MTAS3<;>V127",         "Speed: V0 to V126"},
    {"MTAS3<;>V-1",          "Speed: V0 to V126"},
    {"MTAS3<;>V",            "Speed: V0 to V126"},
    {"MTAS3<;>V50junk",      "Speed: V0 to V126"},
    {"MTAS3<;>R2",           "Direction: R0 (reverse) or R1 (forward)"},
    {"MTAS3<;>F269",         kFunction},
    {"MTAS3<;>F2",           kFunction},                  // a state without a number
    {"MTAS3<;>f31",          kFunction},                  // state 3
    {"MTAS3<;>s",            "Speed-step mode: s and a number"},
    {"MTAS3<;>Z",            "Unknown throttle action"},
    {"MTAS3<;>",             "Unknown throttle action"},
    {"MTAS3<;>qX",           "Unknown throttle action"},
    {"MTAS3<;>XX",           "Unknown throttle action"},
  };
  // clang-format on
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseLine(c.line), Request(Refused{c.reason}));
  }
}

TEST(RepliesTest, GreetingLines) {
  const roster::Entry shunter{3, "Shunter", {}, 1};
  const roster::Entry express{1234, "Express", {}, 2};
  const auto short_up_to_127 = [](int n) {
    return n <= 127 ? packets::AddressForm::Short : packets::AddressForm::Long;
  };
  EXPECT_EQ(VersionLine(), "VN2.0");
  EXPECT_EQ(RosterListLine({&shunter, &express}, short_up_to_127),
            "RL2]\\[Shunter}|{3}|{S]\\[Express}|{1234}|{L");
  EXPECT_EQ(RosterListLine({}, short_up_to_127), "RL0");
  EXPECT_EQ(PowerLine(PowerState::Off), "PPA0");
  EXPECT_EQ(PowerLine(PowerState::On), "PPA1");
  EXPECT_EQ(PowerLine(PowerState::Unknown), "PPA2");
  EXPECT_EQ(TurnoutLabelsLine(), "PTT]\\[Turnouts}|{Turnout]\\[Closed}|{2]\\[Thrown}|{4]\\[Unknown}|{1");
  // The list comes out by turnout number, though 12 is given first; 2 stands for closed and 4 for
  // thrown.
  EXPECT_EQ(TurnoutListLine({{12, true}, {3, false}}), "PTL]\\[DT3}|{3}|{2]\\[DT12}|{12}|{4");
  // Without turnouts there is no line at all, unlike the empty roster's RL0.
  EXPECT_EQ(TurnoutListLine({}), std::nullopt);
  EXPECT_EQ(TurnoutStateLine(12, false), "PTA2DT12");
  EXPECT_EQ(WebPortLine(8080), "PW8080");
  EXPECT_EQ(HeartbeatLine(10), "*10");
  EXPECT_EQ(AlertLine("Hello"), "HMHello");
}

TEST(RepliesTest, AcquireReplyInTheOrderClientsWaitFor) {
  // Five labels for 29 functions: the gap between the two slashes is kept as an empty label, so
  // Coupler stays with function 4 and does not slide to 3.
  const roster::Entry entry = roster::ReadRosterLine("1234;Class 66;Lights/Bell/*Horn//Coupler").entry;
  LocoView loco;
  loco.number = 1234;
  loco.kind = throttle::LocoKind::Extended;
  loco.form = packets::AddressForm::Long;
  loco.steps = 28;
  loco.speed = -1;
  loco.direction = Direction::Reverse;
  loco.functions = (1u << 0) | (1u << 28);
  const std::vector<std::string> lines = AcquireReply('T', LocoKey{true, 1234}, loco, &entry);
  // The added line, the labels, F0 to F28, then speed, direction and step mode. Function n is
  // therefore at index n + 2, and its line puts the state before the number: F10 is function 0 on,
  // F01 is function 1 off.
  ASSERT_EQ(lines.size(), 1u + 1u + 29u + 3u);
  EXPECT_EQ(lines[0], "MT+L1234<;>");
  EXPECT_EQ(lines[1], "MTLL1234<;>]\\[Lights]\\[Bell]\\[*Horn]\\[]\\[Coupler");
  EXPECT_EQ(lines[2], "MTAL1234<;>F10");
  EXPECT_EQ(lines[3], "MTAL1234<;>F01");
  EXPECT_EQ(lines[30], "MTAL1234<;>F128");
  EXPECT_EQ(lines[31], "MTAL1234<;>V-1");
  EXPECT_EQ(lines[32], "MTAL1234<;>R0");
  EXPECT_EQ(lines[33], "MTAL1234<;>s2");
  // Without a roster entry there is no labels line.
  const std::vector<std::string> plain = AcquireReply('1', LocoKey{false, 3}, loco, nullptr);
  ASSERT_EQ(plain.size(), 1u + 29u + 3u);
  // The address in the lines comes from the key, here S3, and not from the view, whose number is
  // still 1234.
  EXPECT_EQ(plain[0], "M1+S3<;>");
  EXPECT_EQ(plain[1], "M1AS3<;>F10");
}

TEST(LocoViewTest, FromTheFiles) {
  throttle::LocoState state;
  state.number = 7;
  state.speed_value = 7;  // step 6
  state.direction = Direction::Reverse;
  state.functions[0] = true;
  state.functions[8] = true;
  const LocoView specified = ViewOf(state);
  EXPECT_EQ(specified.kind, throttle::LocoKind::Specified);
  EXPECT_EQ(specified.form, packets::AddressForm::Short);
  EXPECT_EQ(specified.steps, 14);
  // Step 6 of 14 is 6 x 126 / 14 = 54 on the client's scale.
  EXPECT_EQ(specified.speed, 54);
  EXPECT_EQ(specified.functions, (1u << 0) | (1u << 8));
  EXPECT_EQ(specified.FunctionCount(), 9);
  // Speed value 1 is the emergency stop, not a step, and is reported as -1.
  state.speed_value = 1;
  EXPECT_EQ(ViewOf(state).speed, -1);
  state.speed_value = 99;  // held to 15, as the station sends it
  EXPECT_EQ(ViewOf(state).speed, 126);

  extended::LocoFile file = extended::NewLocoFile(1234);
  file.steps = packets::SpeedSteps::TwentyEight;
  file.speedCode = 16;
  file.functions = 1u << 28;
  const LocoView extended_view = ViewOf(file);
  EXPECT_EQ(extended_view.kind, throttle::LocoKind::Extended);
  EXPECT_EQ(extended_view.form, packets::AddressForm::Long);
  EXPECT_EQ(extended_view.steps, 28);
  // Code 16 is step 15 of 28: 15 x 126 / 28 = 67.5, rounded down.
  EXPECT_EQ(extended_view.speed, 67);
  EXPECT_TRUE(extended_view.FunctionOn(28));
  EXPECT_EQ(extended_view.FunctionCount(), 29);
}

TEST(ActionsTest, OrdersBecomeTheWritersCommands) {
  LocoOrder order;
  order.number = 3;
  order.speed = 50;
  order.direction = Direction::Reverse;
  order.functions = {{0, true}, {2, false}};
  const throttle::LocoCommand command = ToLocoCommand(order);
  EXPECT_EQ(command.number, 3);
  EXPECT_EQ(command.speed_value, 7);  // ceil(50 x 14 / 126) = step 6
  EXPECT_EQ(command.direction, Direction::Reverse);
  EXPECT_EQ(command.functions, order.functions);
  order.speed = kEmergencyStopSpeed;
  EXPECT_EQ(ToLocoCommand(order).speed_value, throttle::kEmergencyStopValue);

  order.number = 1234;
  order.kind = throttle::LocoKind::Extended;
  order.speed = 50;
  // The second argument is the step mode used when the order sets none. With 128, speed 50 stays
  // step 50 and gives code 51, as codes run one ahead of steps; with 28, 50 x 28 / 126 = 11.1 goes
  // up to step 12, code 13.
  EXPECT_EQ(ToExtendedCommand(order, 128).speed_code, 51);
  EXPECT_EQ(ToExtendedCommand(order, 28).speed_code, 13);
  // Steps set with a speed: the speed is mapped by the new steps.
  order.steps = 14;
  EXPECT_EQ(ToExtendedCommand(order, 128).speed_code, 7);
  EXPECT_EQ(ToExtendedCommand(order, 128).steps, 14);
  order.speed.reset();
  // Without a speed the code stays unset, so a change of steps alone carries no speed, and the
  // writer's check must still accept it.
  EXPECT_EQ(ToExtendedCommand(order, 128).speed_code, std::nullopt);
  EXPECT_NO_THROW(throttle::CheckExtendedCommand(ToExtendedCommand(order, 128)));
}

TEST(SpeedStepsTest, EverySpeedGivesACodeTheWriterTakes) {
  for (const StepModeRow& mode : kStepModes) {
    for (int speed = kEmergencyStopSpeed; speed <= kHighestSpeed; ++speed) {
      SCOPED_TRACE(std::to_string(mode.steps) + " steps, V" + std::to_string(speed));
      LocoOrder order;
      order.number = 1234;
      order.speed = speed;
      const throttle::ExtendedCommand command = ToExtendedCommand(order, mode.steps);
      // The order sets no steps, so the copy adds the mode's own and the check sees code and mode
      // together.
      throttle::ExtendedCommand with_steps = command;
      with_steps.steps = mode.steps;
      EXPECT_NO_THROW(throttle::CheckExtendedCommand(with_steps));
      extended::LocoFile file = extended::NewLocoFile(1234);
      file.steps = *throttle::SpeedStepsOf(mode.steps);
      EXPECT_NO_THROW(file = throttle::Applied(file, command));
      // The speed reported is compared with the mapping there and back, not with the speed asked
      // for, since rounding up to a step can change it: V50 in 14 steps becomes step 6 and is
      // reported as 54.
      EXPECT_EQ(ViewOf(file).speed, ReportedSpeedOf(SpeedCodeOf(speed, mode.steps), mode.steps));
    }
  }
}

}  // namespace
}  // namespace dcc::withrottle
