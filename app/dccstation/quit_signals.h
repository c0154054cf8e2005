// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C (SIGINT) and SIGTERM as an ordinary event of the window thread.
//
// BlockQuitSignals must run at the very start of main, before any thread exists, so
// that every thread inherits the blocked mask and the signals stay pending for the
// process instead of interrupting some thread at a random point. QuitSignals then reads
// them from a signalfd through a QSocketNotifier and calls `quit` on the window thread.
// No signal handler runs at all, so nothing unsafe can happen inside one.
//
// The signals stay blocked for the rest of the run; a second Ctrl+C while the window
// thread is busy (a synchronous write) is taken when it returns to its event loop.
#pragma once

#include <functional>
#include <memory>

#include <QSocketNotifier>

namespace dcc {

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread made after).
void BlockQuitSignals();

class QuitSignals {
 public:
  // Throws std::system_error when the signalfd cannot be made.
  explicit QuitSignals(std::function<void()> quit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  void Read();

  int fd_ = -1;
  std::function<void()> quit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace dcc
