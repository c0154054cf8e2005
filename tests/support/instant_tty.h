// SPDX-License-Identifier: GPL-3.0-or-later
// A serial port that takes every byte at once, for tests that drive the station's
// handlers step by step and compare the bytes it hands the port: the tty backend
// (serial/tty_device.h) on /dev/null, with every terminal call answered as a serial
// port answers it and its output queue always empty. So a synchronous write returns
// at once, an asynchronous one is handed over whole, and no test waits for line time.
//
// Only its own device is opened: any other path is refused as missing (ENOENT), and
// no terminal call reaches a real device. Writes and the event thread's waits go to
// /dev/null's own descriptor and the backend's wake pipe, which answer at once.
// The port's modem lines are kept here (Dtr, Rts). Any thread, as the backend calls it.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "serial/com_port.h"
#include "serial/sys_calls.h"

namespace dcc::test {

class InstantTty : public SysCalls {
 public:
  static constexpr const char* kPath = "/dev/null";

  // The port's backends: this device, no console to refuse.
  PortBackends Backends() {
    return {.Sys = this, .Consoles = [] { return std::vector<std::string>{}; }};
  }

  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }

  int Open(const char* path, int flags) override {
    if (std::string(path) != kPath) {
      errno = ENOENT;
      return -1;
    }
    const int fd = SysCalls::Open(path, flags);
    device_ = fd;
    return fd;
  }
  int Close(int fd) override {
    if (fd == device_) device_ = -1;
    return SysCalls::Close(fd);
  }
  int Flock(int fd, int operation) override { return Mine(fd) ? 0 : SysCalls::Flock(fd, operation); }
  int IoctlInt(int fd, unsigned long request, int* arg) override {
    if (!Mine(fd)) return SysCalls::IoctlInt(fd, request, arg);
    if (request == TIOCOUTQ) {
      *arg = 0;  // everything handed over has gone
    } else if (request == TIOCMBIS || request == TIOCMBIC) {
      if ((*arg & TIOCM_DTR) != 0) dtr_ = request == TIOCMBIS;
      if ((*arg & TIOCM_RTS) != 0) rts_ = request == TIOCMBIS;
    }
    return 0;
  }
  int IoctlNone(int fd, unsigned long request) override { return Mine(fd) ? 0 : SysCalls::IoctlNone(fd, request); }
  // termios2: a driver that cannot be asked; the rate set is taken as applied.
  int IoctlPtr(int fd, unsigned long request, void* arg) override {
    if (!Mine(fd)) return SysCalls::IoctlPtr(fd, request, arg);
    errno = ENOTTY;
    return -1;
  }
  int Tcgetattr(int fd, struct termios* t) override {
    if (!Mine(fd)) return SysCalls::Tcgetattr(fd, t);
    std::memset(t, 0, sizeof *t);
    return 0;
  }
  int Tcsetattr(int fd, int when, const struct termios* t) override {
    return Mine(fd) ? 0 : SysCalls::Tcsetattr(fd, when, t);
  }
  int Tcflush(int fd, int queue) override { return Mine(fd) ? 0 : SysCalls::Tcflush(fd, queue); }
  int Tcdrain(int fd) override { return Mine(fd) ? 0 : SysCalls::Tcdrain(fd); }

 private:
  bool Mine(int fd) const { return fd >= 0 && fd == device_; }

  std::atomic<int> device_{-1};
  std::atomic<bool> dtr_{false};
  std::atomic<bool> rts_{false};
};

}  // namespace dcc::test
