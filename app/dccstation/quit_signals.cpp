// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccstation/quit_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>

namespace dcc {
namespace {

// Used for both the blocked mask and the signalfd, so the signals kept pending are exactly the
// ones the descriptor delivers.
sigset_t QuitSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockQuitSignals() {
  const sigset_t set = QuitSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitSignals::QuitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
  const sigset_t set = QuitSet();
  // Non-blocking, so that the loop in Read ends with EAGAIN instead of holding up the window
  // thread.
  fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::system_category(), "signalfd");
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
}

QuitSignals::~QuitSignals() {
  // The notifier goes first, so that it never watches a closed descriptor number.
  notifier_.reset();
  ::close(fd_);  // not retried on EINTR: the descriptor is gone either way
}

void QuitSignals::Read() {
  signalfd_siginfo info;
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(fd_, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: all read
  }
  // One call per wake-up: SIGINT and SIGTERM pending together are both read, then quit once.
  if (any) quit_();
}

}  // namespace dcc
