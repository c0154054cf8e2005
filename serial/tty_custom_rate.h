// SPDX-License-Identifier: GPL-3.0-or-later
// Rates termios has no constant for (16457 baud, 17241 baud, ...), through Linux's
// termios2 interface (BOTHER with the rate in c_ispeed and c_ospeed). Apart from
// tty_device.cpp because <asm/termbits.h> and <termios.h> cannot share a translation
// unit. Both functions make one call through the seam and return its result, with
// errno set on failure; the caller retries EINTR.
#pragma once

#include <cstdint>

#include "serial/sys_calls.h"

namespace dcc {

// Sets the input and output rate of the tty fd to baud, leaving every other setting.
int SetCustomRate(SysCalls& sys, int fd, std::uint32_t baud);

// The output rate the driver holds for the tty fd, whatever way it was set.
int ReadRate(SysCalls& sys, int fd, std::uint32_t* baud);

}  // namespace dcc
