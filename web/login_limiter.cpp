// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/login_limiter.h"

namespace dcc::web {

void LoginLimiter::Refill(Clock::time_point now) {
  if (!started_) {
    started_ = true;
    refilled_ = now;
    return;
  }
  while (tokens_ < kBurst && now - refilled_ >= kRefill) {
    ++tokens_;
    refilled_ += kRefill;
  }
  if (tokens_ == kBurst) refilled_ = now;
}

bool LoginLimiter::MayTry(Clock::time_point now) {
  Refill(now);
  return tokens_ > 0;
}

void LoginLimiter::Failed(Clock::time_point now) {
  Refill(now);
  if (tokens_ > 0) --tokens_;
}

}  // namespace dcc::web
