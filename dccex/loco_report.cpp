// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/loco_report.h"

#include <cstdint>
#include <exception>

#include "dccex/speed_mapping.h"
#include "station/loco_packets.h"

namespace dcc::dccex {
namespace {

// Reads a locomotive's state off its stored status line and prints such a state as report text.
// The reading has no parser of its own: it composes the packet bytes and picks speed, direction
// and functions out of their bits.
constexpr std::uint8_t kForwardBit = 0x20;
constexpr std::uint8_t kSpeedBits = 0x0F;
constexpr std::uint8_t kHeadlightBit = 0x10;  // in the group-one instruction

}  // namespace

throttle::LocoState LineStateOfStatus(int number, const ByteString& status_line) {
  throttle::LocoState state;
  state.number = number;
  if (status_line.empty()) return state;
  LocoMessages messages;
  try {
    messages = ComposeLocoMessages(status_line);
  } catch (const std::exception&) {
    return state;  // such a line sends nothing either
  }
  // Set only once the composition has succeeded, so an empty or refused line keeps the default.
  state.has_files = true;
  state.speed_value = messages.speed & kSpeedBits;
  state.direction = (messages.speed & kForwardBit) != 0 ? throttle::Direction::Forward
                                                        : throttle::Direction::Reverse;
  state.functions[0] = (messages.group_one & kHeadlightBit) != 0;
  // Group one 0x12 has bits 4 and 1 set: F0 and F2 are on.
  for (int k = 1; k <= 4; ++k) state.functions[k] = (messages.group_one >> (k - 1) & 1) != 0;
  for (int k = 5; k <= 8; ++k) state.functions[k] = (messages.group_two >> (k - 5) & 1) != 0;
  return state;
}

std::string LocoReport(const throttle::LocoState& state) {
  // F0 and F2 on give 1 + 4 = 5.
  unsigned function_map = 0;
  for (int k = 0; k < throttle::kFunctionCount; ++k)
    if (state.functions[k]) function_map |= 1u << k;
  return "<l " + std::to_string(state.number) + " 0 " +
         std::to_string(SpeedByte(state.speed_value, state.direction)) + " " +
         std::to_string(function_map) + ">";
}

}  // namespace dcc::dccex
