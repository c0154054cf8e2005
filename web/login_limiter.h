// SPDX-License-Identifier: GPL-3.0-or-later
// Failed logins, rate-limited: a bucket of kBurst attempts that refills by one every
// kRefill. While it is empty every login is answered 429 without looking at the token,
// so a guesser gets a few tries a minute against 2^128 tokens. It counts failures of
// every peer together: simple, and a peer cannot dodge it with new addresses; the cost
// is that a guesser also holds up a rightful user's next attempt for a while.
// Window thread only; times are passed in, so tests need no clock.
#pragma once

#include <chrono>

namespace dcc::web {

class LoginLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kBurst = 5;
  static constexpr std::chrono::seconds kRefill{10};

  bool MayTry(Clock::time_point now);
  void Failed(Clock::time_point now);

 private:
  void Refill(Clock::time_point now);

  int tokens_ = kBurst;
  Clock::time_point refilled_{};
  bool started_ = false;
};

}  // namespace dcc::web
