// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/request_pace.h"

namespace dcc::local_control {

// Times that are a full second old leave first; a refused request is not recorded, so refusals
// never prolong the wait.
bool RequestPace::Allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= std::chrono::seconds(1)) recent_.pop_front();
  if (static_cast<int>(recent_.size()) >= perSecond_) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace dcc::local_control
