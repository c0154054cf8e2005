// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the line monitor on frames with start times, at any baud rate.
//
// Input: byte 1 picks the baud rate (a range around 19200, a few fixed rates, or eight
// raw bytes of a double, which may be no valid rate at all); then records of four bytes:
// a control byte, the line byte and a 16-bit little-endian number n.
//   control % 8 = 0..3  Feed(byte): right after the previous frame
//                 4, 5  Feed(byte, end of the previous frame + n * 0.05 us): a pause
//                    6  Feed(byte, t) with a time no caller should give: not a number,
//                       infinities, before the previous frame, very far ahead
//                    7  Finish() for even n; for odd n, compare, then Reset()
//
// Promises held: the constructor refuses exactly the rates that are not positive finite
// numbers (std::invalid_argument); otherwise the monitor reports what a plain reading by
// the documented rules gives (reference_line.h), whatever the times.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/reference_line.h"
#include "monitor/decoded_line.h"
#include "monitor/line_monitor.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// clang-format off
constexpr double kFixedBauds[] = {
  19200.0, 9600.0, 38400.0, 1200.0, 115200.0, 16000.0, 20000.0, 19230.769230769230,
  18000.0, 8333.0, 1.0, 1e-300, 4.9e-324, 1e308, 250000.0,
};
// clang-format on
static_assert(std::size(kFixedBauds) == 0xFF - 0xF0);

double BaudOf(const std::uint8_t*& p, const std::uint8_t* end) {
  const std::uint8_t pick = p < end ? *p++ : 0;
  if (pick < 0xF0) return 19200.0 * (0.75 + pick * 0.0025);  // 14400 to 25380
  if (pick < 0xFF) return kFixedBauds[pick - 0xF0];
  double raw = 19200.0;
  if (end - p >= 8) {
    std::memcpy(&raw, p, sizeof raw);
    p += 8;
  }
  return raw;
}

double OddTime(unsigned n, double frame_end) {
  // clang-format off
  switch (n % 8) {
    case 0:  return kNaN;
    case 1:  return kInf;
    case 2:  return -kInf;
    case 3:  return -1.0;
    case 4:  return frame_end - n * 0.01;  // before the previous frame ends
    case 5:  return 1e300;
    case 6:  return frame_end;
    default: return frame_end + 1e-9;
  }
  // clang-format on
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dcc;
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + size;
  const double baud = BaudOf(p, end);

  LineRecorder recorder;
  const bool valid_baud = std::isfinite(baud) && baud > 0.0;
  try {
    LineMonitor probe(recorder, baud);
    FUZZ_CHECK(valid_baud, "accepted baud rate " + std::to_string(baud));
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(!valid_baud, "refused baud rate " + std::to_string(baud));
    return 0;
  }

  LineMonitor monitor(recorder, baud);
  fuzz::ReferenceLine reference(baud);
  for (; end - p >= 4; p += 4) {
    const unsigned control = p[0] % 8;
    const std::uint8_t byte = p[1];
    const unsigned n = p[2] | unsigned{p[3]} << 8;
    if (control <= 3) {
      monitor.Feed(byte);
      reference.Feed(byte, std::nullopt);
    } else if (control <= 6) {
      const double start =
          control == 6 ? OddTime(n, reference.frameEndUs()) : reference.frameEndUs() + n * 0.05;
      monitor.Feed(byte, start);
      reference.Feed(byte, start);
    } else if (n % 2 == 0) {
      monitor.Finish();
      reference.Finish();
    } else {
      fuzz::CheckAgainstReference(reference, recorder.line, monitor.stats());
      monitor.Reset();
      reference.Reset();
      recorder.line = DecodedLine{};
    }
  }
  monitor.Finish();
  reference.Finish();
  fuzz::CheckAgainstReference(reference, recorder.line, monitor.stats());
  return 0;
}
