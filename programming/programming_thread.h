// SPDX-License-Identifier: GPL-3.0-or-later
// The programming thread: runs the service-mode operations on the programming track one
// at a time, away from the main line's thread and from the servers' thread.
//
// Principles of operation
//   Requests wait in a bounded queue (kProgrammingQueueBound beside the one running); a
//   request beyond it is refused at once with kProgrammingBusy, never waits unbounded.
//   Each runs through a Session (operations.h) on the track it was given; the result
//   goes to the request's callback, called on the programming thread (a caller on
//   another thread posts it on, e.g. as a queued call). A power request (SetPower) is
//   queued the same way: "on" holds the track powered between operations, fed with idle
//   packets, "off" lets it go. The thread knows nothing of the main line: it touches only
//   its track.
//   Stopping. The destructor lets the operation under way end (its line time, seconds
//   at most), answers every request still waiting with kProgrammingStopped, powers the
//   track off and joins the thread.
//
// Interface summary
//   ProgrammingThread(track)   - starts the thread; `track` must outlive it
//   Submit(request, done)      - queued (nothing returned) or refused (the result returned,
//                                `done` not called)
//   SetPower(on, done)         - the same for the power of the track
//
// Threads: Submit and SetPower from any thread; callbacks on the programming thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "programming/operations.h"
#include "programming/programming_track.h"

namespace dcc::programming {

inline constexpr std::size_t kProgrammingQueueBound = 4;
inline constexpr std::string_view kProgrammingBusy = "programming track busy: 4 requests are waiting";
static_assert(kProgrammingQueueBound == 4, "kProgrammingBusy names the bound");
inline constexpr std::string_view kProgrammingStopped = "programming track stopped before the request ran";
// While the power is held, the thread looks at its queue after this much line time.
inline constexpr std::chrono::milliseconds kIdleFeed{40};

class ProgrammingThread {
 public:
  using Done = std::function<void(const OpResult&)>;

  explicit ProgrammingThread(ProgrammingTrack& track);
  ~ProgrammingThread();
  ProgrammingThread(const ProgrammingThread&) = delete;
  ProgrammingThread& operator=(const ProgrammingThread&) = delete;

  std::optional<OpResult> Submit(const ProgRequest& request, Done done);
  std::optional<OpResult> SetPower(bool on, Done done);

 private:
  struct Job {
    std::optional<ProgRequest> request;  // none: a power request
    bool powerOn = false;
    Done done;
  };

  std::optional<OpResult> Queue(Job job);
  void Run();

  ProgrammingTrack& track_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;  // guarded by mutex_
  bool stop_ = false;      // guarded by mutex_
  std::thread thread_;     // last: started when the rest is ready
};

}  // namespace dcc::programming
