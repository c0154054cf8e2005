// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/reset_pace.h"

namespace dcc {

ResetPace::Answer ResetPace::Ask(Clock::time_point now, const std::function<bool()>& request) {
  // Held across the check, the request and the push_back, so that two threads asking at once
  // cannot both take the last place in the second.
  std::lock_guard lock(mutex_);
  while (!recent_.empty() && now - recent_.front() >= std::chrono::seconds(1)) recent_.pop_front();
  if (recent_.size() >= static_cast<std::size_t>(kPerSecond)) return Answer::TooSoon;
  if (!request()) return Answer::NotAllowed;
  recent_.push_back(now);
  return Answer::Asked;
}

}  // namespace dcc
