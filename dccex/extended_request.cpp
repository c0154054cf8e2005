// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/extended_request.h"

#include "dccex/speed_mapping.h"

namespace dcc::dccex {

std::string ExtendedLocoReport(const extended::LocoFile& file) {
  const int steps = packets::MaxSpeedCode(file.steps) - 1;  // 14, 28, 126
  return "<l " + std::to_string(file.number) + " 0 " +
         std::to_string(SpeedByteOfCode(file.speedCode, steps, file.forward)) + " " +
         std::to_string(file.functions) + ">";
}

std::string ApplyExtendedThrottle(throttle::CommandWriter& writer, const ExtendedThrottle& command) {
  throttle::ExtendedCommand change{
      .number = command.number, .direction = command.direction, .functions = command.functions};
  if (command.speed) {
    const extended::LocoFile file = writer.ReadExtended(command.number).file;
    change.speed_code = SpeedCodeOfProtocolSpeed(*command.speed, packets::MaxSpeedCode(file.steps) - 1);
  }
  return ExtendedLocoReport(writer.ApplyExtended(change).state.file);
}

std::string ReportExtended(const throttle::CommandWriter& writer, int number) {
  return ExtendedLocoReport(writer.ReadExtended(number).file);
}

bool WriteProtocolOrder(throttle::CommandWriter& writer, const extended::Order& order) {
  try {
    writer.WriteOrder(order);
    return true;
  } catch (const throttle::CommandError& error) {
    if (error.IsRefusal()) return false;
    throw;
  }
}

}  // namespace dcc::dccex
