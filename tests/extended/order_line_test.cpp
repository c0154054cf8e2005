// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended/order_line.h"

#include <gtest/gtest.h>

#include <string>

namespace dcc::extended {
namespace {

// The numeric limits stand here as accepted values; kBad has their neighbours just outside, such
// as turnout 2040 here and 2041 there.
struct Good {
  const char* line;
  Order order;
};

// clang-format off
const Good kGood[] = {
  {"Dcc 3",               LocoOrder{3}},
  {"Dcc 10239",           LocoOrder{10239}},
  {"Dcc 0042",            LocoOrder{42}},         // leading zeros: the same number
  {"Dcc   7  ",           LocoOrder{7}},          // runs of spaces, spaces at the end
  {"Weiche 1 1",          TurnoutOrder{1, 1}},
  {"Weiche 2040 0",       TurnoutOrder{2040, 0}},
  {"Signal 1 0",          SignalOrder{1, 0}},
  {"Signal 2043 31",      SignalOrder{2043, 31}},
  {"CV 3 3 10",           CvOrder{3, 3, 10}},
  {"CV 10239 1024 255",   CvOrder{10239, 1024, 255}},
};
// clang-format on

TEST(OrderLineTest, ReadsEveryFormAndWritesItBack) {
  for (const Good& c : kGood) {
    SCOPED_TRACE(c.line);
    const ReadLine read = ReadOrderLine(c.line);
    // An ASSERT, because read.order is used below and means something only for a line read as an
    // order.
    ASSERT_EQ(read.kind, ReadLine::Kind::Order) << read.message;
    EXPECT_EQ(read.order, c.order);
    // Compares orders and not texts: "Dcc 0042" and "Dcc   7  " need not be written back with the
    // same zeros and spaces.
    const ReadLine again = ReadOrderLine(OrderLine(read.order));
    EXPECT_EQ(again.kind, ReadLine::Kind::Order);
    EXPECT_EQ(again.order, c.order);
  }
  // Pins the exact text, as a mistake shared by reader and writer would pass the round trip above.
  EXPECT_EQ(OrderLine(TurnoutOrder{12, 1}), "Weiche 12 1");
  EXPECT_EQ(OrderLine(CvOrder{3, 29, 6}), "CV 3 29 6");
}

// The word has to match whole, in its case, and at the start of the line: "CVS 1 2 3", "dcc 3" and
// " Dcc 3" are no orders. "Dcc" alone does count as one and is malformed, see kBad.
TEST(OrderLineTest, LinesTheStationIgnoresStayIgnored) {
  // "L" lines, the marker, "Notaus" and anything not beginning with a word and a space.
  for (const char* line : {"Lok07", "Lok 3", "Notaus", "", "Dcc3", " Dcc 3", "dcc 3", "Signalbox 1", "CVS 1 2 3",
                           "Weichen 1 1", "\xff\xfe"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ReadOrderLine(line).kind, ReadLine::Kind::NotAnOrder);
  }
}

// A wrong number of fields is answered with the expected form, a bad field with its range. "Dcc
// 99999999999999" is too large for 32 bits and must get the range message, not wrap round to some
// valid number.
struct Bad {
  const char* line;
  const char* message;
};

// clang-format off
const Bad kBad[] = {
  {"Dcc",                 "Zeile \"Dcc\" übersprungen: erwartet \"Dcc N\""},
  {"Dcc 0",               "Zeile \"Dcc 0\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
  {"Dcc 10240",           "Zeile \"Dcc 10240\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
  {"Dcc +3",              "Zeile \"Dcc +3\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
  {"Dcc 0x10",            "Zeile \"Dcc 0x10\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
  {"Dcc 99999999999999",  "Zeile \"Dcc 99999999999999\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
  {"Dcc 3 4",             "Zeile \"Dcc 3 4\" übersprungen: erwartet \"Dcc N\""},
  {"Weiche 2041 1",       "Zeile \"Weiche 2041 1\" übersprungen: Weichenadresse 1 bis 2040 erwartet"},
  {"Weiche 2044 0",       "Zeile \"Weiche 2044 0\" übersprungen: Weichenadresse 1 bis 2040 erwartet"},
  {"Weiche 5 2",          "Zeile \"Weiche 5 2\" übersprungen: Ausgang 0 bis 1 erwartet"},
  {"Weiche 5",            "Zeile \"Weiche 5\" übersprungen: erwartet \"Weiche ADRESSE 0|1\""},
  {"Signal 2044 1",       "Zeile \"Signal 2044 1\" übersprungen: Signaladresse 1 bis 2043 erwartet"},
  {"Signal 7 32",         "Zeile \"Signal 7 32\" übersprungen: Signalbild 0 bis 31 erwartet"},
  {"CV 3 0 1",            "Zeile \"CV 3 0 1\" übersprungen: CV 1 bis 1024 erwartet"},
  {"CV 3 1025 1",         "Zeile \"CV 3 1025 1\" übersprungen: CV 1 bis 1024 erwartet"},
  {"CV 3 1 256",          "Zeile \"CV 3 1 256\" übersprungen: Wert 0 bis 255 erwartet"},
  {"CV 10240 1 1",        "Zeile \"CV 10240 1 1\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
  {"CV 3 1",              "Zeile \"CV 3 1\" übersprungen: erwartet \"CV LOK CV WERT\""},
  // A long or binary line is shown bounded and printable.
  {"Dcc 1\x01\xff",       "Zeile \"Dcc 1??\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
  {"Dcc 1234567890123456789012345678901234567890123",
   "Zeile \"Dcc 123456789012345678901234567890123456...\" übersprungen: Lok-Nummer 1 bis 10239 erwartet"},
};
// clang-format on

TEST(OrderLineTest, MalformedLinesAreNamedInTheirMessage) {
  for (const Bad& c : kBad) {
    SCOPED_TRACE(c.line);
    const ReadLine read = ReadOrderLine(c.line);
    // Malformed differs from NotAnOrder: the line began with an order word, so it is reported and
    // not passed over in silence.
    EXPECT_EQ(read.kind, ReadLine::Kind::Malformed);
    EXPECT_EQ(read.message, c.message);
  }
}

// A locomotive order stays in force and is sent again and again, while turnout, signal and CV
// orders are carried out once. A new kind of order needs a line here, since the wrong answer would
// repeat it or drop it.
TEST(OrderLineTest, OnlyLocomotiveOrdersAreKept) {
  EXPECT_FALSE(IsOneShot(LocoOrder{3}));
  EXPECT_TRUE(IsOneShot(TurnoutOrder{1, 1}));
  EXPECT_TRUE(IsOneShot(SignalOrder{1, 1}));
  EXPECT_TRUE(IsOneShot(CvOrder{3, 3, 1}));
}

}  // namespace
}  // namespace dcc::extended
