// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/extended_request.h"

#include "dccex/speed_mapping.h"

namespace dcc::dccex {

// In the function map F0 is bit 0 and F28 bit 28, so both on give 268435457.
std::string ExtendedLocoReport(const extended::LocoFile& file) {
  // The highest speed code is one above the number of steps: 127 for 126.
  const int steps = packets::MaxSpeedCode(file.steps) - 1;  // 14, 28, 126
  return "<l " + std::to_string(file.number) + " 0 " +
         std::to_string(SpeedByteOfCode(file.speedCode, steps, file.forward)) + " " +
         std::to_string(file.functions) + ">";
}

int SpeedCodeForSteps(int speed, packets::SpeedSteps steps) {
  return SpeedCodeOfProtocolSpeed(speed, packets::MaxSpeedCode(steps) - 1);  // 14, 28, 126
}

// The speed stays in protocol units until the writer applies the scale with the file's steps.
// Without a speed there is no scale either, as in a change of functions alone.
throttle::LocoChange ExtendedChange(const ExtendedThrottle& command) {
  return throttle::LocoChange{.number = command.number,
                              .target = throttle::LocoTarget::Extended,
                              .speed = command.speed,
                              .scale = command.speed ? &SpeedCodeForSteps : nullptr,
                              .direction = command.direction,
                              .functions = command.functions};
}

std::string ReportExtended(const throttle::CommandWriter& writer, int number) {
  return ExtendedLocoReport(writer.ReadExtended(number).file);
}

}  // namespace dcc::dccex
