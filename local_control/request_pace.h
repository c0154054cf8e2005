// SPDX-License-Identifier: GPL-3.0-or-later
// RequestPace: at most `perSecond` control requests within any second, for all the
// socket's clients together, so that a program in a loop cannot keep the servers' thread
// answering (and the line thread stopping and reopening) without end. A request beyond
// is answered with kRefusal and not carried out.
//
// Interface
//   RequestPace(perSecond)
//   Allow(now)    whether a request asked at `now` may be carried out (and counts it)
//
// Threads: one (the control server's). Failures: none.
#pragma once

#include <chrono>
#include <deque>

namespace dcc::local_control {

class RequestPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPerSecond = 20;
  static constexpr const char* kRefusal = "too many requests: at most 20 a second";

  explicit RequestPace(int perSecond = kPerSecond) : perSecond_(perSecond) {}

  bool Allow(Clock::time_point now);

 private:
  int perSecond_;
  std::deque<Clock::time_point> recent_;  // requests carried out within the last second
};

}  // namespace dcc::local_control
