// SPDX-License-Identifier: GPL-3.0-or-later
// WriterThread: the command writer on a thread of its own, one for the whole station and
// shared by its front ends (the web throttle, the DCC-EX server), so that their file
// work (a few file system calls per file, a lock retried for a while when another
// program holds one) never holds up the thread that keeps the line fed, nor a server's
// thread, and so that two front ends driving one locomotive write its files in turn.
//
// Principles of operation
//   Push hands over a locomotive change (loco_change.h) and returns at once; Post hands
//   over any other work (a one-shot order, the reads of a scan, a report). Jobs wait in
//   the order they came and are carried out one at a time with the thread's one
//   CommandWriter.
//   Merging. A change for a locomotive whose last waiting job is a change for it is
//   folded into that job when Merge allows (loco_change.h: one target, no new steps),
//   whichever front end sent either: so at most one change per locomotive waits in the
//   usual case, and a front end that sends faster than the files can be written only
//   makes the waiting change newer. A change is never folded into a job before another
//   one for the same locomotive, so the files see the changes in the order they came.
//   Work handed to Post is never merged. Work handed to PostForEveryLoco (stop all)
//   touches every locomotive's files: a change that comes after it is never folded into
//   a change waiting before it, so that it cannot undo a change made later.
//   One-shot orders (PushOrder: turnouts, signals, configuration writes) are bounded
//   while they wait: at most kOrdersPerClient of one client (a page, a DCC-EX
//   connection) and kOrdersWaiting for the whole station; one beyond is refused at once
//   with kOrdersRefusal (nothing queued, nothing written), so that no client can fill
//   the queue and the mailbox with orders faster than the station takes them. With an
//   OrderPace in the options (the network servers') new orders are also paced, 10 a
//   second with a burst of 32, so that they never crowd the locomotives off the line;
//   one beyond is refused with OrderPace::kRefusal. A turnout
//   order that is the same as the last order for that turnout still waiting is folded
//   into it (both answered with its result): the turnout ends as asked either way. A
//   configuration write and a signal order are never folded, and nothing is folded
//   into a line already in the mailbox: an order written twice runs twice.
//   Answers. Each change keeps its own callback (`done`), called with the result of the
//   job it went into: what the files hold afterwards, or the failure; the changes of one
//   job share the result's `writing`, so that a front end can answer once for them. When a merged
//   job is refused (what the files hold refuses one of its changes, say a speed beyond
//   the locomotive's steps), its changes are carried out one by one instead, each
//   answered with its own result, as if they had never been merged; a refusal touches
//   nothing, so nothing is done twice. Work that throws hands the message to its
//   `failed`. Callbacks run on the writer's thread: a server turns them into queued
//   calls onto its own thread (net/queued_calls.h), and they must not throw.
//
// Interface summary
//   WriterThread(directory, options)   starts the thread and its CommandWriter
//   Push(change, done)                 a locomotive change, merged as above
//   Post(work, failed)                 anything else, in turn
//   PostForEveryLoco(work, failed)     the same, for work on every locomotive's files
//   PushOrder(client, order, done)     a one-shot order, bounded and folded as above;
//                                      empty: queued; else the refusal's message
//                                      (done is not called)
//   Busy                               jobs waiting or being carried out
//   OrderedTurnouts                    the turnouts ordered through PushOrder so far
//
// Threads. Push, Post and Busy from any thread. The destructor finishes the job being
// carried out (and its callbacks), drops those waiting without calling theirs, and
// joins the thread; what the callbacks hold must outlive it or be safe to use until
// then (a Poster is).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "extended/order_line.h"
#include "throttle/command_error.h"
#include "throttle/command_writer.h"
#include "throttle/loco_change.h"

namespace dcc::throttle {

// What became of a one-shot order: its mailbox line, or the writer's failure.
struct OrderResult {
  std::optional<MailboxEntry> entry;             // written
  std::string failure;                           // not written: the writer's message
  std::optional<CommandError::Kind> failureKind;  // the kind of a CommandError
};

class WriterThread {
 public:
  using Done = std::function<void(const LocoResult& result)>;
  using Work = std::function<void(CommandWriter& writer)>;
  using Failed = std::function<void(const std::string& message)>;
  using OrderDone = std::function<void(const OrderResult& result)>;
  // Whoever sends orders: a page (its socket's address), a DCC-EX connection (its
  // number, counted from 1), so that the front ends' keys never meet.
  using Client = std::uint64_t;

  // A few seconds of a busy layout's orders, each a mailbox write (some ms): one client's
  // share, and the station's; 64 order lines are about 1 kB of the mailbox's 64 kB.
  static constexpr std::size_t kOrdersPerClient = 16;
  static constexpr std::size_t kOrdersWaiting = 64;
  static constexpr const char* kOrdersRefusal =
      "Order refused: too many orders waiting (at most 16 of one throttle, 64 in all)";

  explicit WriterThread(std::filesystem::path directory, WriterOptions options = {});
  ~WriterThread();
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;

  void Push(LocoChange change, Done done = {});
  void Post(Work work, Failed failed = {});
  void PostForEveryLoco(Work work, Failed failed = {});
  std::string PushOrder(Client client, extended::Order order, OrderDone done = {});

  // Jobs waiting or being carried out.
  std::size_t Busy() const;

  // The turnouts whose orders PushOrder has written so far, number -> thrown (output 1),
  // the last written for each: the station has no feedback, so this is the state it was
  // last told (what a throttle's turnout list shows).
  std::map<int, bool> OrderedTurnouts() const;

 private:
  struct Part {
    LocoChange change;
    Done done;
  };
  struct ChangeJob {
    LocoChange merged;        // every part folded together
    std::vector<Part> parts;  // in the order they came
  };
  struct WorkJob {
    Work work;
    Failed failed;
    bool everyLoco = false;  // no change folds past it
  };
  struct OrderPart {
    Client client;
    OrderDone done;
  };
  struct OrderJob {
    extended::Order order;
    std::vector<OrderPart> parts;  // the same turnout order folded together
  };
  using Job = std::variant<ChangeJob, WorkJob, OrderJob>;

  void Run(const std::stop_token& stop);
  void CarryOutJob(CommandWriter& writer, Job& job, std::uint64_t& writings);
  void Taken(const Job& job);  // under mutex_: a job leaves the queue

  const std::filesystem::path directory_;
  const WriterOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Job> waiting_;  // guarded by mutex_
  bool applying_ = false;    // guarded by mutex_
  std::map<Client, std::size_t> ordersOf_;  // guarded by mutex_: orders waiting, by client
  std::size_t orderJobs_ = 0;               // guarded by mutex_: order jobs waiting
  std::map<int, bool> turnouts_;            // guarded by mutex_: OrderedTurnouts
  std::jthread thread_;      // last: started once the rest exists
};

}  // namespace dcc::throttle
