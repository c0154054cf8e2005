// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/number_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "command_files/station_error.h"

namespace dcc {
namespace {

using namespace std::string_literals;

// The text is a std::string and not a char pointer so that cases can hold a code 0 with characters
// after it.
struct GoodCase {
  std::string text;
  std::int32_t value;
};

// The accepted form is blanks, then either a sign and decimal digits or "$" and hex digits, up to
// the end or a code 0. "$aB" is 10 * 16 + 11 = 171. The lowest value is written as -2147483647 - 1
// because 2147483648 does not fit an int, and the minus sign would be applied only afterwards.
TEST(NumberConversionTest, ConvertsDecimalAndHexadecimal) {
  // clang-format off
  const GoodCase cases[] = {
    {"7",             7},
    {"07",            7},
    {"12",           12},
    {"00",            0},
    {" 7",            7},           // leading blanks are skipped
    {"   -12",      -12},
    {"+5",            5},
    {"-5",           -5},
    {"-0",            0},
    {"$1F",          31},           // "$" hex, upper case
    {"$1f",          31},           // lower case
    {"$aB",         171},           // mixed
    {" $F",          15},
    {"5\0"s,          5},           // code 0 ends the digits
    {"7\0x"s,         7},           // and nothing after it is read
    {"$F\0"s,        15},
    {"2147483647",  2147483647},
    {"-2147483648", -2147483647 - 1},
    {"$7FFFFFFF",   2147483647},
  };
  // clang-format on
  for (const GoodCase& c : cases) {
    SCOPED_TRACE("text '" + c.text + "'");
    EXPECT_EQ(ConvertNumber(c.text), c.value);
  }
}

// The message is given in full because it does not always quote the whole text: "x" followed by
// code 0 is quoted as 'x'.
struct BadCase {
  std::string text;
  std::string message;
  const char* reason;
};

// Blanks may only lead: one after the sign or after the digits is an error. A sign and "$" exclude
// each other in either order. Hex numbers get no wrap-around: "$80000000" is 2147483648, one above
// the range, and is refused instead of turning negative. A code 0 ends the digits but does not
// replace them, so there must be at least one before it.
TEST(NumberConversionTest, RejectsWithTheSystemMessage) {
  // clang-format off
  const BadCase cases[] = {
    {"",            "'' ist kein gültiger Integerwert",           "no digit"},
    {"  ",          "'  ' ist kein gültiger Integerwert",         "blanks only"},
    {"\0\0"s,       "'' ist kein gültiger Integerwert",           "code 0 at once: no digit"},
    {" \0"s,        "' ' ist kein gültiger Integerwert",          "blank, then the digits end"},
    {"+",           "'+' ist kein gültiger Integerwert",          "sign without digit"},
    {"-",           "'-' ist kein gültiger Integerwert",          "sign without digit"},
    {"$",           "'$' ist kein gültiger Integerwert",          "$ without digit"},
    {"7 ",          "'7 ' ist kein gültiger Integerwert",         "trailing blank"},
    {"7x",          "'7x' ist kein gültiger Integerwert",         "letter after digit"},
    {"x7",          "'x7' ist kein gültiger Integerwert",         "letter before digit"},
    {"\t7",         "'\t7' ist kein gültiger Integerwert",        "only code 32 is a blank"},
    {"+-5",         "'+-5' ist kein gültiger Integerwert",        "two signs"},
    {"- 5",         "'- 5' ist kein gültiger Integerwert",        "blank after sign"},
    {"-$1",         "'-$1' ist kein gültiger Integerwert",        "sign before $"},
    {"$-1",         "'$-1' ist kein gültiger Integerwert",        "sign after $"},
    {"1F",          "'1F' ist kein gültiger Integerwert",         "hex digit without $"},
    {"$1G",         "'$1G' ist kein gültiger Integerwert",        "not a hex digit"},
    {"x\0"s,        "'x' ist kein gültiger Integerwert",          "the message stops at code 0"},
    {"2147483648",  "'2147483648' ist kein gültiger Integerwert", "above the 32-bit range"},
    {"-2147483649", "'-2147483649' ist kein gültiger Integerwert", "below the 32-bit range"},
    {"$80000000",   "'$80000000' ist kein gültiger Integerwert",  "above the 32-bit range"},
  };
  // clang-format on
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.reason);
    try {
      ConvertNumber(c.text);
      // Without this line a text that converts by mistake would pass, since the checks below run
      // only after a throw.
      ADD_FAILURE() << "converted '" << c.text << "'";
    } catch (const StationError& e) {
      EXPECT_EQ(e.kind(), StationError::Kind::NotAnInteger);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace dcc
