// SPDX-License-Identifier: GPL-3.0-or-later
// StationLock: the lock a running station holds on its control socket, so that a socket
// left behind by a station that ended without cleaning up (killed, a crash) is told from
// the socket of one that runs: the kernel drops an flock with the last descriptor of the
// process that held it, whatever way the process ended.
//
// Principles of operation
//   The lock file (control_paths.h) is opened with mode 0600 and locked with
//   flock(LOCK_EX | LOCK_NB); the holder writes its process id into it. A station that
//   finds the lock held is not the one to serve the directory: the holder's id is read
//   back for the message. Unlocking removes the file first, while still held; a station
//   that opened the old file just then finds, once it has the lock, that the path now
//   names another file (or none) and starts over with the new one.
//
// Interface
//   StationLock::Take(path, pid)   the lock, or why not: Held (another live holder, its
//                                  id in HolderPid when it could be read) or Failed
//   Holder(path)                   the id of the live holder of the lock at `path` (0
//                                  while it has not written it yet), or nothing when
//                                  none holds it (no file, a stale one)
//   ~StationLock                   removes the file and lets the lock go
//
// Threads: any; one StationLock is used by one thread at a time. Failures: in the
// result of Take (system errors with strerror's words); Holder treats every failure as
// "not held".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dcc::local_control {

class StationLock {
 public:
  struct Taken;

  static Taken Take(const std::filesystem::path& path, pid_t pid);

  ~StationLock();
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

 private:
  StationLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_;
};

struct StationLock::Taken {
  enum class Outcome { Taken, Held, Failed };
  Outcome Result = Outcome::Failed;
  std::unique_ptr<StationLock> Lock;  // Taken only
  std::optional<pid_t> HolderPid;     // Held: the live holder's id, when it could be read
  std::string Failure;                // Failed: what went wrong
};

std::optional<pid_t> Holder(const std::filesystem::path& path);

}  // namespace dcc::local_control
