// SPDX-License-Identifier: GPL-3.0-or-later
#include "announce/station_name.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

namespace dcc::announce {
namespace {

struct NameCase {
  std::string name;
  const char* problem;  // "" when the name is good
};

TEST(StationName, NamesThatAServiceNameCanHold) {
  const std::string longest(kMaxNameBytes, 'x');
  // 21 three-byte characters: 63 bytes; one more is too long.
  std::string umlauts;
  for (int i = 0; i < 21; ++i) umlauts += "\xE2\x82\xAC";  // the euro sign
  // clang-format off
  const NameCase cases[] = {
    {"Anlage",                 ""},
    {"Modellbahn Keller #2",   ""},
    {"Br\xC3\xBC" "cke",        ""},                    // "Brücke"
    {longest,                  ""},
    {umlauts,                  ""},
    {"",                       "the name is empty"},
    {longest + "x",            "the name is longer than 63 bytes"},
    {umlauts + "\xE2\x82\xAC", "the name is longer than 63 bytes"},
    {"Br\xFC" "cke",           "the name is not UTF-8"},  // Latin-1
    {"ab\xE2\x82",             "the name is not UTF-8"},  // cut inside a character
  };
  // clang-format on
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StationNameProblem(c.name), c.problem);
  }
}

TEST(StationName, DefaultIsTheHostName) {
  std::array<char, 256> host{};
  ASSERT_EQ(gethostname(host.data(), host.size() - 1), 0);
  const std::string name = DefaultStationName();
  EXPECT_EQ(StationNameProblem(name), "");
  EXPECT_EQ(name, std::string(host.data()).substr(0, kMaxNameBytes));
}

}  // namespace
}  // namespace dcc::announce
