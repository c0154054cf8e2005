// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/port_name.h"

#include <gtest/gtest.h>

namespace dcc {
namespace {

using Kind = PortTarget::Kind;

TEST(PortNameTest, NamesChooseTheBackend) {
  struct Case {
    const char* Name;
    Kind What;
    const char* Path;
  };
  // clang-format off
  const Case cases[] = {
      {"COM1",          Kind::Tty,       "/dev/ttyS0"},
      {"COM2",          Kind::Tty,       "/dev/ttyS1"},
      {"com3",          Kind::Tty,       "/dev/ttyS2"},
      {"COM10",         Kind::Tty,       "/dev/ttyS9"},
      {"/dev/ttyUSB0",  Kind::Tty,       "/dev/ttyUSB0"},
      {"/dev/pts/7",    Kind::Tty,       "/dev/pts/7"},
      {"sim",           Kind::Simulated, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const PortTarget t = ResolvePortName(c.Name);
    EXPECT_EQ(t.What, c.What);
    EXPECT_EQ(t.Path, c.Path);
  }
}

TEST(PortNameTest, OtherNamesAreMissingPorts) {
  // clang-format off
  const char* const names[] = {
      "",        // empty
      "COM",     // no number
      "COM0",    // ports count from 1
      "COM01",   // leading zero
      "COM1x",   // trailing garbage
      "COM-1",   // sign
      "ttyS0",   // a device name without its path
      "SIM",     // the simulated line's name is lower case
      "dev/ttyS0",  // relative path
  };
  // clang-format on
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ResolvePortName(name).What, Kind::Missing);
  }
}

}  // namespace
}  // namespace dcc
