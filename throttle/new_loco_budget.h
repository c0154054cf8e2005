// How many new extended locomotives the station's network servers may create: a client
// that names any number from 1 to 10239 would otherwise create a DccN.txt for each (one
// filled the stream's 99 extended slots in seconds, which stretched every other
// locomotive's refresh many times over).
//
// A new locomotive is a number without its DccN.txt that the command writer would
// create the file for; a number that has its file is never limited. At most kPerMinute
// are created within any minute, and kInAll in all while the budget lives (the station's
// run): 99, the extended locomotives one stream holds. Beyond either the order is
// refused with a message that says which bound it met and what to do.
//
// dccthrottle has no budget: it is run by a person on the station's own machine, one
// command at a time, who can create files by hand as well.
//
// Threads: Take from any thread (the front ends' writer threads share one budget).
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

namespace dcc::throttle {

class NewLocoBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPerMinute = 10;
  static constexpr int kInAll = 99;

  struct Numbers {
    int per_minute = kPerMinute;
    int in_all = kInAll;
  };

  NewLocoBudget() = default;
  explicit NewLocoBudget(Numbers numbers) : numbers_(numbers) {}

  // Counts the creation of locomotive `number` at `now`: empty when it may be created,
  // else the refusal's message (nothing counted then).
  std::string Take(int number, Clock::time_point now);

 private:
  const Numbers numbers_{};
  std::mutex mutex_;
  std::deque<Clock::time_point> recent_;  // guarded by mutex_: creations within the last minute
  int created_ = 0;                       // guarded by mutex_
};

}  // namespace dcc::throttle
