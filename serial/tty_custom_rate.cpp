// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty_custom_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

namespace dcc {

// Sets and reads a tty's baud rate as a plain number through termios2, fetching the current
// settings first so that a change keeps the others.
int SetCustomRate(SysCalls& sys, int fd, std::uint32_t baud) {
  struct termios2 t {};
  if (sys.IoctlPtr(fd, TCGETS2, &t) == -1) return -1;
  // Clears the output and input rate fields, since old bits would mix with BOTHER.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  return sys.IoctlPtr(fd, TCSETS2, &t);
}

int ReadRate(SysCalls& sys, int fd, std::uint32_t* baud) {
  struct termios2 t {};
  if (sys.IoctlPtr(fd, TCGETS2, &t) == -1) return -1;
  *baud = t.c_ospeed;
  return 0;
}

}  // namespace dcc
