// SPDX-License-Identifier: GPL-3.0-or-later
// Which backend a port name means. Pure string work: nothing is opened or looked up.
//
//   "COM1", "COM2", ... (any case)  the tty /dev/ttyS0, /dev/ttyS1, ...
//   a name beginning with "/"       the tty at that path (/dev/ttyUSB0, /dev/ttyACM0, a pty)
//   "sim"                           the simulated line
//   anything else                   no such port (opening fails with code 2)
#pragma once

#include <string>
#include <string_view>

namespace dcc {

struct PortTarget {
  enum class Kind { Missing, Tty, Simulated };
  Kind What = Kind::Missing;
  std::string Path;  // the device path for Tty
};

PortTarget ResolvePortName(std::string_view name);

}  // namespace dcc
