// SPDX-License-Identifier: GPL-3.0-or-later
// What goes onto the line, decoded for the web page: the bytes the window hands to the
// port (TForm1::LineBytesQueued) fed to a LineMonitor as one back-to-back stream per
// run of the signal, each packet kept with its meaning and an estimate of when it goes
// out (when its bytes were handed over, plus its place among them at the line rate; the
// bytes queued before them are not counted). Keeps the newest kKept packets; Take
// returns those not yet taken, oldest first. SignalStopped ends the stream, so that the
// gap is not judged as a bit error.
//
// Window thread only; the decoding costs microseconds per stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_string.h"
#include "monitor/line_monitor.h"
#include "monitor/packet_meaning.h"

namespace dcc::web {

struct LinePacket {
  std::uint64_t serial = 0;  // counts every packet seen
  std::chrono::steady_clock::time_point when;
  PacketMeaning meaning;
  bool errorByteOk = true;
  std::string text;  // MeaningText, plus a note when the error byte does not check
};

class LineView : private MonitorSink {
 public:
  static constexpr std::size_t kKept = 40;

  explicit LineView(double baud = kDefaultBaud);

  // Called for every packet as it is decoded (the latency watch uses it).
  void SetPacketObserver(std::function<void(const LinePacket&)> observer) {
    observer_ = std::move(observer);
  }

  void BytesQueued(const ByteString& bytes, std::chrono::steady_clock::time_point now);
  void SignalStopped();

  // Packets not yet taken, oldest first, at most kKept.
  std::vector<LinePacket> Take();

 private:
  void OnPacket(const Packet& packet) override;

  LineMonitor monitor_;
  // The last two handovers: when, and the monitor's time of their first byte. A packet
  // is decided only once the next bytes come, so it may belong to the one before.
  std::chrono::steady_clock::time_point handedAt_{}, previousAt_{};
  double handedAtUs_ = 0.0, previousAtUs_ = 0.0;
  double streamUs_ = 0.0;    // the monitor's time after the bytes fed so far
  std::uint64_t serial_ = 0;
  std::deque<LinePacket> kept_;
  std::uint64_t taken_ = 0;  // serials below this were taken
  std::function<void(const LinePacket&)> observer_;
};

}  // namespace dcc::web
