// The command writer on a thread of its own, so that its file work (a few file system
// calls per file, a lock retried for a while when another program holds one) never
// holds up the window thread and its transmit handler.
//
// Principles of operation
//   Push hands over a locomotive command and returns at once. Commands wait in order;
//   a command for a locomotive that already has one waiting is merged into it (its
//   speed and direction replace those waiting, its function changes follow theirs), so
//   at most one command per locomotive waits and a client that sends faster than the
//   files can be written only makes the waiting command newer. The thread applies one
//   command at a time (CommandWriter::Apply). A failure is handed to `failed` with the
//   writer's message, on the writer's thread.
//
// Threads: Push from any thread; the destructor finishes the command being applied,
// drops those waiting and joins the thread.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "throttle/loco_command.h"

namespace dcc::dccex {

class WriterThread {
 public:
  WriterThread(std::filesystem::path directory, std::function<void(const std::string&)> failed);
  ~WriterThread();
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;

  void Push(throttle::LocoCommand command);

  // Commands waiting or being applied (for tests).
  std::size_t Busy() const;

 private:
  void Run(const std::stop_token& stop);

  const std::filesystem::path directory_;
  const std::function<void(const std::string&)> failed_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<throttle::LocoCommand> waiting_;  // guarded by mutex_
  bool applying_ = false;                       // guarded by mutex_
  std::jthread thread_;                         // last: started once the rest exists
};

}  // namespace dcc::dccex
