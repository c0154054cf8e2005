// SPDX-License-Identifier: GPL-3.0-or-later
// Refuses system consoles before they are opened. Writing line bytes to a console, or
// changing its line settings, would corrupt it; a user's COM1 can be a serial console.
//
// Devices are compared, not names: the requested path is resolved (symbolic links such
// as /dev/serial0 or /dev/serial/by-id/...) and its device number (st_rdev) compared with
// those of the consoles, so aliases are refused too. Only realpath and stat are used:
// nothing is opened, and the ports are never enumerated.
//
// The list of consoles comes through a ConsoleSource so that tests can declare a
// pseudo-terminal to be the console instead of aiming at a real one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serial/sys_calls.h"

namespace dcc {

// Device paths of the consoles.
using ConsoleSource = std::function<std::vector<std::string>()>;

// /dev/console, /dev/tty and /dev/<name> for each name in /sys/class/tty/console/active.
std::vector<std::string> SystemConsoles();

// Throws ComSystemError(OpenPort) when path is a console (code 5, access denied) or
// cannot be resolved (its errno: a missing path gives code 2).
void RefuseConsole(SysCalls& sys, const std::string& path, const std::vector<std::string>& consoles);

}  // namespace dcc
