// SPDX-License-Identifier: GPL-3.0-or-later
// The port's event thread: it feeds queued writes to the driver and reports when the
// driver's output queue has run empty after them.
//
// TComThread exists while the port is open (TComPort creates it after opening and
// destroys it first when closing). Its std::jthread:
//  - takes queued writes in order and hands each one's bytes to the device as the
//    driver's queue makes room (PortDevice::WriteSome / WaitForRoom). Queue itself hands
//    over what fits at once when nothing is ahead, to keep the thread's wake-up out of
//    the time between two streams;
//  - when every queued write has been handed over, waits for the output queue to run
//    empty, or down to the reserve it was given (PortDevice::WaitQueueLow), and then
//    calls Sink::TxEmpty once. Writes queued before then share that one call;
//  - when a call fails, marks the writes handed over since the queue last drained as
//    failed and calls Sink::WriteFailed once if one of them was asynchronous; no
//    TxEmpty follows them.
// It stops through its std::stop_token, which also wakes a device wait (PortDevice::Wake).
// Given a real-time priority, it runs under SCHED_FIFO at it where the system grants
// that (thread_priority.h), else at normal priority; every wait of it blocks.
//
// WriteJob is one write: a copy of its bytes and its progress. An asynchronous write is
// in flight from Queue until its last byte has been handed to the driver; the record
// that owns it may be reused from then on, and OnTxEmpty always comes later than that.
// A synchronous write is done when the queue has drained after it.
//
// Threads: Queue, WaitDone and Cancel are called on the port's owner thread; the Sink
// functions run on the event thread and must only hand the news on (post it). The stop
// token given to WaitDone may be stopped from any thread: it ends the wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/byte_string.h"
#include "serial/com_error.h"
#include "serial/port_device.h"

namespace dcc {

struct WriteJob {
  enum class State { Queued, Done, Failed, Aborted };

  ByteString Bytes;  // written by the owner thread only while not queued
  bool Sync = false;
  std::atomic<bool> InFlight{false};    // asynchronous: not yet all handed to the driver
  std::atomic<bool> Cancelled{false};   // a synchronous write that gave up waiting

  // Guarded by the TComThread's mutex.
  State Outcome = State::Done;
  std::optional<ComSystemError> Error;

  std::size_t Handed = 0;  // set by Queue, then advanced by the event thread alone
};

class TComThread {
 public:
  struct Sink {
    std::function<void()> TxEmpty;
    std::function<void(const ComSystemError&)> WriteFailed;
  };

  // `reserve`: the line time still queued when TxEmpty is called (0: the queue is empty).
  // `realtimePriority`: SCHED_FIFO at that priority (1 to 99) where granted; 0: normal.
  TComThread(PortDevice& device, Sink sink, std::chrono::nanoseconds reserve = {}, int realtimePriority = 0);
  // Stops and joins the thread. Writes not finished are aborted: their records are free
  // again and a synchronous waiter sees Aborted.
  ~TComThread();
  TComThread(const TComThread&) = delete;
  TComThread& operator=(const TComThread&) = delete;

  // Queues a write. When no other write is being fed, its first bytes are handed to the
  // driver at once, on the calling thread; a failure there throws ComSystemError
  // (WriteFile) and leaves nothing queued.
  void Queue(std::shared_ptr<WriteJob> job);

  // Waits until a synchronous job is Done, Failed or Aborted; false when the deadline
  // passed or `interrupt` was stopped first (the job then goes on as queued).
  bool WaitDone(const WriteJob& job, Deadline deadline, std::stop_token interrupt = {});

  // Gives up a synchronous job: it is no longer fed and no TxEmpty is raised for it.
  void Cancel(const std::shared_ptr<WriteJob>& job);

 private:
  void Run(std::stop_token stop);
  bool Feed(WriteJob& job, const std::stop_token& stop);
  void Finish();
  void Fail(const ComSystemError& error);

  PortDevice& device_;
  const Sink sink_;
  const std::chrono::nanoseconds reserve_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::shared_ptr<WriteJob>> queue_;    // guarded by mutex_: not yet taken
  std::vector<std::shared_ptr<WriteJob>> active_;  // guarded by mutex_: taken, queue not drained since
  bool feeding_ = false;                           // guarded by mutex_: the thread is handing bytes over

  std::jthread thread_;  // last: started after everything it uses
};

}  // namespace dcc
