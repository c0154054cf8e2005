// SPDX-License-Identifier: GPL-3.0-or-later
// Refused connections on standard error, at most one line a second, so that a peer that
// keeps trying cannot flood the log: the refusals in between are counted and the next
// line says how many there were.
//
// Plain value type; one thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace dcc::dccex {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;

  // The line to write now for refusal `what`, or nothing when one was written less
  // than a second ago.
  std::optional<std::string> Take(const std::string& what, Clock::time_point now) {
    if (last_ && now - *last_ < std::chrono::seconds(1)) {
      ++held_;
      return std::nullopt;
    }
    std::string line = what;
    if (held_ > 0) line += " (and " + std::to_string(held_) + " more refused before it)";
    last_ = now;
    held_ = 0;
    return line;
  }

 private:
  std::optional<Clock::time_point> last_;
  long held_ = 0;
};

}  // namespace dcc::dccex
