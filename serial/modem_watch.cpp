// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/modem_watch.h"

#include <algorithm>

namespace dcc {

// Records the edges of one modem input on its own thread while other threads query them. The
// constructor's sample gives the starting counts; the recording thread waits for the device to
// count beyond them, turns each increase into edges and wakes the waiters. Everything the readers
// share with that thread is guarded by mutex_.
ModemWatch::ModemWatch(PortDevice& device, ModemInput input) : device_(device), input_(input) {
  const ModemSample sample = device_.ReadModemInputs();
  baseLevel_ = sample.Level(input);
  baseTime_ = sample.At;
  level_ = baseLevel_;
  seen_ = sample.Counts;
}

ModemWatch::~ModemWatch() { Stop(); }

void ModemWatch::Start() {
  if (thread_.joinable()) return;
  {
    // Set before the thread exists, so that a WaitEdgeSince right after Start does not take the
    // recording for ended.
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  thread_ = std::jthread([this](std::stop_token stop) { Record(stop); });
}

void ModemWatch::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

bool ModemWatch::Level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

bool ModemWatch::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::vector<ModemEdge> ModemWatch::EdgesSince(Clock::time_point since) const {
  std::lock_guard lock(mutex_);
  const auto first = std::find_if(edges_.begin(), edges_.end(), [&](const ModemEdge& e) { return e.At >= since; });
  return {first, edges_.end()};
}

bool ModemWatch::WaitEdgeSince(Clock::time_point since, Deadline deadline, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  // Edges are appended in time order, so the newest one alone decides.
  const auto found = [&] { return !edges_.empty() && edges_.back().At >= since; };
  recorded_.wait_until(lock, stop, deadline, [&] { return found() || !running_; });
  return found();
}

std::optional<EComPort> ModemWatch::Failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::uint64_t ModemWatch::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void ModemWatch::Add(const ModemEdge& edge) {
  edges_.push_back(edge);
  level_ = edge.Level;
  if (edges_.size() > kKeptEdges) {
    edges_.pop_front();
    ++dropped_;
  }
}

void ModemWatch::Record(std::stop_token stop) {
  try {
    for (;;) {
      const ModemWait wait = device_.WaitModemEdge(input_, seen_, stop, kNoDeadline);
      if (wait.End != ModemWaitEnd::Edge) break;
      const std::uint64_t edges = wait.Sample.Counts.Of(input_) - seen_.Of(input_);
      seen_ = wait.Sample.Counts;
      // Taken only after the device wait has returned, so readers are not blocked while the input
      // is quiet.
      std::lock_guard lock(mutex_);
      const bool last = wait.Sample.Level(input_);
      // Three edges ending high are recorded as high, low, high: for k = 1, (3 - 1 - 1) % 2 is 1,
      // which gives the opposite level.
      for (std::uint64_t k = 0; k < edges; ++k) {
        // Alternating so that the last has the level read.
        const bool level = ((edges - 1 - k) % 2 == 0) ? last : !last;
        Add({level, wait.Sample.At, wait.Sample.Exact && edges == 1});
      }
      recorded_.notify_all();
    }
  } catch (const ComSystemError& e) {
    std::lock_guard lock(mutex_);
    failure_ = EComPort(e);
  }
  // Reached after a stop and after a port failure alike, so waiters do not sleep on for edges that
  // can no longer come.
  std::lock_guard lock(mutex_);
  running_ = false;
  recorded_.notify_all();
}

}  // namespace dcc
