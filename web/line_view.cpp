// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/line_view.h"

#include <algorithm>

namespace dcc::web {

LineView::LineView(double baud) : monitor_(*this, baud) {}

void LineView::BytesQueued(const ByteString& bytes, std::chrono::steady_clock::time_point now) {
  // The older handover is kept because a packet can be completed by bytes of the next one.
  // handedAtUs_ has to be taken before the loop moves streamUs_ on.
  previousAt_ = handedAt_;
  previousAtUs_ = handedAtUs_;
  handedAt_ = now;
  handedAtUs_ = streamUs_;
  for (char byte : bytes) {
    monitor_.Feed(static_cast<std::uint8_t>(byte), streamUs_);
    streamUs_ += kLineBitsPerFrame * monitor_.lineBitUs();
  }
}

void LineView::SignalStopped() {
  // Finish runs while the handover times still stand, so a packet it delivers is placed against
  // them. Serials are not reset, which keeps Take's count right across runs.
  monitor_.Finish();
  monitor_.Reset();
  streamUs_ = 0.0;
  handedAtUs_ = previousAtUs_ = 0.0;
}

void LineView::OnPacket(const Packet& packet) {
  LinePacket item;
  item.serial = serial_++;
  // With handovers at 0 and 1000 us, a packet starting at 900 belongs to the earlier one and gets
  // previousAt_ plus 900 us.
  const bool earlier = packet.span.startUs < handedAtUs_;
  const double offsetUs = packet.span.startUs - (earlier ? previousAtUs_ : handedAtUs_);
  item.when = (earlier ? previousAt_ : handedAt_) +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double, std::micro>(std::max(0.0, offsetUs)));
  item.meaning = DescribePacket(packet.bytes);
  item.errorByteOk = packet.errorByteOk;
  item.text = MeaningText(item.meaning);
  if (!packet.errorByteOk) item.text += " (error byte does not check)";
  // The observer runs before the move below empties item.
  if (observer_) observer_(item);
  kept_.push_back(std::move(item));
  if (kept_.size() > kKept) kept_.pop_front();
}

std::vector<LinePacket> LineView::Take() {
  std::vector<LinePacket> out;
  for (const LinePacket& p : kept_)
    if (p.serial >= taken_) out.push_back(p);
  taken_ = serial_;
  return out;
}

}  // namespace dcc::web
