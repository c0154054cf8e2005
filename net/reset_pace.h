// SPDX-License-Identifier: GPL-3.0-or-later
// How often the station's servers may reopen the signal ("Notaus-Reset"): each reset
// reopens the port and writes the first stream synchronously on the line thread (some
// 2 s for 99 locomotives), so a client that sends "<0><1>" 99 times in one piece would
// otherwise keep the line thread reopening and every server's answers waiting.
//
// Principles of operation
//   At most kPerSecond resets asked within any second, counted for all the servers of a
//   station together (they share one ResetPace). A reset beyond that is refused at once
//   with kRefusal: nothing is queued, so a stop that comes after it never finds a reset
//   waiting. A reset the station does not allow (the signal runs) is not counted.
//   Stops are never paced: they go to the station at once.
//
// Interface summary
//   Ask(now, request)  calls request (StationControl::RequestReset) when the pace allows:
//                      Asked (it returned true), NotAllowed (it returned false), or
//                      TooSoon (not called)
//
// Threads: Ask from any thread; `request` runs under the pace's lock, so it must not
// wait (RequestReset only posts). Failures: none.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace dcc {

class ResetPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPerSecond = 2;
  static constexpr const char* kRefusal = "Notaus-Reset refused: at most 2 reopenings of the signal a second";

  enum class Answer { Asked, NotAllowed, TooSoon };

  Answer Ask(Clock::time_point now, const std::function<bool()>& request);

 private:
  std::mutex mutex_;
  std::deque<Clock::time_point> recent_;  // guarded by mutex_: resets asked within the last second
};

}  // namespace dcc
