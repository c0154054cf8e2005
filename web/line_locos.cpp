// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/line_locos.h"

namespace dcc::web {
namespace {

// Bit n of a state of F0..F28 set from `count` bits of `bits`, starting at Fn = `first`.
std::uint32_t WithGroup(std::uint32_t state, int first, int count, unsigned bits) {
  // Only the group's own bits change. With first 5, count 4 and bits 0101, F5 and F7 are switched
  // on, F6 and F8 off, and the rest stay as they were.
  for (int i = 0; i < count; ++i) {
    const std::uint32_t bit = 1u << (first + i);
    state = ((bits >> i) & 1u) != 0 ? state | bit : state & ~bit;
  }
  return state;
}

}  // namespace

// SSSS 0010 with C clear makes 4 and gives code 2, the first step; 1111 with C set makes 31 and
// gives code 29, step 28.
int SpeedCodeOf28(int ssss, bool c) {
  const int value = (ssss << 1) | (c ? 1 : 0);
  if (value <= 1) return 0;  // stop
  if (value <= 3) return 1;  // emergency stop
  return value - 2;          // step value - 3, code step + 1
}

bool LineLocos::Take(const PacketMeaning& p) {
  const bool loco = p.kind == PacketKind::SpeedDirection || p.kind == PacketKind::Speed128 ||
                    p.kind == PacketKind::FunctionGroupOne || p.kind == PacketKind::FunctionGroupTwo ||
                    p.kind == PacketKind::FunctionGroupByte;
  if (!loco) return false;
  // The first packet for an address creates its entry, with no speed and all functions off, so a
  // first function packet that switches nothing on reports no change. Short and long addresses of
  // the same number are kept apart.
  Seen& s = seen_[std::make_pair(p.address, p.longAddress)];
  const Seen before = s;
  switch (p.kind) {
    case PacketKind::SpeedDirection:
      s.speed = SpeedPacket{false, p.forward, p.speedBits, p.headlight};
      break;
    case PacketKind::Speed128:
      s.speed = SpeedPacket{true, p.forward, p.speedBits, false};
      break;
    // F0 travels in this group as the headlight bit, apart from F1 to F4.
    case PacketKind::FunctionGroupOne:
      s.functions = WithGroup(s.functions, 1, 4, p.functions);
      s.functions = WithGroup(s.functions, 0, 1, p.headlight ? 1u : 0u);
      break;
    default:  // group two, F13-F20, F21-F28
      s.functions =
          WithGroup(s.functions, p.firstFunction, p.kind == PacketKind::FunctionGroupByte ? 8 : 4, p.functions);
      break;
  }
  return !(s == before);
}

std::optional<extended::LocoFile> LineLocos::OnLine(const extended::LocoFile& file) const {
  const auto found = seen_.find({file.number, file.form == packets::AddressForm::Long});
  if (found == seen_.end()) return std::nullopt;
  const Seen& s = found->second;
  const bool advanced = file.steps == packets::SpeedSteps::OneTwentyEight;
  // Function packets alone leave `speed` empty, and then nothing is shown.
  if (!s.speed || s.speed->advanced != advanced) return std::nullopt;
  // Starting from a copy keeps the file's other settings; only functions, direction and speed code
  // come from the line.
  extended::LocoFile line = file;
  line.functions = s.functions;
  line.forward = s.speed->forward;
  line.speedCode = file.steps == packets::SpeedSteps::TwentyEight ? SpeedCodeOf28(s.speed->bits, s.speed->fifthBit)
                                                                   : s.speed->bits;
  return line;
}

}  // namespace dcc::web
