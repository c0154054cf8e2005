// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended/loco_file.h"

#include <gtest/gtest.h>

#include <string>

namespace dcc::extended {
namespace {

using packets::AddressForm;
using packets::SpeedSteps;

// Builds the function part of a file: "10" becomes "1\r\n0\r\n", that is F0 on and F1 off.
std::string Functions(const std::string& onOff) {  // "1", "0" per line, from F0
  std::string text;
  for (char c : onOff) text += std::string(1, c) + "\r\n";
  return text;
}

TEST(LocoFileTest, ANewLocomotiveIsWrittenAndReadBack) {
  LocoFile file = NewLocoFile(1234);
  // The number alone picks the form of a new file: 127 is the last one that gets a short address,
  // and 1234 is above it.
  EXPECT_EQ(file.form, AddressForm::Long);
  EXPECT_EQ(file.steps, SpeedSteps::OneTwentyEight);
  EXPECT_EQ(NewLocoFile(127).form, AddressForm::Short);
  EXPECT_EQ(LocoFileName(1234), "Dcc1234.txt");

  file.forward = false;
  file.speedCode = 127;
  // The first function, the last and one between, so a shift by one line at either end of the
  // function part would show.
  file.functions = (1u << 0) | (1u << 13) | (1u << 28);
  const std::string text = LocoFileText(file);
  // The three head lines with their line ends take 6 + 5 + 6 = 17 characters, the 17 that the size
  // below counts on.
  EXPECT_EQ(text.substr(0, 17), "-127\r\n128\r\nlang\r\n");
  EXPECT_EQ(text.size(), 17u + 29u * 3u);  // F0..F28, one line each
  // The locomotive's number is not in the text, so the reader has to be given it.
  const ReadFile read = ReadLocoFile(1234, text);
  ASSERT_TRUE(read.ok) << read.message;
  // Compares the whole record, so direction, speed, steps, form and functions must all survive the
  // round trip.
  EXPECT_EQ(read.file, file);
}

TEST(LocoFileTest, ReadsTheLayoutAsWrittenByHand) {
  // LF or CR line ends, spaces after the first lines, short function part, a line "1x".
  const ReadFile read = ReadLocoFile(3, "+29 \n28\t\rkurz\n1\n0\r\n1x\n");
  ASSERT_TRUE(read.ok) << read.message;
  EXPECT_TRUE(read.file.forward);
  EXPECT_EQ(read.file.speedCode, 29);
  EXPECT_EQ(read.file.steps, SpeedSteps::TwentyEight);
  EXPECT_EQ(read.file.form, AddressForm::Short);
  // The third function line is "1x" and still counts as on, which gives F0 and F2. Functions
  // without a line are off.
  EXPECT_EQ(read.file.functions, (1u << 0) | (1u << 2));

  // Lines after F28 are ignored.
  const ReadFile longer = ReadLocoFile(3, "-0\n14\nlang\n" + Functions(std::string(29, '0')) + "1\n1\n");
  ASSERT_TRUE(longer.ok) << longer.message;
  EXPECT_EQ(longer.file.functions, 0u);
  EXPECT_EQ(longer.file.form, AddressForm::Long);  // long 3 is its own decoder
}

struct Bad {
  // Names the file in the message and decides whether "kurz" is allowed: 128 is refused although
  // each of its lines is well formed.
  int number;
  const char* text;
  const char* message;
};

// clang-format off
const Bad kBad[] = {
  {3,    "",                         "Datei Dcc3.txt: Zeile 1 fehlt"},
  {3,    "+2\r\n128\r\n",            "Datei Dcc3.txt: Zeile 3 fehlt"},
  {3,    "+2\r\n\r\nkurz\r\n",       "Datei Dcc3.txt: Zeile 2 muss 14, 28 oder 128 sein"},
  {3,    "+2\r\n127\r\nkurz\r\n",    "Datei Dcc3.txt: Zeile 2 muss 14, 28 oder 128 sein"},
  {3,    "+16\r\n14\r\nkurz\r\n",    "Datei Dcc3.txt: Zeile 1 muss + oder - und eine Fahrstufe 0 bis 15 sein"},
  {3,    "+30\r\n28\r\nkurz\r\n",    "Datei Dcc3.txt: Zeile 1 muss + oder - und eine Fahrstufe 0 bis 29 sein"},
  {3,    "+128\r\n128\r\nkurz\r\n",  "Datei Dcc3.txt: Zeile 1 muss + oder - und eine Fahrstufe 0 bis 127 sein"},
  {3,    "5\r\n128\r\nkurz\r\n",     "Datei Dcc3.txt: Zeile 1 muss + oder - und eine Fahrstufe 0 bis 127 sein"},
  {3,    "+\r\n128\r\nkurz\r\n",     "Datei Dcc3.txt: Zeile 1 muss + oder - und eine Fahrstufe 0 bis 127 sein"},
  {3,    "+0005\r\n128\r\nkurz\r\n", "Datei Dcc3.txt: Zeile 1 muss + oder - und eine Fahrstufe 0 bis 127 sein"},
  {3,    "+ 5\r\n128\r\nkurz\r\n",   "Datei Dcc3.txt: Zeile 1 muss + oder - und eine Fahrstufe 0 bis 127 sein"},
  {3,    "+5\r\n128\r\nshort\r\n",   "Datei Dcc3.txt: Zeile 3 muss kurz oder lang sein"},
  {128,  "+5\r\n128\r\nkurz\r\n",    "Datei Dcc128.txt: Adresse 128 ist nur lang möglich (kurz: 1 bis 127)"},
};
// clang-format on

TEST(LocoFileTest, RefusesAMalformedFileNamingItsLine) {
  for (const Bad& c : kBad) {
    SCOPED_TRACE(c.text);
    const ReadFile read = ReadLocoFile(c.number, c.text);
    EXPECT_FALSE(read.ok);
    // The full text is compared, so a change of wording in the reader has to be made in kBad as
    // well.
    EXPECT_EQ(read.message, c.message);
  }
}

}  // namespace
}  // namespace dcc::extended
