// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers for code that reports through Qt's event loop (the port's events, the
// window): run the loop until something holds, or for a while.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <QCoreApplication>

namespace dcc::test {

// A generous bound that only keeps a broken test from hanging; never a speed claim.
inline constexpr std::chrono::seconds kPatience{30};

// Runs the event loop until done() holds or kPatience has passed.
inline bool PumpUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits for done() without running the event loop, so that posted events stay queued.
inline bool WaitWithoutEvents(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the event loop until everything posted to it before this call has been
// delivered: a queued call posted now runs after them. Before a check that something
// did not happen, this shows that what was already under way has had its turn.
inline bool DeliverPosted() {
  const auto delivered = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
  return PumpUntil([&] { return *delivered; });
}

// Runs the event loop for a while, to give what should not happen a chance to.
inline void PumpFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace dcc::test
