// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/decoded_line.h"

namespace dcc {

std::string DecodedLine::BitText() const {
  std::string text;
  text.reserve(bits.size());
  for (const DccBit& bit : bits) {
    text += bit.value == BitValue::One ? '1' : bit.value == BitValue::Zero ? '0' : 'E';
  }
  return text;
}

DecodedLine DecodeLine(std::string_view bytes, double baud) {
  LineRecorder recorder;
  LineMonitor monitor(recorder, baud);
  monitor.Feed(bytes);
  monitor.Finish();
  // The statistics are taken after Finish, which still judges the last bit and may close a trailer
  // or report a fault.
  recorder.line.stats = monitor.stats();
  // A member is not moved implicitly on return.
  return std::move(recorder.line);
}

}  // namespace dcc
