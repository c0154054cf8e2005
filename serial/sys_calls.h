// SPDX-License-Identifier: GPL-3.0-or-later
// The system calls of the tty backend, behind one seam so that tests can make any call
// fail (EINTR, EIO, ENXIO, ...) and count how often it was made.
//
// SysCalls forwards to the POSIX calls; each function returns what the call returns and
// leaves errno as the call left it. A test derives from SysCalls, overrides the calls it
// wants to break and forwards the rest. Instances have no state of their own and may be
// used from several threads at once (the port's owner thread and its event thread).
//
// RetryOnEintr is the one place where an interrupted call is repeated. close() is never
// repeated: on Linux the descriptor is released even when close reports EINTR, and a
// second close could release a descriptor another thread has just been given.
#pragma once

#include <cerrno>
#include <cstddef>
#include <ctime>

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

struct termios;  // declared only: tty_custom_rate.cpp includes the kernel's own struct termios

namespace dcc {

class SysCalls {
 public:
  virtual ~SysCalls() = default;

  virtual int Open(const char* path, int flags);
  virtual int Close(int fd);
  virtual int Stat(const char* path, struct stat* st);
  // realpath(3) into a buffer of PATH_MAX bytes; nullptr on failure.
  virtual char* Realpath(const char* path, char* resolved);
  virtual int Flock(int fd, int operation);
  virtual int IoctlInt(int fd, unsigned long request, int* arg);  // TIOCMBIS/TIOCMBIC/TIOCOUTQ
  virtual int IoctlNone(int fd, unsigned long request);           // TIOCEXCL/TIOCNXCL
  virtual int IoctlPtr(int fd, unsigned long request, void* arg); // TCGETS2/TCSETS2/TIOCGICOUNT
  virtual int IoctlValue(int fd, unsigned long request, unsigned long arg);  // TIOCMIWAIT
  virtual int Tcgetattr(int fd, struct termios* t);
  virtual int Tcsetattr(int fd, int when, const struct termios* t);
  virtual int Tcflush(int fd, int queue);
  virtual int Tcdrain(int fd);
  virtual ssize_t Write(int fd, const void* data, std::size_t size);
  virtual ssize_t Read(int fd, void* data, std::size_t size);
  virtual int Ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout);
  virtual int Pipe2(int fds[2], int flags);
};

// The real calls, shared by every port that is given no other.
SysCalls& RealSysCalls();

// Repeats call() while it fails with EINTR; returns its last result.
template <class Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace dcc
