// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/packet_meaning.h"

namespace dcc {

namespace {

// clang-format off
constexpr int          kMaxShortAddress     = 127;
// Bits 7, 6 and 3..1 are compared, so 0x40, 0x41 and 0x71 all match kBroadcastStop, while 0x42
// (speed bits 2) does not.
constexpr std::uint8_t kBroadcastStopMask   = 0xCE;  // 01DC000S: D, C and S left out
constexpr std::uint8_t kBroadcastStop       = 0x40;
constexpr std::uint8_t kLongFirstLowest     = 0xC0;  // 11AAAAAA AAAAAAAA: 0xC0 .. 0xE7
// The first byte carries the upper six address bits: 0xE7 gives 39, so the highest long address is
// 39 x 256 + 255 = 10239.
constexpr std::uint8_t kLongFirstHighest    = 0xE7;
constexpr std::uint8_t kAccessoryLowest     = 0x80;  // 10AAAAAA
constexpr std::uint8_t kAccessoryHighest    = 0xBF;
constexpr std::uint8_t kAdvanced128         = 0x3F;  // 00111111 DSSSSSSS
constexpr std::uint8_t kFunctionsF13ToF20   = 0xDE;  // 11011110 + one byte
constexpr std::uint8_t kFunctionsF21ToF28   = 0xDF;  // 11011111 + one byte
constexpr std::uint8_t kCvWriteByteMask     = 0xFC;  // 1110 11VV
constexpr std::uint8_t kCvWriteByte         = 0xEC;
constexpr int          kBroadcastDecoder    = 511;   // basic accessories
constexpr int          kBroadcastExtended   = 2047;  // extended accessories
constexpr int          kUserAddressOffset   = 3;     // user address = output address - 3
// clang-format on

std::uint8_t At(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

const char* OnOff(bool on) { return on ? "on" : "off"; }

// The one-byte locomotive instructions: speed in the 01DFSSSS form and groups one and two.
bool DescribeOneByte(std::uint8_t instruction, PacketMeaning& m) {
  // The leading bits alone choose the layout and the three tests cannot overlap, so their order
  // does not matter. Bytes 0x00..0x3F and 0xC0..0xFF match none of them and leave m untouched.
  if ((instruction & 0xC0) == 0x40) {  // 01DFSSSS
    m.kind = PacketKind::SpeedDirection;
    m.forward = (instruction & 0x20) != 0;
    m.headlight = (instruction & 0x10) != 0;
    m.speedBits = instruction & 0x0F;
  } else if ((instruction & 0xE0) == 0x80) {  // 100 FL F4 F3 F2 F1
    m.kind = PacketKind::FunctionGroupOne;
    m.headlight = (instruction & 0x10) != 0;
    m.firstFunction = 1;
    m.functions = instruction & 0x0F;
  } else if ((instruction & 0xE0) == 0xA0) {  // 1011 F8..F5, 1010 F12..F9
    m.kind = PacketKind::FunctionGroupTwo;
    // Bit 4 tells which half of the group the low four bits describe: 0xB5 gives firstFunction 5
    // and bits 0101, so F5 and F7 are on.
    m.firstFunction = (instruction & 0x10) != 0 ? 5 : 9;
    m.functions = instruction & 0x0F;
  } else {
    return false;
  }
  return true;
}

// `in` holds the instruction bytes alone (no address, no error byte).
bool DescribeLocoInstruction(std::string_view in, PacketMeaning& m) {
  // Each test asks for an exact length as well as the leading bits, so an instruction with further
  // bytes behind it returns false instead of being half read.
  if (in.size() == 1) return DescribeOneByte(At(in, 0), m);
  if (in.size() == 2 && At(in, 0) == kAdvanced128) {
    m.kind = PacketKind::Speed128;
    m.forward = (At(in, 1) & 0x80) != 0;
    m.speedBits = At(in, 1) & 0x7F;
    return true;
  }
  if (in.size() == 2 && (At(in, 0) == kFunctionsF13ToF20 || At(in, 0) == kFunctionsF21ToF28)) {
    m.kind = PacketKind::FunctionGroupByte;
    m.firstFunction = At(in, 0) == kFunctionsF13ToF20 ? 13 : 21;
    // The whole second byte is the state, lowest function in bit 0: 0xDE 0x81 means F13 and F20
    // on.
    m.functions = At(in, 1);
    return true;
  }
  if (in.size() == 3 && (At(in, 0) & kCvWriteByteMask) == kCvWriteByte) {
    m.kind = PacketKind::CvWrite;
    // 0xEC 0x02 gives 2 + 1 = CV 3, and 0xEF 0xFF gives 1023 + 1 = CV 1024.
    m.cv = (((At(in, 0) & 0x03) << 8) | At(in, 1)) + 1;  // the ten V bits are CV - 1
    m.cvValue = At(in, 2);
    return true;
  }
  return false;
}

// 10AAAAAA 1AAACDDD or 10AAAAAA 0AAA0AA1 000XXXXX: the decoder address's upper three
// bits are inverted in bits 6..4 of the second byte.
bool DescribeAccessory(std::string_view bytes, PacketMeaning& m) {
  // Two bytes are read without a length check, which relies on DescribePacket turning away
  // anything under three. The whole packet comes in here, so the lengths compared below count the
  // error byte, unlike those in DescribeLocoInstruction.
  const std::uint8_t first = At(bytes, 0);
  const std::uint8_t second = At(bytes, 1);
  // The complement is taken as an int, and & 0x07 drops the extra high bits it sets. For 0x81
  // 0xE9, bits 6..4 are 110, inverted 001, so the decoder is 64 + 1 = 65.
  const int decoder = (((~second >> 4) & 0x07) << 6) | (first & 0x3F);
  if ((second & 0x80) != 0 && bytes.size() == 3) {  // 1AAACDDD
    m.kind = PacketKind::BasicAccessory;
    m.accessoryAddress = decoder;
    m.on = (second & 0x08) != 0;
    m.pair = (second >> 1) & 0x03;
    m.output = second & 0x01;
    // Where the test fails userAddress keeps its 0, which AccessoryText reads as "none". Decoder
    // 65, pair 0 gives 65 x 4 + 0 - 3 = 257.
    if (decoder != 0 && decoder != kBroadcastDecoder) m.userAddress = decoder * 4 + m.pair - kUserAddressOffset;
    return true;
  }
  // 0x89 picks out the fixed bits of the second byte: 7 and 3 must be clear and 0 set. The third
  // byte must have its top three bits clear, which keeps the aspect within 0..31.
  if ((second & 0x89) == 0x01 && bytes.size() == 4 && (At(bytes, 2) & 0xE0) == 0) {  // 0AAA0AA1 000XXXXX
    m.kind = PacketKind::ExtendedAccessory;
    // Bits 2..1 extend the decoder address at its low end: 0x81 0x71 0x05 is decoder 1, address 4,
    // user address 1, aspect 5.
    m.accessoryAddress = (decoder << 2) | ((second >> 1) & 0x03);
    m.aspect = At(bytes, 2);
    // Addresses 0..3 lie under decoder 0, and subtracting the offset from them would give zero or
    // a negative number.
    if (m.accessoryAddress > kUserAddressOffset && m.accessoryAddress != kBroadcastExtended) {
      m.userAddress = m.accessoryAddress - kUserAddressOffset;
    }
    return true;
  }
  return false;
}

// Values 0 and 1 are taken by the two stops, so the step is one less than the bits: 15 is step 14.
std::string Speed14Text(const PacketMeaning& m) {
  if (m.speedBits == 0) return "stop";
  if (m.speedBits == 1) return "emergency stop";
  return "step " + std::to_string(m.speedBits - 1);
}

// 28 steps: SSSS then C make a five-bit value; 0 and 1 stop, 2 and 3 emergency stop,
// 4..31 the steps 1..28.
std::string Speed28Text(const PacketMeaning& m) {
  // C is the lowest bit of the value, so it adds a half-way step: speed bits 2 give 4 (step 1)
  // with C clear and 5 (step 2) with C set. DescribeOneByte keeps that same bit 4 in headlight.
  const int value = (m.speedBits << 1) | (m.headlight ? 1 : 0);
  if (value <= 1) return "stop";
  if (value <= 3) return "emergency stop";
  return "step " + std::to_string(value - 3);
}

std::string Speed128Text(int bits) {
  if (bits == 0) return "stop";
  if (bits == 1) return "emergency stop";
  return "step " + std::to_string(bits - 1);
}

std::string AccessoryText(const PacketMeaning& m) {
  const std::string where = "decoder " + std::to_string(m.accessoryAddress) + ", pair " + std::to_string(m.pair);
  std::string text;
  // The broadcast is tested first because it has no user address either, and would otherwise be
  // printed as an ordinary decoder 511.
  if (m.accessoryAddress == kBroadcastDecoder) {
    text = "accessory broadcast, pair " + std::to_string(m.pair);
  } else if (m.userAddress == 0) {
    text = "accessory " + where;
  } else {
    text = "accessory " + std::to_string(m.userAddress) + " (" + where + ")";
  }
  return text + ": output " + std::to_string(m.output) + " " + OnOff(m.on);
}

std::string SignalText(const PacketMeaning& m) {
  std::string text;
  if (m.accessoryAddress == kBroadcastExtended) {
    text = "signal broadcast";
  } else if (m.userAddress == 0) {
    text = "signal address " + std::to_string(m.accessoryAddress);
  } else {
    text = "signal " + std::to_string(m.userAddress) + " (address " + std::to_string(m.accessoryAddress) + ")";
  }
  return text + ": aspect " + std::to_string(m.aspect);
}

}  // namespace

// The first byte selects the address form, and a helper then reads the rest. Its ranges are
// disjoint, and a first byte outside them leaves the kind at Other.
PacketMeaning DescribePacket(std::string_view bytes) {
  PacketMeaning m;
  // An address, one instruction byte and the error byte are the least that can be read. This also
  // keeps the fixed indexes below in range and size() - 1 from wrapping.
  if (bytes.size() < 3) return m;
  const std::uint8_t first = At(bytes, 0);
  if (bytes.size() == 3) {
    // Idle and reset are matched on all three bytes, error byte included, so 0xFF 0x00 with
    // another last byte ends up as Other.
    if (first == 0xFF && At(bytes, 1) == 0x00 && At(bytes, 2) == 0xFF) {
      m.kind = PacketKind::Idle;
      return m;
    }
    if (first == 0x00 && At(bytes, 1) == 0x00 && At(bytes, 2) == 0x00) {
      m.kind = PacketKind::Reset;
      return m;
    }
  }
  const std::string_view data = bytes.substr(0, bytes.size() - 1);  // without the error byte
  // Address 0 is taken up here alone; other instructions sent to it match no range below and stay
  // Other.
  if (data.size() == 2 && first == 0x00 && (At(data, 1) & kBroadcastStopMask) == kBroadcastStop) {
    m.kind = PacketKind::BroadcastStop;
    m.speedBits = At(data, 1) & 0x01;
    return m;
  }
  bool known = false;
  if (first >= 1 && first <= kMaxShortAddress) {
    m.address = first;
    known = DescribeLocoInstruction(data.substr(1), m);
  } else if (first >= kLongFirstLowest && first <= kLongFirstHighest && data.size() >= 3) {
    // 0xC4 0xD2 gives 4 x 256 + 210 = 1234.
    m.address = ((first & 0x3F) << 8) | At(data, 1);
    m.longAddress = true;
    known = DescribeLocoInstruction(data.substr(2), m);
  } else if (first >= kAccessoryLowest && first <= kAccessoryHighest) {
    known = DescribeAccessory(bytes, m);
  }
  // The address is stored before the instruction is understood, so it is wiped here: a result of
  // kind Other carries default fields only.
  if (!known) m = PacketMeaning{};
  return m;
}

std::string MeaningText(const PacketMeaning& m) {
  const std::string loco = "loco " + std::to_string(m.address) + (m.longAddress ? " (long)" : "");
  std::string text;
  switch (m.kind) {
    case PacketKind::Idle:
      return "idle";
    case PacketKind::Reset:
      return "reset";
    case PacketKind::BroadcastStop:
      return m.speedBits == 1 ? "broadcast: emergency stop" : "broadcast: stop";
    case PacketKind::Other:
      return "other";
    case PacketKind::SpeedDirection:
      text = loco + " speed: " + (m.forward ? "forward" : "reverse") + ", ";
      // With speed bits 2 and bit 4 set this reads "step 2 (28 steps) or step 1, light on (14
      // steps)", as bit 4 is part of the speed in one reading and the light in the other.
      if (m.longAddress) {
        return text + Speed28Text(m) + " (28 steps) or " + Speed14Text(m) + ", light " + OnOff(m.headlight) +
               " (14 steps)";
      }
      return text + Speed14Text(m) + ", light " + OnOff(m.headlight);
    case PacketKind::Speed128:
      return loco + " speed 128: " + (m.forward ? "forward" : "reverse") + ", " + Speed128Text(m.speedBits);
    case PacketKind::CvWrite:
      return loco + " write CV " + std::to_string(m.cv) + " = " + std::to_string(m.cvValue);
    case PacketKind::BasicAccessory:
      return AccessoryText(m);
    case PacketKind::ExtendedAccessory:
      return SignalText(m);
    case PacketKind::FunctionGroupOne:
      text = loco + " group one: FL " + OnOff(m.headlight);
      break;
    case PacketKind::FunctionGroupTwo:
      text = loco + " group two:";
      break;
    case PacketKind::FunctionGroupByte:
      text = loco + " F" + std::to_string(m.firstFunction) + "-F" + std::to_string(m.firstFunction + 7) + ":";
      break;
  }
  // Only the three function group kinds get this far; every other kind has returned from the
  // switch.
  const int count = m.kind == PacketKind::FunctionGroupByte ? 8 : 4;
  for (int i = 0; i < count; ++i) {
    // Group one already has its FL entry, so F1 follows a comma; the other two headings end in a
    // colon and need just a space.
    text += (i == 0 && m.kind != PacketKind::FunctionGroupOne) ? " F" : ", F";
    text += std::to_string(m.firstFunction + i) + " " + OnOff(((m.functions >> i) & 1) != 0);
  }
  return text;
}

}  // namespace dcc
