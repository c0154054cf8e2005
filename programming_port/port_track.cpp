// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming_port/port_track.h"

#include <algorithm>
#include <thread>

namespace dcc::programming_port {

using programming::DetectorTrace;
using programming::Powered;
using programming::TrackResult;

PortTrack::PortTrack(PortTrackSettings settings)
    : settings_(std::move(settings)), port_(settings_.Backends),
      frame_(FrameTime(LineSettings{.BaudRate = settings_.BaudRate})) {
  port_.SetPort(settings_.Port);
  port_.SetBaudRate(settings_.BaudRate);
  port_.FlowControl.SetControlDTR(TDTRFlowControl::dtrDisable);  // the track off at opening
  port_.FlowControl.SetControlRTS(TRTSFlowControl::rtsDisable);
  port_.SetEvents({});  // nothing posted: this thread runs no event loop
  port_.TxEmptyReserve = settings_.Queued;
}

PortTrack::~PortTrack() { PowerOff(); }

TrackResult<Powered> PortTrack::PowerOn() {
  try {
    port_.Open();
    watch_ = port_.WatchModemInput(settings_.Ack);
  } catch (const EComPort& e) {
    PowerOff();
    return TrackResult<Powered>::Failed(e.what());
  }
  enabled_ = false;  // raised with the first bytes
  lineEnd_ = Clock::now();
  return Powered{};
}

void PortTrack::PowerOff() {
  if (!port_.Connected()) return;
  try {
    port_.SetDTR(false);
  } catch (const EComPort&) {
    // Closing drops DTR as well.
  }
  enabled_ = false;
  try {
    port_.Close();  // discards what is queued; ends the watch
  } catch (const EComPort&) {
    // The port is closed all the same.
  }
}

TrackResult<std::vector<PortTrack::Clock::time_point>> PortTrack::Send(const ByteString& line, int count) {
  std::vector<Clock::time_point> ends;
  ByteString bytes;
  bytes.reserve(line.size() * static_cast<std::size_t>(std::max(count, 0)));
  for (int copy = 0; copy < count; ++copy) bytes += line;
  try {
    if (!enabled_) {
      port_.SetDTR(true);  // the booster follows the line from its first frame
      enabled_ = true;
    }
    const Clock::time_point start = std::max(Clock::now(), lineEnd_);
    const auto copyTime = frame_ * static_cast<std::int64_t>(line.size());
    for (int copy = 1; copy <= count; ++copy) ends.push_back(start + copyTime * copy);
    if (!ends.empty()) lineEnd_ = ends.back();
    port_.WriteAhead(bytes);
  } catch (const EComPort& e) {
    return TrackResult<std::vector<Clock::time_point>>::Failed(e.what());
  }
  return ends;
}

TrackResult<DetectorTrace> PortTrack::Detector(Clock::time_point from, Clock::time_point until) {
  if (!watch_) return TrackResult<DetectorTrace>::Failed("the programming track is off");
  std::this_thread::sleep_until(until + settings_.Settle);  // line time: the edges before `until` reported
  if (const auto failure = watch_->Failure()) return TrackResult<DetectorTrace>::Failed(failure->what());
  const bool invert = settings_.InvertAck;
  DetectorTrace trace;
  trace.from = from;
  trace.until = until;
  bool level = watch_->BaseLevel();
  for (const ModemEdge& edge : watch_->EdgesSince(watch_->BaseTime())) {
    if (edge.At < from) {
      level = edge.Level;
    } else if (edge.At < until) {
      trace.edges.push_back({edge.At, edge.Level != invert});
    }
  }
  trace.highAtFrom = level != invert;
  return trace;
}

}  // namespace dcc::programming_port
