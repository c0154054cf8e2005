// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/com_thread.h"

#include <algorithm>
#include <string_view>

#include "serial/thread_priority.h"

namespace dcc {

TComThread::TComThread(PortDevice& device, Sink sink, std::chrono::nanoseconds reserve, int realtimePriority)
    : device_(device), sink_(std::move(sink)), reserve_(reserve) {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  // Refused where the system does not grant it: the thread then runs at normal priority,
  // and the caller, which asks only where it is granted, has told the user already.
  if (realtimePriority > 0) SetRealtimePriority(thread_.native_handle(), realtimePriority);
}

TComThread::~TComThread() {
  thread_.request_stop();
  thread_.join();
  std::lock_guard lock(mutex_);
  for (auto& job : active_) {
    job->InFlight = false;
    if (job->Outcome == WriteJob::State::Queued) job->Outcome = WriteJob::State::Aborted;
  }
  for (auto& job : queue_) {
    job->InFlight = false;
    job->Outcome = WriteJob::State::Aborted;
  }
  active_.clear();
  queue_.clear();
  changed_.notify_all();
}

void TComThread::Queue(std::shared_ptr<WriteJob> job) {
  {
    std::lock_guard lock(mutex_);
    job->Cancelled = false;
    job->Error.reset();
    // Nothing ahead of it: hand the first bytes to the driver from this thread, so the
    // line does not wait for the event thread to wake. The thread feeds the rest.
    job->Handed = queue_.empty() && !feeding_ ? device_.WriteSome(job->Bytes) : 0;
    job->Outcome = WriteJob::State::Queued;
    if (!job->Sync) job->InFlight = true;
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
  device_.Wake();  // the thread may be waiting on the device for the queue to drain
}

bool TComThread::WaitDone(const WriteJob& job, Deadline deadline, std::stop_token interrupt) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, interrupt, deadline, [&] { return job.Outcome != WriteJob::State::Queued; });
}

void TComThread::Cancel(const std::shared_ptr<WriteJob>& job) {
  {
    std::lock_guard lock(mutex_);
    job->Cancelled = true;
    std::erase(queue_, job);
    if (job->Outcome == WriteJob::State::Queued) job->Outcome = WriteJob::State::Aborted;
  }
  device_.Wake();
}

void TComThread::Run(std::stop_token stop) {
  std::stop_callback wakeOnStop(stop, [this] { device_.Wake(); });
  while (!stop.stop_requested()) {
    std::shared_ptr<WriteJob> job;
    bool drainPending = false;
    {
      std::unique_lock lock(mutex_);
      if (active_.empty() && !changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      if (!queue_.empty()) {
        job = queue_.front();
        queue_.pop_front();
        active_.push_back(job);
        feeding_ = true;
      } else {
        drainPending = true;
      }
    }
    try {
      if (job) {
        const bool fed = Feed(*job, stop);
        std::lock_guard lock(mutex_);
        feeding_ = false;
        if (!fed) return;
        continue;  // take the next queued write before waiting for the queue to drain
      }
      if (drainPending && device_.WaitQueueLow(reserve_, kNoDeadline) == WaitResult::Ready) Finish();
      // Woken: stopping, a new write or a cancel; look again.
    } catch (const ComSystemError& error) {
      Fail(error);
    }
  }
}

bool TComThread::Feed(WriteJob& job, const std::stop_token& stop) {
  const std::string_view bytes = job.Bytes;
  while (job.Handed < bytes.size()) {
    if (stop.stop_requested()) return false;
    if (job.Cancelled) return true;
    const std::size_t n = device_.WriteSome(bytes.substr(job.Handed));
    if (n == 0) {
      device_.WaitForRoom(kNoDeadline);
      continue;
    }
    job.Handed += n;
  }
  job.InFlight = false;  // the record's copy is no longer needed
  return true;
}

void TComThread::Finish() {
  bool wrote = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& job : active_) wrote = wrote || !job->Cancelled;
  }
  // Posted before a synchronous writer is released, so that its OnTxEmpty is already
  // waiting in the owner's event queue when Write returns.
  if (wrote) sink_.TxEmpty();
  {
    std::lock_guard lock(mutex_);
    for (auto& job : active_)
      if (job->Outcome == WriteJob::State::Queued) job->Outcome = WriteJob::State::Done;
    active_.clear();
  }
  changed_.notify_all();
}

void TComThread::Fail(const ComSystemError& error) {
  bool async = false;
  {
    std::lock_guard lock(mutex_);
    feeding_ = false;
    for (auto& job : active_) {
      async = async || (!job->Sync && !job->Cancelled);
      job->InFlight = false;  // free before the owner hears of it
    }
  }
  if (async) sink_.WriteFailed(error);
  {
    std::lock_guard lock(mutex_);
    for (auto& job : active_) {
      if (job->Outcome == WriteJob::State::Queued && !job->Cancelled) {
        job->Outcome = WriteJob::State::Failed;
        job->Error = error;
      }
    }
    active_.clear();
  }
  changed_.notify_all();
}

}  // namespace dcc
