// SPDX-License-Identifier: GPL-3.0-or-later
// A system-call layer for the tty tests: forwards to the real calls, counts the calls
// made on the device, and makes chosen calls fail with a chosen errno. It opens only the
// device it is given (a pseudo-terminal's slave): any other path, a real serial port or
// the console among them, is refused without a system call and fails the test.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "serial/sys_calls.h"

namespace dcc::test {

class FakeSysCalls : public SysCalls {
 public:
  enum class Call { Open, Close, Flock, Ioctl, Termios2, Tcgetattr, Tcsetattr, Tcflush, Tcdrain, Write, Ppoll };

  // Without a device every opening is refused.
  FakeSysCalls() = default;
  explicit FakeSysCalls(std::string device) : path_(std::move(device)) {}

  // After `skip` more calls that pass, the next `times` calls of `call` on the device
  // fail with err. For Ioctl, `request` picks the request (TIOCMBIS, TIOCOUTQ, ...).
  void FailNext(Call call, int err, int times = 1, unsigned long request = 0, int skip = 0);
  // Calls of `call` made on the device so far, retries and failures included.
  int Count(Call call, unsigned long request = 0) const;

  int Open(const char* path, int flags) override;
  int Close(int fd) override;
  int Flock(int fd, int operation) override;
  int IoctlInt(int fd, unsigned long request, int* arg) override;
  int IoctlNone(int fd, unsigned long request) override;
  int IoctlPtr(int fd, unsigned long request, void* arg) override;  // Termios2, any request
  int Tcgetattr(int fd, struct termios* t) override;
  int Tcsetattr(int fd, int when, const struct termios* t) override;
  int Tcflush(int fd, int queue) override;
  int Tcdrain(int fd) override;
  ssize_t Write(int fd, const void* data, std::size_t size) override;
  int Ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout) override;

 private:
  using Key = std::pair<Call, unsigned long>;
  // Counts a call on the device; returns the errno it is to fail with, or 0.
  int Enter(int fd, Call call, unsigned long request = 0);

  const std::string path_;  // the one path Open passes on
  mutable std::mutex mutex_;
  int device_ = -1;
  std::map<Key, int> counts_;
  struct Failure {
    int Errno;
    int Times;
    int Skip;
  };
  std::map<Key, Failure> failures_;
};

}  // namespace dcc::test
