#include "monitor/packet_meaning.h"

namespace dcc {

namespace {

constexpr int kMaxShortAddress = 127;

std::uint8_t At(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

PacketMeaning DescribePacket(std::string_view bytes) {
  PacketMeaning m;
  if (bytes.size() != 3) return m;
  const std::uint8_t address = At(bytes, 0);
  const std::uint8_t instruction = At(bytes, 1);
  const std::uint8_t error = At(bytes, 2);
  if (address == 0xFF && instruction == 0x00 && error == 0xFF) {
    m.kind = PacketKind::Idle;
    return m;
  }
  if (address == 0x00 && instruction == 0x00 && error == 0x00) {
    m.kind = PacketKind::Reset;
    return m;
  }
  if (address < 1 || address > kMaxShortAddress) return m;
  m.address = address;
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
    m.firstFunction = (instruction & 0x10) != 0 ? 5 : 9;
    m.functions = instruction & 0x0F;
  } else {
    m.address = 0;
  }
  return m;
}

std::string MeaningText(const PacketMeaning& m) {
  const std::string loco = "loco " + std::to_string(m.address);
  std::string text;
  switch (m.kind) {
    case PacketKind::Idle:
      return "idle";
    case PacketKind::Reset:
      return "reset";
    case PacketKind::Other:
      return "other";
    case PacketKind::SpeedDirection:
      text = loco + " speed: " + (m.forward ? "forward" : "reverse") + ", ";
      if (m.speedBits == 0) {
        text += "stop";
      } else if (m.speedBits == 1) {
        text += "emergency stop";
      } else {
        text += "step " + std::to_string(m.speedBits - 1);
      }
      return text + ", light " + OnOff(m.headlight);
    case PacketKind::FunctionGroupOne:
      text = loco + " group one: FL " + OnOff(m.headlight);
      break;
    case PacketKind::FunctionGroupTwo:
      text = loco + " group two:";
      break;
  }
  for (int i = 0; i < 4; ++i) {
    text += (i == 0 && m.kind == PacketKind::FunctionGroupTwo) ? " F" : ", F";
    text += std::to_string(m.firstFunction + i) + " " + OnOff(((m.functions >> i) & 1) != 0);
  }
  return text;
}

}  // namespace dcc
