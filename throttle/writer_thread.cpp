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
    result.failureKind = e.kind();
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
      if (const auto* work = std::get_if<WorkJob>(&*job); work != nullptr && work->everyLoco) break;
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

void WriterThread::PostForEveryLoco(Work work, Failed failed) {
  {
    std::lock_guard lock(mutex_);
    waiting_.emplace_back(WorkJob{std::move(work), std::move(failed), true});
  }
  wake_.notify_one();
}

std::string WriterThread::PushOrder(Client client, extended::Order order, OrderDone done) {
  {
    std::lock_guard lock(mutex_);
    std::size_t& mine = ordersOf_[client];
    if (mine >= kOrdersPerClient) return kOrdersRefusal;
    // Folded only into the last order waiting for this turnout: one in between for it
    // with the other output must still come after.
    if (const auto* turnout = std::get_if<extended::TurnoutOrder>(&order)) {
      for (auto job = waiting_.rbegin(); job != waiting_.rend(); ++job) {
        auto* waiting = std::get_if<OrderJob>(&*job);
        const auto* same = waiting ? std::get_if<extended::TurnoutOrder>(&waiting->order) : nullptr;
        if (same == nullptr || same->userAddress != turnout->userAddress) continue;
        if (same->output != turnout->output) break;
        waiting->parts.push_back(OrderPart{client, std::move(done)});
        ++mine;
        return {};
      }
    }
    const char* refusal = nullptr;
    if (orderJobs_ >= kOrdersWaiting)
      refusal = kOrdersRefusal;
    else if (options_.order_pace && !options_.order_pace->Take(OrderPace::Clock::now()))
      refusal = OrderPace::kRefusal;
    if (refusal != nullptr) {
      if (mine == 0) ordersOf_.erase(client);
      return refusal;
    }
    ++mine;
    ++orderJobs_;
    OrderJob job{std::move(order), {}};
    job.parts.push_back(OrderPart{client, std::move(done)});
    waiting_.emplace_back(std::move(job));
  }
  wake_.notify_one();
  return {};
}

void WriterThread::Taken(const Job& job) {
  const auto* order = std::get_if<OrderJob>(&job);
  if (order == nullptr) return;
  --orderJobs_;
  for (const OrderPart& part : order->parts)
    if (const auto found = ordersOf_.find(part.client); found != ordersOf_.end() && --found->second == 0)
      ordersOf_.erase(found);
}

std::size_t WriterThread::Busy() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + (applying_ ? 1 : 0);
}

std::map<int, bool> WriterThread::OrderedTurnouts() const {
  std::lock_guard lock(mutex_);
  return turnouts_;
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
  if (auto* order = std::get_if<OrderJob>(&job)) {
    OrderResult result;
    try {
      result.entry = writer.WriteOrder(order->order);
      if (const auto* turnout = std::get_if<extended::TurnoutOrder>(&order->order)) {
        std::lock_guard lock(mutex_);
        turnouts_[turnout->userAddress] = turnout->output == 1;
      }
    } catch (const CommandError& e) {
      result.failure = e.what();
      result.failureKind = e.kind();
    } catch (const std::exception& e) {  // what the system throws
      result.failure = e.what();
    }
    for (const OrderPart& part : order->parts)
      if (part.done) part.done(result);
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
    Taken(job);
    applying_ = true;
    lock.unlock();
    CarryOutJob(writer, job, writings);
    lock.lock();
  }
}

}  // namespace dcc::throttle
