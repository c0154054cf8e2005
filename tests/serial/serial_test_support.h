// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the serial tests: event pumping, a pseudo-terminal, and a recorder
// for the simulated line's events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "common/byte_string.h"
#include "serial/simulated_line.h"
#include "tests/support/event_pump.h"

namespace dcc::test {

// Collects a simulated line's events.
class LineRecorder {
 public:
  explicit LineRecorder(SimulatedLine& line) : line_(line) {
    line_.SetObserver([this](const LineEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    });
  }
  ~LineRecorder() { line_.SetObserver(nullptr); }

  std::vector<LineEvent> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<LineEvent> Of(LineEvent::Kind what) const {
    std::vector<LineEvent> out;
    for (const LineEvent& e : Events())
      if (e.What == what) out.push_back(e);
    return out;
  }
  ByteString Sent() const {
    ByteString out;
    for (const LineEvent& e : Of(LineEvent::Kind::Tx)) out.push_back(static_cast<char>(e.Value));
    return out;
  }
  std::size_t Count(LineEvent::Kind what) const { return Of(what).size(); }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  SimulatedLine& line_;
  mutable std::mutex mutex_;
  std::vector<LineEvent> events_;
};

// Every byte value once, in order.
inline ByteString AllByteValues() {
  ByteString all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
  return all;
}

// A pattern long enough to notice a lost, doubled or reordered byte.
inline ByteString Pattern(std::size_t size) {
  ByteString out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return out;
}

// Index of the first difference, or -1: names the spot where a stream went wrong.
inline long FirstDifference(const ByteString& a, const ByteString& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

}  // namespace dcc::test
