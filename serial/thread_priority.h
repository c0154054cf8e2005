// SPDX-License-Identifier: GPL-3.0-or-later
// Real-time scheduling for the threads that keep the line fed (the station's line thread
// and the port's event thread): SCHED_FIFO at a priority from 1 to 99.
//
// Linux grants it to root, to a process with CAP_SYS_NICE, or up to RLIMIT_RTPRIO (a
// service's LimitRTPRIO=); elsewhere the call is refused and the thread keeps its
// normal scheduling. A SCHED_FIFO thread runs until it blocks: one that polled without
// blocking would starve every normal thread on its core, so every wait of these threads
// blocks (condition variables, ppoll).
//
// Pure calls on the thread given; any thread. Failures are returned, never thrown.
#pragma once

#include <pthread.h>

#include <string>

namespace dcc {

inline constexpr int kLowestRealtimePriority = 1;
inline constexpr int kHighestRealtimePriority = 99;

// Puts `thread` under SCHED_FIFO at `priority`. "" when granted, else why not (the
// system's text, e.g. "Operation not permitted"); an out-of-range priority is refused
// as EINVAL without asking the system.
std::string SetRealtimePriority(pthread_t thread, int priority);

}  // namespace dcc
