// SPDX-License-Identifier: GPL-3.0-or-later
#include "throttle/writer_thread.h"

#include <exception>
#include <utility>

#include "throttle/command_error.h"

namespace dcc::throttle {
namespace {

using Clock = std::chrono::steady_clock;

// CarryOut with its failure, refusal or not, caught into the result.
LocoResult Attempt(CommandWriter& writer, const LocoChange& change, std::uint64_t writing, bool* refused) {
  const auto started = Clock::now();
  LocoResult result;
  try {
    result = CarryOut(writer, change);
  } catch (const CommandError& e) {
    result.failure = e.what();
    if (refused != nullptr) *refused = e.IsRefusal();
  } catch (const std::exception& e) {  // what the system throws
    result.failure = e.what();
  }
  result.took = Clock::now() - started;
  result.writing = writing;
  return result;
}

}  // namespace

WriterThread::WriterThread(std::filesystem::path directory, WriterOptions options)
    : directory_(std::move(directory)),
      options_(options),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

WriterThread::~WriterThread() {
  thread_.request_stop();  // wakes the wait
  thread_.join();
}

void WriterThread::Push(LocoChange change, Done done) {
  {
    std::lock_guard lock(mutex_);
    // Only into the last job for this locomotive: folding into an earlier one would put
    // this change before the ones in between.
    for (auto job = waiting_.rbegin(); job != waiting_.rend(); ++job) {
      auto* waiting = std::get_if<ChangeJob>(&*job);
      if (waiting == nullptr || waiting->merged.number != change.number) continue;
      if (!Merge(waiting->merged, change)) break;
      waiting->parts.push_back(Part{std::move(change), std::move(done)});
      return;  // the job is waiting already: the thread knows
    }
    ChangeJob job{change, {}};
    job.parts.push_back(Part{std::move(change), std::move(done)});
    waiting_.emplace_back(std::move(job));
  }
  wake_.notify_one();
}

void WriterThread::Post(Work work, Failed failed) {
  {
    std::lock_guard lock(mutex_);
    waiting_.emplace_back(WorkJob{std::move(work), std::move(failed)});
  }
  wake_.notify_one();
}

std::size_t WriterThread::Busy() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + (applying_ ? 1 : 0);
}

void WriterThread::CarryOutJob(CommandWriter& writer, Job& job, std::uint64_t& writings) {
  if (auto* work = std::get_if<WorkJob>(&job)) {
    try {
      work->work(writer);
    } catch (const std::exception& e) {  // CommandError, or what the system throws
      if (work->failed) work->failed(e.what());
    }
    return;
  }
  ChangeJob& change = std::get<ChangeJob>(job);
  bool refused = false;
  const LocoResult result = Attempt(writer, change.merged, ++writings, &refused);
  if (refused && change.parts.size() > 1) {
    // One of them is refused by what the files hold: each on its own, as they came.
    for (const Part& part : change.parts) {
      const LocoResult own = Attempt(writer, part.change, ++writings, nullptr);
      if (part.done) part.done(own);
    }
    return;
  }
  for (const Part& part : change.parts)
    if (part.done) part.done(result);
}

void WriterThread::Run(const std::stop_token& stop) {
  CommandWriter writer(directory_, options_);
  std::uint64_t writings = 0;  // carryings out of changes so far
  std::unique_lock lock(mutex_);
  while (true) {
    applying_ = false;
    // Stopped: the jobs still waiting are dropped (the wait would hand them out).
    if (!wake_.wait(lock, stop, [&] { return !waiting_.empty(); }) || stop.stop_requested()) return;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    applying_ = true;
    lock.unlock();
    CarryOutJob(writer, job, writings);
    lock.lock();
  }
}

}  // namespace dcc::throttle
