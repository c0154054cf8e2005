// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace dcc::local_control {
namespace {

// The times a lock is taken again when the file was replaced while it was being taken.
constexpr int kAttempts = 5;
constexpr std::size_t kPidTextMost = 32;

std::string SystemError(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

int OpenLockFile(const std::filesystem::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int LockWithoutWaiting(int fd, int how) {
  int result = -1;
  do {
    result = ::flock(fd, how | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

std::optional<pid_t> ReadPid(int fd) {
  char text[kPidTextMost] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  long value = 0;
  const auto [end, error] = std::from_chars(text, text + got, value);
  if (error != std::errc() || end == text || value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

// Whether `fd` is still the file at `path` (it was not removed or replaced meanwhile).
bool StillThere(int fd, const std::filesystem::path& path) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

StationLock::Taken StationLock::Take(const std::filesystem::path& path, pid_t pid) {
  Taken taken;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = OpenLockFile(path, O_RDWR | O_CREAT);
    if (fd < 0) {
      taken.Failure = SystemError("cannot open", path);
      return taken;
    }
    if (LockWithoutWaiting(fd, LOCK_EX) != 0) {
      if (errno == EWOULDBLOCK) {
        taken.Result = Taken::Outcome::Held;
        taken.HolderPid = ReadPid(fd);
      } else {
        taken.Failure = SystemError("cannot lock", path);
      }
      ::close(fd);
      return taken;
    }
    if (!StillThere(fd, path)) {  // its last holder removed it just now: take the new one
      ::close(fd);
      continue;
    }
    const std::string text = std::to_string(pid) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      taken.Failure = SystemError("cannot write", path);
      ::unlink(path.c_str());
      ::close(fd);
      return taken;
    }
    taken.Result = Taken::Outcome::Taken;
    taken.Lock.reset(new StationLock(path, fd));
    return taken;
  }
  taken.Failure = "cannot lock " + path.string() + ": it is replaced again and again";
  return taken;
}

StationLock::~StationLock() {
  ::unlink(path_.c_str());  // while held: see the header
  ::close(fd_);
}

std::optional<pid_t> Holder(const std::filesystem::path& path) {
  const int fd = OpenLockFile(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::optional<pid_t> holder;
  if (LockWithoutWaiting(fd, LOCK_SH) != 0 && errno == EWOULDBLOCK) {
    holder = ReadPid(fd);
    if (!holder) holder = 0;  // held, by a process whose id is not written yet
  }
  ::close(fd);
  return holder;
}

}  // namespace dcc::local_control
