// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the tests that run the station on the simulated line: a scratch working
// directory, the command files, the simulated line's events decoded back into packets,
// and looks at what the station's line thread owns.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <QMetaObject>
#include <QThread>

#include "common/byte_string.h"
#include "controller/station_controller.h"
#include "monitor/decoded_line.h"
#include "monitor/line_monitor.h"
#include "serial/simulated_line.h"
#include "tests/support/event_pump.h"
#include "tests/support/work_dir.h"

namespace dcc::test {

inline constexpr std::string_view kMarker = "Lok 3\r\n";

// A locomotive's speed file ("+05") and function file (one line per character of
// `functions`: FL, F1 to F8).
inline void WriteLoco(int number, std::string_view speed, std::string_view functions) {
  WriteFile("Lok" + std::to_string(number) + "S.txt", std::string(speed) + "\r\n");
  std::string lines;
  for (char c : functions) lines.append(1, c).append("\r\n");
  WriteFile("Lok" + std::to_string(number) + "F.txt", lines);
}

// The synchronous write that starts the signal (at the start and after "Notaus-Reset")
// returns while the transmit reserve is still queued, so the first stream follows it
// without a rest: no bit error at that seam. (A write that waited for a quiet line would
// stretch the stop bit of its last frame into a pair that is no DCC bit: one error.)
inline constexpr int kBitErrorsPerSynchronousWrite = 0;

// The tests that judge the line's seams (after the synchronous write, between pieces)
// run the station with this reserve: the next stream or piece must be queued before the
// bytes before it are out, and a window thread held up for longer than the station's
// 50 ms (the sanitizers on a busy machine do that) would leave a rest that is the
// machine's, not the station's. A write that waits for the quiet line still leaves one,
// whatever the reserve.
inline constexpr std::chrono::milliseconds kReserveNoDelayReaches{200};

// A DCC packet as it appears on the line: address, instruction, error byte.
inline ByteString PacketBytes(std::uint8_t address, std::uint8_t instruction) {
  return ByteString{static_cast<char>(address), static_cast<char>(instruction),
                    static_cast<char>(address ^ instruction)};
}
inline const ByteString kIdlePacket = PacketBytes(0xFF, 0x00);

// What the line carried, decoded as a decoder on the track would: every opening of the
// line on its own, frames at the times they were sent. Times are microseconds since the
// line was created.
inline DecodedLine DecodeEvents(const std::vector<LineEvent>& events) {
  LineRecorder recorder;
  std::optional<LineMonitor> monitor;
  for (const LineEvent& e : events) {
    switch (e.What) {
      case LineEvent::Kind::Open:
      case LineEvent::Kind::Baud:
        if (monitor) monitor->Finish();
        monitor.emplace(recorder, static_cast<double>(e.Value));
        break;
      case LineEvent::Kind::Close:
        if (monitor) monitor->Finish();
        monitor.reset();
        break;
      case LineEvent::Kind::Tx:
        if (!monitor) monitor.emplace(recorder);
        monitor->Feed(static_cast<std::uint8_t>(e.Value),
                      std::chrono::duration<double, std::micro>(e.Time).count());
        break;
      case LineEvent::Kind::Dtr:
      case LineEvent::Kind::Rts:
        break;
    }
  }
  if (monitor) monitor->Finish();
  return recorder.line;
}

// Keeps a simulated line's events.
class LineWatch {
 public:
  explicit LineWatch(SimulatedLine& line) : line_(line) {
    line_.SetObserver([this](const LineEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    });
  }
  ~LineWatch() { line_.SetObserver(nullptr); }
  LineWatch(const LineWatch&) = delete;
  LineWatch& operator=(const LineWatch&) = delete;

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
  std::size_t Count(LineEvent::Kind what) const { return Of(what).size(); }
  DecodedLine Decoded() const { return DecodeEvents(Events()); }

 private:
  SimulatedLine& line_;
  mutable std::mutex mutex_;
  std::vector<LineEvent> events_;
};

// Runs `read` on the station's line thread (at once when that is the caller's) and
// returns what it returns: a look at what the line thread owns (the core, the cycle,
// the port) without racing it. Everything posted to the line thread before runs first,
// so it is also a barrier behind the requests made so far. The caller waits; the line
// thread never waits for it.
template <class Read>
auto OnLineThread(StationController& station, Read read) -> std::invoke_result_t<Read&> {
  using Result = std::invoke_result_t<Read&>;
  if (QThread::currentThread() == station.thread()) return read();
  if constexpr (std::is_void_v<Result>) {
    QMetaObject::invokeMethod(&station, [&] { read(); }, Qt::BlockingQueuedConnection);
  } else {
    std::optional<Result> result;
    QMetaObject::invokeMethod(&station, [&] { result.emplace(read()); }, Qt::BlockingQueuedConnection);
    return std::move(*result);
  }
}

// Waits until the line thread has run everything asked of it so far, and then delivers
// what it posted meanwhile to this thread (the window's boxes, the recorded events).
inline bool Settle(StationController& station) {
  OnLineThread(station, [] {});
  return DeliverPosted();
}

// What the station tells, recorded on the thread that builds the recorder: queued from
// the line thread, as a window or a server receives it.
class StationEvents : public QObject {
 public:
  explicit StationEvents(StationController& station) {
    connect(&station, &StationControl::SignalStateChanged, this, [this](SignalState s) { signals_.push_back(s); });
    connect(&station, &StationControl::ErrorShown, this, [this](const QString& m) { errors.push_back(m.toStdString()); });
    connect(&station, &StationControl::LocoStatusChanged, this, [this](int n) { changed.push_back(n); });
    connect(&station, &StationControl::LineBytesQueued, this, [this](const ByteString& b) {
      queued += b;
      writes.push_back(b);
    });
    connect(&station, &StationController::StateChanged, this, [this](const StationState& s) { states.push_back(s); });
    connect(&station, &StationController::InputMemoShown, this, [this](const ShownFile& f) { inputMemo.push_back(f); });
    connect(&station, &StationController::LokSMemoShown, this, [this](const ShownFile& f) { lokSMemo.push_back(f); });
  }

  const std::vector<SignalState>& Signals() const { return signals_; }

  std::vector<std::string> errors;
  std::vector<int> changed;
  ByteString queued;                // every byte handed to the port, in line order
  std::vector<ByteString> writes;   // the same, write by write
  std::vector<StationState> states;
  std::vector<ShownFile> inputMemo;
  std::vector<ShownFile> lokSMemo;

 private:
  std::vector<SignalState> signals_;
};

}  // namespace dcc::test
