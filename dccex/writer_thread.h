// SPDX-License-Identifier: GPL-3.0-or-later
// The command writer on a thread of its own, so that its file work (a few file system
// calls per file, a lock retried for a while when another program holds one) never
// holds up the window thread and its transmit handler.
//
// Principles of operation
//   Push hands over a job and returns at once. Jobs wait in order; a locomotive command
//   for a locomotive that already has one of the same kind waiting is merged into it
//   (its speed and direction replace those waiting, its function changes follow
//   theirs), so at most one command per locomotive waits and a client that sends faster
//   than the files can be written only makes the waiting command newer. One-shot orders
//   and report requests are never merged. The thread carries out one job at a time
//   (CommandWriter::Apply, or extended_request.h for the others). A failure is handed to
//   `failed` with the writer's message; a reply for the protocol's clients (the report
//   of an extended locomotive, "<X>" for a refused order) to `reply`; both on the
//   writer's thread.
//
// Threads: Push from any thread; the destructor finishes the job being carried out,
// drops those waiting and joins the thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "dccex/command_handler.h"
#include "dccex/extended_request.h"
#include "extended/order_line.h"
#include "throttle/loco_command.h"

namespace dcc::dccex {

using ClientId = std::uint64_t;

// A one-shot order; "<X>" to `client` when the writer refuses it.
struct OrderJob {
  extended::Order order;
  ClientId client = 0;
};
// The report of extended locomotive `number` to `client`.
struct ReportJob {
  int number = 0;
  ClientId client = 0;
};

using WriterJob = std::variant<throttle::LocoCommand, ExtendedThrottle, OrderJob, ReportJob>;

struct WriterReply {
  std::optional<ClientId> client;  // none: every client
  std::string text;
};

// The jobs a handled frame gives, for the writer's thread; `client` is its sender.
std::vector<WriterJob> JobsOf(const Response& response, ClientId client);

// Carries out `job` with `writer`, handing its replies to `reply` (may be empty).
// Failure: CommandError, or what the system throws.
void CarryOut(throttle::CommandWriter& writer, const WriterJob& job, const std::function<void(WriterReply)>& reply);

class WriterThread {
 public:
  WriterThread(std::filesystem::path directory, std::function<void(const std::string&)> failed,
               std::function<void(WriterReply)> reply = {});
  ~WriterThread();
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;

  void Push(WriterJob job);

  // Jobs waiting or being carried out (for tests).
  std::size_t Busy() const;

 private:
  void Run(const std::stop_token& stop);

  const std::filesystem::path directory_;
  const std::function<void(const std::string&)> failed_;
  const std::function<void(WriterReply)> reply_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<WriterJob> waiting_;  // guarded by mutex_
  bool applying_ = false;           // guarded by mutex_
  std::jthread thread_;             // last: started once the rest exists
};

}  // namespace dcc::dccex
