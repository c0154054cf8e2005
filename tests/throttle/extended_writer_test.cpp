// SPDX-License-Identifier: GPL-3.0-or-later
// The command writer's extended commands on real files in a scratch directory: extended
// locomotives (DccN.txt, "Dcc N"), one-shot orders, which kind a number is, and the
// refusals that touch nothing.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/throttle/throttle_test_support.h"
#include "throttle/command_writer.h"

namespace dcc::throttle {
namespace {

using NameSet = std::set<std::string>;
using Kind = CommandError::Kind;

// Dcc300.txt as a new locomotive 300 has it: stopped, forward, 128 steps, long, all off.
std::string FileText(std::string_view first_lines, std::string_view functions_on = "") {
  // The caller passes the three head lines (signed speed code, step count, address form) with
  // their line ends; the loop adds one line for each function F0 to F28, so an expected file has
  // 32 lines.
  std::string text(first_lines);
  for (int f = 0; f <= 28; ++f) {
    // The comma belongs to the searched name, so "F1," is not found in "F13,". For the same reason
    // the last name in functions_on needs its comma too: "F0,F28" would leave F28 off.
    const std::string name = std::string("F").append(std::to_string(f)).append(",");
    text += functions_on.find(name) != std::string_view::npos ? "1\r\n" : "0\r\n";
  }
  return text;
}

// Keeps one writer per test on the scratch directory, so a test can issue several commands through
// the same object and compare the files after each.
class ExtendedWriterTest : public test::ScratchDirTest {
 protected:
  CommandWriter& Writer(bool extended = true) {
    // The extended option is fixed when a writer is built, so asking for the other mode replaces
    // the writer. Calls with the same flag reach the same object, and whatever it holds between
    // commands is kept.
    if (!writer_ || writer_->extended() != extended) writer_.emplace(Dir(), WriterOptions{.extended = extended});
    return *writer_;
  }

 private:
  // Empty until the first call of Writer(), so a test can lay out its files before any writer
  // exists.
  std::optional<CommandWriter> writer_;
};

// --- Extended locomotives -----------------------------------------------------------

TEST_F(ExtendedWriterTest, CreatesANewLocomotiveWith128StepsAndNamesItTwice) {
  // Only speed and functions are given; the rest must come from the defaults for a new locomotive:
  // forward, 128 steps and, because 300 is above 127, the long form.
  const AppliedExtended applied =
      Writer().ApplyExtended({.number = 300, .speed_code = 64, .functions = {{0, true}, {28, true}}});

  EXPECT_EQ(Read("Dcc300.txt"), FileText("+64\r\n128\r\nlang\r\n", "F0,F28,"));
  // There was no aktuell.txt, so the lone line is written twice. Dcc 5 below joins lines already
  // pending and is therefore written once.
  EXPECT_EQ(Read("aktuell.txt"), "Dcc 300\r\nDcc 300\r\n");
  // Comparing the whole set of names also shows that no temporary file stays behind.
  EXPECT_EQ(Names(), (NameSet{"Dcc300.txt", "aktuell.txt"}));
  EXPECT_EQ(applied.entry.line, "Dcc 300");
  EXPECT_TRUE(applied.state.has_file);
  // The state handed back by the command must equal what a fresh read of the written file gives.
  EXPECT_EQ(applied.state, Writer().ReadExtended(300));

  Writer().ApplyExtended({.number = 5});  // up to 127 a new locomotive is short
  EXPECT_EQ(Read("Dcc5.txt"), FileText("+0\r\n128\r\nkurz\r\n"));
  EXPECT_EQ(Read("aktuell.txt"), "Dcc 300\r\nDcc 300\r\nDcc 5\r\n");
}

TEST_F(ExtendedWriterTest, KeepsWhatTheFileHoldsAndSupersedesItsPendingLine) {
  // The pending Dcc 3 stands first on purpose: the command must remove it and append its own line
  // at the end, which turns the order into Lok03, Dcc 3.
  Write("aktuell.txt", "Dcc 3\r\nLok03\r\n");
  Write("Lok3S.txt", "+00\r\n");  // short 3 of the speed and function files, driven by another program
  Write("Lok3F.txt", "0\r\n");
  // Every head value differs from the default: backward, 28 steps, and long although 3 would be
  // short as a new locomotive. Only F0 (off) and F1 (on) have lines; the missing functions count
  // as off and are filled in when the file is written.
  Write("Dcc3.txt", "-5\r\n28\r\nlang\r\n0\r\n1\r\n");
  Writer().ApplyExtended({.number = 3, .functions = {{1, false}, {13, true}}});
  EXPECT_EQ(Read("Dcc3.txt"), FileText("-5\r\n28\r\nlang\r\n", "F13,"));
  EXPECT_EQ(Read("aktuell.txt"), "Lok03\r\nDcc 3\r\n");  // long 3 and Lok03 are two decoders

  // Code 29 is the top of the 28 steps kept from the file. Speed, direction and form change, while
  // F13, which this command does not mention, stays on.
  Writer().ApplyExtended(
      {.number = 3, .speed_code = 29, .direction = Direction::Forward, .form = packets::AddressForm::Short});
  EXPECT_EQ(Read("Dcc3.txt"), FileText("+29\r\n28\r\nkurz\r\n", "F13,"));
}

TEST_F(ExtendedWriterTest, StepsChangedWithoutASpeedKeepTheNearestStep) {
  // A code from 2 up means step code - 1, and 128 steps have 126 real ones. Code 64 is step 63; 63
  // * 28 / 126 = 14, which is code 15. A moving locomotive must not be rounded down to step 0,
  // because code 1 would then be an emergency stop; it gets at least code 2.
  struct Case {
    int from_steps;
    int from_code;
    int to_steps;
    int to_code;
  };
  // clang-format off
  const Case cases[] = {
    {128, 64,  28, 15},   // step 63 of 126: 14 of 28
    {128, 127, 28, 29},   // top stays top
    {128, 2,   14, 2},    // step 1 of 126 rounds to 0: at least step 1
    {28,  15,  128, 64},  // step 14 of 28: 63 of 126
    {14,  15,  28, 29},
    {28,  0,   14, 0},    // stop stays stop
    {28,  1,   128, 1},   // so does the emergency stop
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from_steps) + " code " + std::to_string(c.from_code) + " to " +
                 std::to_string(c.to_steps));
    // The file is written afresh for each row, so no row builds on the result of the one before.
    // It has no function lines, and the writer accepts that.
    Write("Dcc9.txt", "+" + std::to_string(c.from_code) + "\r\n" + std::to_string(c.from_steps) + "\r\nkurz\r\n");
    // Only the step count is given, which is what makes the writer convert the stored code.
    const AppliedExtended applied = Writer().ApplyExtended({.number = 9, .steps = c.to_steps});
    EXPECT_EQ(applied.state.file.speedCode, c.to_code);
    EXPECT_EQ(static_cast<int>(applied.state.file.steps), c.to_steps);
  }
  // A speed code given with the steps is taken as it is.
  EXPECT_EQ(Writer().ApplyExtended({.number = 9, .speed_code = 20, .steps = 28}).state.file.speedCode, 20);
}

TEST_F(ExtendedWriterTest, ListsTheExtendedLocomotivesThatHaveFiles) {
  // Only Dcc, a number from 1 to 10239 without leading zeros, and .txt count. The expected list is
  // in numeric order; sorted as text, Dcc10239.txt would come before Dcc3.txt.
  for (const char* name : {"Dcc3.txt", "Dcc10239.txt", "Dcc300.txt", "Dcc03.txt", "Dcc0.txt", "Dcc10240.txt",
                           "Dcc.txt", "Dcc3.txt.tmp-1-2", "Lok7S.txt", "Dcc12x.txt", "aktuell.txt"}) {
    // The files are empty, so the listing has to go by the names alone and must not read the
    // contents.
    Write(name, "");
  }
  EXPECT_EQ(Writer().ExtendedLocosWithFiles(), (std::vector<int>{3, 300, 10239}));
}

TEST_F(ExtendedWriterTest, ReportsAFileTheStationWouldRefuseAndTouchesNothing) {
  Write("aktuell.txt", test::kMarker);
  // 20 is no valid step count. The command below gives only a speed, so the steps would have to
  // come from this file, and it must be refused instead of being overwritten with defaults.
  Write("Dcc5.txt", "+3\r\n20\r\nkurz\r\n");
  try {
    Writer().ApplyExtended({.number = 5, .speed_code = 2});
    // FAIL leaves the test at once, so the checks after the try block run only when the command
    // was refused.
    FAIL() << "a file with 20 steps was taken";
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), Kind::UnreadableFile);
    EXPECT_STREQ(error.what(), "Datei Dcc5.txt: Zeile 2 muss 14, 28 oder 128 sein");
  }
  EXPECT_THROW(Writer().ReadExtended(5), CommandError);
  // The order itself is within all ranges. It fails because the address form for the CV write is
  // taken from Dcc5.txt, which cannot be read.
  EXPECT_THROW(Writer().WriteOrder(extended::CvOrder{5, 3, 10}), CommandError);  // its form is unknown
  EXPECT_EQ(Read("Dcc5.txt"), "+3\r\n20\r\nkurz\r\n");
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
  EXPECT_EQ(Names(), (NameSet{"Dcc5.txt", "aktuell.txt"}));
}

// --- One-shot orders ------------------------------------------------------------------

TEST_F(ExtendedWriterTest, WritesOneShotsInOrderWithAnEmptyLineBesideALoneOne) {
  // The marker means that the earlier lines have been taken: the next order replaces it instead of
  // being appended, and IsTaken at the end of this test turns true once it is back.
  Write("aktuell.txt", test::kMarker);
  const MailboxEntry turnout = Writer().WriteOrder(extended::TurnoutOrder{12, 1});
  EXPECT_EQ(turnout.line, "Weiche 12 1");
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\n");  // never the line twice: it would run twice

  // One-shots are never merged, unlike locomotive lines, where a newer one replaces the pending
  // one. The empty line from the first order stays in its place.
  Writer().WriteOrder(extended::TurnoutOrder{12, 1});  // asked again: runs again
  Writer().WriteOrder(extended::SignalOrder{5, 2});
  // This has to come before the CV order: it creates Dcc3.txt, and without any file for locomotive
  // 3 the CV order would be refused as UnknownLocomotive.
  Writer().ApplyExtended({.number = 3});
  Writer().WriteOrder(extended::CvOrder{3, 3, 10});
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\nWeiche 12 1\r\nSignal 5 2\r\nDcc 3\r\nCV 3 3 10\r\n");
  // A LocoOrder follows the rule for locomotive lines: the pending Dcc 3 goes and the new one
  // lands behind the CV line, while the one-shots keep their order.
  EXPECT_EQ(Writer().WriteOrder(extended::LocoOrder{3}).line, "Dcc 3");  // names it again
  EXPECT_EQ(Read("aktuell.txt"), "Weiche 12 1\r\n\r\nWeiche 12 1\r\nSignal 5 2\r\nCV 3 3 10\r\nDcc 3\r\n");

  EXPECT_FALSE(Writer().IsTaken(turnout));
  Write("aktuell.txt", test::kMarker);
  EXPECT_TRUE(Writer().IsTaken(turnout));
}

TEST_F(ExtendedWriterTest, ComposesAConfigurationWriteInTheLocomotivesAddressForm) {
  // CV 1008 = 247 cannot be framed for short 3; long 3 frames it.
  const extended::CvOrder order{3, 1008, 247};
  Write("aktuell.txt", test::kMarker);
  Write("Dcc3.txt", "+0\r\n128\r\nlang\r\n");
  EXPECT_EQ(Writer().WriteOrder(order).line, "CV 3 1008 247");
  // Now both kinds of file exist for number 3. The order must still be framed for the long
  // address, or it would be refused as it is further down.
  Write("Lok3S.txt", "+00\r\n");  // long 3 is in the stream beside short 3: the station sends long
  EXPECT_EQ(Writer().WriteOrder(order).line, "CV 3 1008 247");

  // Putting the marker back clears the two accepted CV lines, so the last check can show that the
  // refused order wrote nothing.
  Write("aktuell.txt", test::kMarker);
  std::filesystem::remove(Dir() / "Dcc3.txt");  // a locomotive of the speed and function files: short 3
  EXPECT_THROW(Writer().WriteOrder(order), CommandError);
  EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
}

// --- Which kind a number is -------------------------------------------------------------

TEST_F(ExtendedWriterTest, TellsWhichKindANumberIs) {
  // Locomotive 7 has a speed file and 8 only a function file, since either one is enough to make a
  // number Specified. Number 9 has no file, so its kind depends on the mode alone.
  Write("Lok7S.txt", "+05\r\n");
  Write("Lok8F.txt", "1\r\n");
  Write("Dcc7.txt", "+0\r\n128\r\nkurz\r\n");  // the speed and function files win
  struct Case {
    int number;
    bool extended;
    std::optional<LocoKind> kind;  // nothing: refused
  };
  // clang-format off
  const Case cases[] = {
    {7,     false, LocoKind::Specified},
    {9,     false, LocoKind::Specified},   // without --extended every number 1..99 is one
    {100,   false, std::nullopt},
    {0,     false, std::nullopt},
    {7,     true,  LocoKind::Specified},
    {8,     true,  LocoKind::Specified},
    {9,     true,  LocoKind::Extended},
    {100,   true,  LocoKind::Extended},
    {10239, true,  LocoKind::Extended},
    {10240, true,  std::nullopt},
    {0,     true,  std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + (c.extended ? " extended" : ""));
    if (c.kind) {
      // The rows without the option come first, so the writer is replaced only once, when the flag
      // changes.
      EXPECT_EQ(Writer(c.extended).KindOf(c.number), *c.kind);
    } else {
      EXPECT_THROW(Writer(c.extended).KindOf(c.number), CommandError);
    }
  }
  try {
    // The table already demands that 10240 throws; this block adds the kind and the text of the
    // error.
    Writer(true).KindOf(10240);
  } catch (const CommandError& error) {
    EXPECT_EQ(error.kind(), Kind::NumberOutOfRange);
    EXPECT_STREQ(error.what(), "locomotive 10240: numbers run from 1 to 10239");
  }
}

// --- Refusals ----------------------------------------------------------------------------

TEST_F(ExtendedWriterTest, RefusesBadCommandsAndOrdersBeforeTouchingAnyFile) {
  // A row carries either a command or an order; in command rows the order is left as {} and is not
  // used. Most numbers lie just outside a range, such as turnout 2041 after 2040 or signal 2044
  // after 2043.
  struct Case {
    std::optional<ExtendedCommand> command;  // else `order`
    extended::Order order;
    Kind kind;
    // Null where only the beginning of the message is compared.
    const char* message;
  };
  // clang-format off
  const Case cases[] = {
    {ExtendedCommand{.number = 0},     {}, Kind::NumberOutOfRange, "locomotive 0: numbers run from 1 to 10239"},
    {ExtendedCommand{.number = 10240}, {}, Kind::NumberOutOfRange, "locomotive 10240: numbers run from 1 to 10239"},
    {ExtendedCommand{.number = 3, .steps = 20}, {}, Kind::UnknownSteps,
     "locomotive 3: 20 speed steps are not possible (only 14, 28 or 128)"},
    {ExtendedCommand{.number = 300, .speed_code = 128}, {}, Kind::SpeedOutOfRange,
     "locomotive 300: speed code 128 is outside 0 to 127 for 128 steps (0 stop, 1 emergency stop, 2 to 127 the speed steps 1 to 126)"},
    {ExtendedCommand{.number = 300, .speed_code = -1}, {}, Kind::SpeedOutOfRange,
     "locomotive 300: speed code -1 is outside 0 to 127 for 128 steps (0 stop, 1 emergency stop, 2 to 127 the speed steps 1 to 126)"},
    {ExtendedCommand{.number = 300, .speed_code = 30, .steps = 28}, {}, Kind::SpeedOutOfRange,
     "locomotive 300: speed code 30 is outside 0 to 29 for 28 steps (0 stop, 1 emergency stop, 2 to 29 the speed steps 1 to 28)"},
    // Dcc14.txt has 14 steps.
    {ExtendedCommand{.number = 14, .speed_code = 16}, {}, Kind::SpeedOutOfRange,
     "locomotive 14: speed code 16 is outside 0 to 15 for 14 steps (0 stop, 1 emergency stop, 2 to 15 the speed steps 1 to 14)"},
    {ExtendedCommand{.number = 128, .form = packets::AddressForm::Short}, {}, Kind::ShortAddressOutOfRange,
     "locomotive 128: a short address runs from 1 to 127 (above only the long form)"},
    {ExtendedCommand{.number = 3, .functions = {{29, true}}}, {}, Kind::UnknownFunction,
     "locomotive 3: there is no function F29 (only F0 to F28)"},
    {ExtendedCommand{.number = 3, .functions = {{-1, true}}}, {}, Kind::UnknownFunction,
     "locomotive 3: there is no function F-1 (only F0 to F28)"},
    {std::nullopt, extended::TurnoutOrder{0, 1},    Kind::OrderOutOfRange, "turnout 0: address 0 is outside 1 to 2040"},
    {std::nullopt, extended::TurnoutOrder{2041, 1}, Kind::OrderOutOfRange, "turnout 2041: address 2041 is outside 1 to 2040"},
    {std::nullopt, extended::TurnoutOrder{2044, 0}, Kind::OrderOutOfRange, "turnout 2044: address 2044 is outside 1 to 2040"},
    {std::nullopt, extended::TurnoutOrder{12, 2},   Kind::OrderOutOfRange, "turnout 12: output 2 is outside 0 to 1"},
    {std::nullopt, extended::SignalOrder{2044, 0},  Kind::OrderOutOfRange, "signal 2044: address 2044 is outside 1 to 2043"},
    {std::nullopt, extended::SignalOrder{5, 32},    Kind::OrderOutOfRange, "signal 5: aspect 32 is outside 0 to 31"},
    {std::nullopt, extended::CvOrder{3, 0, 10},     Kind::OrderOutOfRange, "locomotive 3: CV 0 is outside 1 to 1024"},
    {std::nullopt, extended::CvOrder{3, 1025, 10},  Kind::OrderOutOfRange, "locomotive 3: CV 1025 is outside 1 to 1024"},
    {std::nullopt, extended::CvOrder{3, 3, 256},    Kind::OrderOutOfRange, "locomotive 3: CV 3: value 256 is outside 0 to 255"},
    {std::nullopt, extended::CvOrder{10240, 3, 1},  Kind::NumberOutOfRange, "locomotive 10240: numbers run from 1 to 10239"},
    {std::nullopt, extended::LocoOrder{0},          Kind::NumberOutOfRange, "locomotive 0: numbers run from 1 to 10239"},
    // Short 3 (Dcc3.txt says kurz): the stretched encoder cannot frame it.
    {std::nullopt, extended::CvOrder{3, 1008, 247}, Kind::CannotSend, nullptr},
    {std::nullopt, extended::CvOrder{55, 3, 10},    Kind::UnknownLocomotive,
     "locomotive 55: there is neither Dcc55.txt nor a speed or function file, so the station knows no address to "
     "write CV 3 to"},
  };
  // clang-format on
  const NameSet names{"Dcc3.txt", "Dcc14.txt", "aktuell.txt"};
  // The files are set up once for all rows, because no refusal may change them; they are compared
  // again after each row.
  Write("aktuell.txt", test::kMarker);
  Write("Dcc3.txt", "+5\r\n128\r\nkurz\r\n");
  // The highest speed code follows from the steps in the file: 14 steps end at code 15, so 16 is
  // refused here, though 28 steps would allow it.
  Write("Dcc14.txt", "+5\r\n14\r\nkurz\r\n");
  for (const Case& c : cases) {
    // The row without a message needs a substitute text, as a null pointer must not be made into a
    // trace string.
    SCOPED_TRACE(c.message ? c.message : "CV 1008 = 247");
    try {
      if (c.command) {
        Writer().ApplyExtended(*c.command);
      } else {
        Writer().WriteOrder(c.order);
      }
      // ADD_FAILURE records the failure and goes on, so the file checks and the remaining rows
      // still run.
      ADD_FAILURE() << "not refused";
    } catch (const CommandError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      // Every row, whatever its kind, must count as a refusal.
      EXPECT_TRUE(error.IsRefusal());
      if (c.message) {
        EXPECT_STREQ(error.what(), c.message);
      } else {
        EXPECT_TRUE(std::string(error.what()).starts_with("locomotive 3: CV 1008 = 247 cannot be sent: "))
            << error.what();
      }
    }
    EXPECT_EQ(Names(), names);
    EXPECT_EQ(Read("Dcc3.txt"), "+5\r\n128\r\nkurz\r\n");
    EXPECT_EQ(Read("Dcc14.txt"), "+5\r\n14\r\nkurz\r\n");
    EXPECT_EQ(Read("aktuell.txt"), test::kMarker);
  }
}

// Apply pads to two digits, giving +05 and Lok07, where ApplyExtended writes +5 and Dcc 7.
TEST_F(ExtendedWriterTest, LeavesTheSpecifiedLocomotivesAsTheyWere) {
  // With --extended the old interface still writes the speed and function files.
  Writer(true).Apply({.number = 7, .speed_value = 5});
  EXPECT_EQ(Read("Lok7S.txt"), "+05\r\n");
  EXPECT_EQ(Read("aktuell.txt"), "Lok07\r\nLok07\r\n");
  // The function file is created although the command names no function, and no Dcc7.txt appears
  // beside the two.
  EXPECT_EQ(Names(), (NameSet{"Lok7S.txt", "Lok7F.txt", "aktuell.txt"}));
  // The option widens what KindOf accepts, not Apply: 100 is a valid extended number but has no
  // place in the speed and function files.
  EXPECT_THROW(Writer(true).Apply({.number = 100}), CommandError);
}

}  // namespace
}  // namespace dcc::throttle
