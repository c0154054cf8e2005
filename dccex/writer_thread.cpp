// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/writer_thread.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "throttle/command_writer.h"

namespace dcc::dccex {
namespace {

// Merges `later` into `waiting` when both are commands of one kind for one locomotive.
template <typename Command>
bool MergeInto(WriterJob& waiting, const WriterJob& later) {
  auto* into = std::get_if<Command>(&waiting);
  const auto* from = std::get_if<Command>(&later);
  if (!into || !from || into->number != from->number) return false;
  // The two command types name their speed field differently, so the choice must be made at
  // compile time. A field the later command leaves unset keeps the waiting value: speed 5 followed
  // by a direction alone stays speed 5.
  if constexpr (std::is_same_v<Command, throttle::LocoCommand>) {
    if (from->speed_value) into->speed_value = from->speed_value;
  } else {
    if (from->speed) into->speed = from->speed;
  }
  if (from->direction) into->direction = from->direction;
  // Appended rather than replaced, so the later command's entries follow the earlier ones.
  into->functions.insert(into->functions.end(), from->functions.begin(), from->functions.end());
  return true;
}

}  // namespace

// Run starts in the initialiser of thread_, so that member must be declared after everything Run
// uses.
WriterThread::WriterThread(std::filesystem::path directory, std::function<void(const std::string&)> failed,
                           std::function<void(WriterReply)> reply)
    : directory_(std::move(directory)),
      failed_(std::move(failed)),
      reply_(std::move(reply)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

WriterThread::~WriterThread() {
  thread_.request_stop();  // wakes the wait
  thread_.join();
}

void WriterThread::Push(WriterJob job) {
  {
    std::lock_guard lock(mutex_);
    // The predicate itself merges, and the search stops at the first success, so a job is merged
    // once at most and takes the queue place of the one it joined.
    const auto merged = std::find_if(waiting_.begin(), waiting_.end(), [&](WriterJob& waiting) {
      return MergeInto<throttle::LocoCommand>(waiting, job) || MergeInto<ExtendedThrottle>(waiting, job);
    });
    if (merged == waiting_.end()) waiting_.push_back(std::move(job));
  }
  wake_.notify_one();
}

// The job in hand counts too; its removal from the queue and applying_ change under one lock, so
// it is not missed in between.
std::size_t WriterThread::Busy() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + (applying_ ? 1 : 0);
}

std::vector<WriterJob> JobsOf(const Response& response, ClientId client) {
  std::vector<WriterJob> jobs;
  if (response.command) jobs.emplace_back(*response.command);
  if (response.extended_command) jobs.emplace_back(*response.extended_command);
  if (response.extended_report) jobs.emplace_back(ReportJob{*response.extended_report, client});
  if (response.order) jobs.emplace_back(OrderJob{*response.order, client});
  return jobs;
}

// Picks the action by the type the job holds. What the writer throws passes through to Run.
void CarryOut(throttle::CommandWriter& writer, const WriterJob& job, const std::function<void(WriterReply)>& replies) {
  const auto reply = [&](std::optional<ClientId> client, std::string text) {
    if (replies) replies(WriterReply{client, std::move(text)});
  };
  if (const auto* command = std::get_if<throttle::LocoCommand>(&job)) {
    writer.Apply(*command);  // the station's status change is broadcast
  } else if (const auto* extended = std::get_if<ExtendedThrottle>(&job)) {
    reply(std::nullopt, ApplyExtendedThrottle(writer, *extended));
  } else if (const auto* order = std::get_if<OrderJob>(&job)) {
    if (!WriteProtocolOrder(writer, order->order)) reply(order->client, std::string(kRefusal));
  } else if (const auto* report = std::get_if<ReportJob>(&job)) {
    reply(report->client, ReportExtended(writer, report->number));
  }
}

void WriterThread::Run(const std::stop_token& stop) {
  throttle::CommandWriter writer(directory_);
  std::unique_lock lock(mutex_);
  while (true) {
    applying_ = false;
    // A stop request ends the thread only once the queue is empty: this wait returns true while
    // jobs are waiting, even after the stop.
    if (!wake_.wait(lock, stop, [&] { return !waiting_.empty(); })) return;
    // Moved out before unlocking, because Push may alter waiting_ from then on.
    WriterJob job = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    applying_ = true;
    // Push and Busy can take the lock while the job is carried out.
    lock.unlock();
    try {
      CarryOut(writer, job, reply_);
    } catch (const std::exception& e) {  // CommandError, or what the system throws
      if (failed_) failed_(e.what());
    }
    lock.lock();
  }
}

}  // namespace dcc::dccex
