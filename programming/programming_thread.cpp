// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/programming_thread.h"

#include <utility>

namespace dcc::programming {

ProgrammingThread::ProgrammingThread(ProgrammingTrack& track) : track_(track), thread_([this] { Run(); }) {}

ProgrammingThread::~ProgrammingThread() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::optional<OpResult> ProgrammingThread::Submit(const ProgRequest& request, Done done) {
  return Queue(Job{request, false, std::move(done)});
}

std::optional<OpResult> ProgrammingThread::SetPower(bool on, Done done) {
  return Queue(Job{std::nullopt, on, std::move(done)});
}

std::optional<OpResult> ProgrammingThread::Queue(Job job) {
  {
    const std::lock_guard lock(mutex_);
    if (stop_) return OpResult::Failed(Failure::Busy, std::string(kProgrammingStopped));
    if (queue_.size() >= kProgrammingQueueBound) {
      return OpResult::Failed(Failure::Busy, std::string(kProgrammingBusy));
    }
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return std::nullopt;
}

void ProgrammingThread::Run() {
  Session session(track_);
  std::unique_lock lock(mutex_);
  while (true) {
    if (!stop_ && queue_.empty() && session.powered()) {
      // The power is held: the line is fed, the queue looked at between feeds.
      lock.unlock();
      session.KeepFed(kIdleFeed);
      lock.lock();
      continue;
    }
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const OpResult result = job.request ? session.Run(*job.request) : session.HoldPower(job.powerOn);
    if (job.done) job.done(result);
    lock.lock();
  }
  std::deque<Job> left = std::move(queue_);
  queue_.clear();
  lock.unlock();
  const OpResult stopped = OpResult::Failed(Failure::Busy, std::string(kProgrammingStopped));
  for (Job& job : left) {
    if (job.done) job.done(stopped);
  }
}

}  // namespace dcc::programming
