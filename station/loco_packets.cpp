// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/loco_packets.h"

#include <algorithm>
#include <array>

#include "encoder/encode_message.h"
#include "command_files/loco_status.h"
#include "command_files/number_conversion.h"
#include "command_files/text_lines.h"

namespace dcc {
namespace {

// Ties one column of the status line to the instruction bit it sets.
struct FlagBit {
  std::size_t column;
  std::uint8_t bit;
};

// clang-format off
constexpr std::uint8_t kSpeedBase       = 0x40;  // 0 1 0 ...: speed and direction
constexpr std::uint8_t kForwardBit      = 0x20;
constexpr std::uint8_t kSpeedHeadlight  = 0x10;
constexpr std::int32_t kHighestSpeed    = 15;    // four speed bits
constexpr std::uint8_t kGroupOneBase    = 0x80;  // 1 0 0 ...
// Bit 4 is a fixed 1 here, which leaves only the low four bits for flags.
constexpr std::uint8_t kGroupTwoBase    = 0xB0;  // 1 0 1 1 ...: the F5-to-F8 form

constexpr std::array kGroupOneBits = std::to_array<FlagBit>({
  {kHeadlightColumn,  0x10},  // FL
  {FunctionColumn(1), 0x01},  // F1
  {FunctionColumn(2), 0x02},  // F2
  {FunctionColumn(3), 0x04},  // F3
  {FunctionColumn(4), 0x08},  // F4
});
constexpr std::array kGroupTwoBits = std::to_array<FlagBit>({
  {FunctionColumn(5), 0x01},  // F5
  {FunctionColumn(6), 0x02},  // F6
  {FunctionColumn(7), 0x04},  // F7
  {FunctionColumn(8), 0x08},  // F8
});
// clang-format on

bool IsOn(std::string_view line, std::size_t column) { return CharAt(line, column) == '1'; }

// Bits are only ever added, so the fixed bits of base survive. Group one with the headlight, F1
// and F3 on gives 0x80 | 0x10 | 0x01 | 0x04 = 0x95.
template <std::size_t N>
std::uint8_t WithFlags(std::uint8_t base, std::string_view line,
                       const std::array<FlagBit, N>& bits) {
  for (const FlagBit& flag : bits) {
    if (IsOn(line, flag.column)) base |= flag.bit;
  }
  return base;
}

// The two characters at `column` and the next, code 0 past the line's end.
std::int32_t ConvertField(std::string_view line, std::size_t column) {
  // The field always has two characters, so a short line hands code 0 to the conversion instead of
  // reading beyond the view.
  const char field[] = {CharAt(line, column), CharAt(line, column + 1)};
  return ConvertNumber(std::string_view(field, sizeof field));
}

ByteString Message(std::uint8_t address, std::uint8_t instruction) {
  return ByteString{static_cast<char>(address), static_cast<char>(instruction)};
}

}  // namespace

std::uint8_t LocoAddress(std::string_view status_line) {
  return static_cast<std::uint8_t>(ConvertField(status_line, kNumberColumn) & 0xFF);
}

ByteString HeldStatusLine(std::string_view status_line) {
  // Only ever grows the line; a longer one keeps its function columns.
  ByteString held(status_line);
  // Columns past the line's end read as code 0, as the padding does.
  if (held.size() < kSpeedColumn + 1) held.resize(kSpeedColumn + 1, '\0');
  // Columns count from 1 and indexes from 0, so columns 15 and 16 are held[14] and held[15], and
  // the line needs at least 16 characters.
  held[kSpeedColumn - 1] = '0';
  held[kSpeedColumn] = '1';
  return held;
}

LocoMessages ComposeLocoMessages(std::string_view status_line) {
  LocoMessages messages;
  messages.address = LocoAddress(status_line);

  // Clamped before the narrowing cast, so 16 becomes 15 and a negative number 0. Speed 7, forward,
  // headlight on gives 0x40 | 0x07 | 0x20 | 0x10 = 0x77.
  const std::int32_t speed = std::clamp(ConvertField(status_line, kSpeedColumn), 0, kHighestSpeed);
  std::uint8_t speed_byte = kSpeedBase | static_cast<std::uint8_t>(speed);
  if (CharAt(status_line, kDirectionColumn) == '+') speed_byte |= kForwardBit;
  if (IsOn(status_line, kHeadlightColumn)) speed_byte |= kSpeedHeadlight;
  messages.speed = speed_byte;

  // The headlight column feeds both the speed byte and group one, so the two packets agree on it.
  messages.group_one = WithFlags(kGroupOneBase, status_line, kGroupOneBits);
  messages.group_two = WithFlags(kGroupTwoBase, status_line, kGroupTwoBits);
  return messages;
}

// All fields are converted before the first packet is encoded, and an exception from either step
// leaves the caller with no partial set. Each message repeats the address, so every packet stands
// alone.
LocoPackets ComposeLocoPackets(std::string_view status_line) {
  const LocoMessages m = ComposeLocoMessages(status_line);
  LocoPackets packets;
  packets.speed = EncodeMessage(Message(m.address, m.speed));
  packets.group_one = EncodeMessage(Message(m.address, m.group_one));
  packets.group_two = EncodeMessage(Message(m.address, m.group_two));
  return packets;
}

}  // namespace dcc
