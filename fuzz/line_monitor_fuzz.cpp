// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the line monitor on any line bytes sent back to back at 19200 baud.
//
// Promise held: the monitor reports the bits, packets, faults and statistics that a
// plain reading of the same frames by the documented rules gives (reference_line.h),
// never reads outside its input, and ends every packet's trailer by the input's end.
// DecodeLine, the whole-input form, reports the same.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/reference_line.h"
#include "monitor/decoded_line.h"
#include "monitor/line_monitor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dcc;
  const std::string_view bytes = fuzz::AsText(data, size);

  // Byte by byte, as a serial line hands them over.
  LineRecorder recorder;
  LineMonitor monitor(recorder);
  fuzz::ReferenceLine reference(kDefaultBaud);
  for (const char c : bytes) {
    monitor.Feed(static_cast<std::uint8_t>(c));
    reference.Feed(static_cast<std::uint8_t>(c), std::nullopt);
  }
  monitor.Finish();
  reference.Finish();
  fuzz::CheckAgainstReference(reference, recorder.line, monitor.stats());
  FUZZ_CHECK(recorder.line.trailers.size() == recorder.line.packets.size(),
             "a packet without its trailer");

  const DecodedLine whole = DecodeLine(bytes);
  FUZZ_CHECK(whole.BitText() == recorder.line.BitText() &&
                 whole.packets.size() == recorder.line.packets.size() &&
                 whole.faults.size() == recorder.line.faults.size(),
             "DecodeLine differs from feeding byte by byte");
  return 0;
}
