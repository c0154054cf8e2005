// SPDX-License-Identifier: GPL-3.0-or-later
// A client's command rate: more than kCommandsPerSecond commands within any one second
// closes that client. Keeps the times of the last kCommandsPerSecond commands.
//
// Plain value type; one thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace dcc::dccex {

inline constexpr std::size_t kCommandsPerSecond = 200;

class CommandRate {
 public:
  using Clock = std::chrono::steady_clock;

  // Counts a command at `now`; false when it is one too many for the second before it.
  bool Take(Clock::time_point now) {
    if (count_ == times_.size() && now - times_[next_] < std::chrono::seconds(1)) return false;
    times_[next_] = now;
    next_ = (next_ + 1) % times_.size();
    if (count_ < times_.size()) ++count_;
    return true;
  }

 private:
  std::array<Clock::time_point, kCommandsPerSecond> times_{};
  std::size_t next_ = 0;   // the oldest time once the ring is full
  std::size_t count_ = 0;
};

}  // namespace dcc::dccex
