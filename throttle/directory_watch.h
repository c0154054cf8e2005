// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting for a change in a directory (inotify): a file created, written, renamed or
// removed. Used to wait for the station to take the mailbox without polling.
//
// A watch that cannot be set up (no inotify instances left, say) still works: then
// every wait simply lasts its whole time-out, and the caller looks again. One thread at
// a time per object.
#pragma once

#include <chrono>
#include <filesystem>

namespace dcc::throttle {

class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::filesystem::path& directory);
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  ~DirectoryWatch();

  // Waits until something in the directory changed since the last call (or since the
  // watch began), or `timeout` has passed.
  void WaitForChange(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

}  // namespace dcc::throttle
