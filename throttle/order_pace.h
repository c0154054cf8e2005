// SPDX-License-Identifier: GPL-3.0-or-later
// How fast one-shot orders from the network may reach the mailbox: the station sends
// every order it takes on the line as accessory or configuration packets, some 140 a
// second when that is all it does, and a flood of orders (8 DCC-EX clients within their
// 200 commands a second each) kept every locomotive's refresh waiting behind them for
// seconds. A bucket of kBurst orders (a route's turnouts at once) refilled at kPerSecond
// keeps them to a few percent of the line; beyond it the order is refused at once with
// kRefusal, nothing queued.
//
// The command writer thread asks it for each new order it would queue (an order folded
// into one waiting takes nothing). dccthrottle has none.
//
// Plain value type; one thread at a time (the writer thread's lock).
#pragma once

#include <algorithm>
#include <chrono>

namespace dcc::throttle {

class OrderPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kPerSecond = 10;
  static constexpr double kBurst = 32;
  static constexpr const char* kRefusal = "Order refused: at most 10 orders a second reach the line from the network";

  struct Numbers {
    double per_second = kPerSecond;
    double burst = kBurst;
  };

  OrderPace() = default;
  explicit OrderPace(Numbers numbers) : numbers_(numbers), tokens_(numbers.burst) {}

  // Counts an order at `now`; false when it comes too soon (nothing counted then).
  bool Take(Clock::time_point now) {
    if (started_) {
      const double seconds = std::chrono::duration<double>(now - last_).count();
      tokens_ = std::min(numbers_.burst, tokens_ + std::max(0.0, seconds) * numbers_.per_second);
    }
    last_ = started_ ? std::max(now, last_) : now;
    started_ = true;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  Numbers numbers_{};
  double tokens_ = kBurst;
  bool started_ = false;
  Clock::time_point last_{};  // the latest time asked, once started_
};

}  // namespace dcc::throttle
