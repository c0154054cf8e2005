// SPDX-License-Identifier: GPL-3.0-or-later
// A mutex with priority inheritance (PTHREAD_PRIO_INHERIT), for the little state that
// the line thread shares with other threads (the published snapshot, the marker text,
// the stop of a synchronous write).
//
// Why: the line thread may run under SCHED_FIFO (--realtime), the threads it shares
// with at normal priority. A normal thread preempted while it holds an ordinary mutex
// would keep the line thread waiting for as long as the scheduler keeps it off the CPU
// (a busy machine: milliseconds and more). With priority inheritance the holder runs at
// the waiter's priority until it unlocks. The sections it guards are a few pointer
// copies long in any case, so that the wait itself stays short.
//
// Interface: lock, unlock, try_lock (BasicLockable and Lockable, for std::lock_guard and
// std::unique_lock). Not copyable. Any thread. Failures: the constructor throws
// std::system_error when the system cannot make such a mutex.
#pragma once

#include <pthread.h>

#include <system_error>

namespace dcc {

class PriorityInheritingMutex {
 public:
  PriorityInheritingMutex() {
    pthread_mutexattr_t attr;
    int error = pthread_mutexattr_init(&attr);
    if (error == 0) error = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    if (error == 0) error = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    if (error != 0) throw std::system_error(error, std::system_category(), "pthread_mutex_init");
  }
  ~PriorityInheritingMutex() { pthread_mutex_destroy(&mutex_); }
  PriorityInheritingMutex(const PriorityInheritingMutex&) = delete;
  PriorityInheritingMutex& operator=(const PriorityInheritingMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace dcc
