// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/sys_calls.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace dcc {

// Passes each call straight to the system with no retry or translation, so an interrupted call or
// a short read or write count reaches the caller, who has to handle it.
int SysCalls::Open(const char* path, int flags) { return ::open(path, flags); }
int SysCalls::Close(int fd) { return ::close(fd); }
int SysCalls::Stat(const char* path, struct stat* st) { return ::stat(path, st); }
char* SysCalls::Realpath(const char* path, char* resolved) { return ::realpath(path, resolved); }
int SysCalls::Flock(int fd, int operation) { return ::flock(fd, operation); }
int SysCalls::IoctlInt(int fd, unsigned long request, int* arg) { return ::ioctl(fd, request, arg); }
int SysCalls::IoctlNone(int fd, unsigned long request) { return ::ioctl(fd, request); }
int SysCalls::IoctlPtr(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
// The third argument travels in the call itself, as a number; IoctlInt and IoctlPtr pass an
// address instead.
int SysCalls::IoctlValue(int fd, unsigned long request, unsigned long arg) { return ::ioctl(fd, request, arg); }
int SysCalls::Tcgetattr(int fd, struct termios* t) { return ::tcgetattr(fd, t); }
int SysCalls::Tcsetattr(int fd, int when, const struct termios* t) { return ::tcsetattr(fd, when, t); }
int SysCalls::Tcflush(int fd, int queue) { return ::tcflush(fd, queue); }
int SysCalls::Tcdrain(int fd) { return ::tcdrain(fd); }
ssize_t SysCalls::Write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
ssize_t SysCalls::Read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
int SysCalls::Ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout) {
  // The null signal mask leaves the thread's mask as it is during the wait; a null timeout waits
  // without limit.
  return ::ppoll(fds, count, timeout, nullptr);
}
int SysCalls::Pipe2(int fds[2], int flags) { return ::pipe2(fds, flags); }

SysCalls& RealSysCalls() {
  // Built on the first call, which C++ makes safe when several threads arrive at once, so static
  // initialization order doesn't matter.
  static SysCalls calls;
  return calls;
}

}  // namespace dcc
