/*
 * Admits or refuses each new locomotive under one lock, checking the bound for the whole run
 * before the sliding minute, so that a caller is told to wait only while waiting can help.
 */
#include "throttle/new_loco_budget.h"

namespace dcc::throttle {
namespace {

constexpr std::chrono::seconds kMinute{60};

}  // namespace

std::string NewLocoBudget::Take(int number, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  const std::string loco = "locomotive " + std::to_string(number) + ": ";
  if (created_ >= numbers_.in_all) {
    return loco + "no new locomotive is created: " + std::to_string(created_) +
           " have been created from the network since the station started, the most it creates in one "
           "run; create its file with dccthrottle --dcc " + std::to_string(number) +
           " (numbers that have their file are not limited)";
  }
  while (!recent_.empty() && now - recent_.front() >= kMinute) recent_.pop_front();
  if (static_cast<int>(recent_.size()) >= numbers_.per_minute) {
    // Times a minute old are already dropped, so the oldest one left sets the wait, rounded up: if
    // it was created 12.3 s ago, 47.7 s becomes 48.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(recent_.front() + kMinute - now);
    return loco + "no new locomotive is created now: " + std::to_string(recent_.size()) +
           " were created from the network within the last minute, the most in a minute; try again in " +
           std::to_string(wait.count()) + " s (numbers that have their file are not limited)";
  }
  recent_.push_back(now);
  ++created_;
  return {};
}

}  // namespace dcc::throttle
