// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/thread_priority.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace dcc {

// Turns a scheduling request into a text result; pthread_setschedparam returns its error number
// instead of setting errno, so strerror is given that value.
std::string SetRealtimePriority(pthread_t thread, int priority) {
  if (priority < kLowestRealtimePriority || priority > kHighestRealtimePriority) return std::strerror(EINVAL);
  sched_param param{};
  param.sched_priority = priority;
  const int error = pthread_setschedparam(thread, SCHED_FIFO, &param);
  return error == 0 ? std::string() : std::string(std::strerror(error));
}

}  // namespace dcc
