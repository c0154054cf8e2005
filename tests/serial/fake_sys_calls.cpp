// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_sys_calls.h"

#include <cerrno>
#include <string_view>

#include <gtest/gtest.h>

namespace dcc::test {

// A new plan replaces what is left of an older one for the same call and request; they do not add
// up. Plans under different keys are used up independently.
void FakeSysCalls::FailNext(Call call, int err, int times, unsigned long request, int skip) {
  std::lock_guard lock(mutex_);
  failures_[{call, request}] = {err, times, skip};
}

int FakeSysCalls::Count(Call call, unsigned long request) const {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find({call, request});
  return it == counts_.end() ? 0 : it->second;
}

int FakeSysCalls::Enter(int fd, Call call, unsigned long request) {
  std::lock_guard lock(mutex_);
  // Calls on descriptors other than the device pass uncounted. Open is let through because it has
  // no descriptor yet.
  if (call != Call::Open && fd != device_) return 0;
  ++counts_[{call, request}];
  auto it = failures_.find({call, request});
  if (it == failures_.end() || it->second.Times == 0) return 0;
  // Skips are used up before failures. With Skip 1 and Times 1 the first call passes, the second
  // fails and the third passes again.
  if (it->second.Skip > 0) {
    --it->second.Skip;
    return 0;
  }
  --it->second.Times;
  return it->second.Errno;
}

// A planned failure sets errno and leaves the real call out altogether. The macro ends in a
// return, so it has to be the last statement of a function. Enter has released the lock by then,
// so a blocking call does not hold up the other threads.
#define DCC_FAKE(call_expr, fd, which, request) \
  if (const int err = Enter(fd, which, request)) {  \
    errno = err;                                \
    return -1;                                  \
  }                                             \
  return call_expr

int FakeSysCalls::Open(const char* path, int flags) {
  // Counting comes before the path check, so refused attempts count as well. That is what lets a
  // test take a count of 0 as proof that no opening was tried.
  if (const int err = Enter(-1, Call::Open)) {
    errno = err;
    return -1;
  }
  if (path_.empty() || std::string_view(path) != path_) {
    ADD_FAILURE() << "the fake system calls open " << (path_.empty() ? "nothing" : path_) << ", not "
                  << path;
    errno = EACCES;
    return -1;
  }
  const int fd = SysCalls::Open(path, flags);
  std::lock_guard lock(mutex_);
  if (fd != -1) device_ = fd;
  return fd;
}

int FakeSysCalls::Close(int fd) {
  const int err = Enter(fd, Call::Close);
  // Unlike the other calls, this one runs even when a failure is planned. Otherwise the descriptor
  // and its lock would outlive the port.
  const int result = SysCalls::Close(fd);  // a close that reports EINTR has still closed
  if (err != 0) {
    errno = err;
    return -1;
  }
  return result;
}

int FakeSysCalls::Flock(int fd, int operation) { DCC_FAKE(SysCalls::Flock(fd, operation), fd, Call::Flock, 0); }
int FakeSysCalls::IoctlInt(int fd, unsigned long request, int* arg) {
  DCC_FAKE(SysCalls::IoctlInt(fd, request, arg), fd, Call::Ioctl, request);
}
int FakeSysCalls::IoctlNone(int fd, unsigned long request) {
  DCC_FAKE(SysCalls::IoctlNone(fd, request), fd, Call::Ioctl, request);
}
int FakeSysCalls::IoctlPtr(int fd, unsigned long request, void* arg) {
  DCC_FAKE(SysCalls::IoctlPtr(fd, request, arg), fd, Call::Termios2, 0);
}
int FakeSysCalls::Tcgetattr(int fd, struct termios* t) { DCC_FAKE(SysCalls::Tcgetattr(fd, t), fd, Call::Tcgetattr, 0); }
int FakeSysCalls::Tcsetattr(int fd, int when, const struct termios* t) {
  DCC_FAKE(SysCalls::Tcsetattr(fd, when, t), fd, Call::Tcsetattr, 0);
}
int FakeSysCalls::Tcflush(int fd, int queue) { DCC_FAKE(SysCalls::Tcflush(fd, queue), fd, Call::Tcflush, 0); }
int FakeSysCalls::Tcdrain(int fd) { DCC_FAKE(SysCalls::Tcdrain(fd), fd, Call::Tcdrain, 0); }
ssize_t FakeSysCalls::Write(int fd, const void* data, std::size_t size) {
  DCC_FAKE(SysCalls::Write(fd, data, size), fd, Call::Write, 0);
}
int FakeSysCalls::Ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout) {
  // ppoll takes a list of descriptors, so the device is looked for in it. A wait on other
  // descriptors alone hands -1 to Enter and is not counted once a device is open.
  int device = -1;
  {
    std::lock_guard lock(mutex_);
    for (nfds_t i = 0; i < count; ++i)
      if (fds[i].fd == device_) device = device_;
  }
  DCC_FAKE(SysCalls::Ppoll(fds, count, timeout), device, Call::Ppoll, 0);
}

#undef DCC_FAKE

}  // namespace dcc::test
