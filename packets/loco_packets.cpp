// SPDX-License-Identifier: GPL-3.0-or-later
// Locomotive packets: address, speed in three step modes, the five function groups and
// the configuration write on the main.
#include <array>

#include "packets/compose_packet.h"

namespace dcc::packets {
namespace {

// clang-format off
constexpr std::uint8_t kLongAddressBase = 0xC0;  // 11AAAAAA
constexpr std::uint8_t kSpeedBase       = 0x40;  // 01DFSSSS / 01DCSSSS
constexpr std::uint8_t kSpeedForward    = 0x20;
constexpr std::uint8_t kSpeedHeadlight  = 0x10;  // 14 steps: F; 28 steps: C
constexpr std::uint8_t kAdvanced128     = 0x3F;  // 00111111: 128 speed steps
constexpr std::uint8_t kForward128      = 0x80;  // D of DSSSSSSS
constexpr std::uint8_t kCvWriteByte     = 0xEC;  // 1110 11VV: write byte on the main

// Function groups: the instruction's fixed bits, the first function of its F bits and
// their count. Group one carries F0 in bit 4 and F1..F4 in bits 0..3.
struct GroupForm {
  FunctionGroup group;
  std::uint8_t instruction;  // the first instruction byte without function bits
  bool secondByte;           // the functions travel in a byte of their own
  int first;                 // lowest function of the group
  int count;
};
constexpr std::array kGroupForms = std::to_array<GroupForm>({
  {FunctionGroup::F0ToF4,   0x80, false,  0, 5},  // 100 F0 F4 F3 F2 F1
  {FunctionGroup::F5ToF8,   0xB0, false,  5, 4},  // 1011 F8 F7 F6 F5
  {FunctionGroup::F9ToF12,  0xA0, false,  9, 4},  // 1010 F12 F11 F10 F9
  {FunctionGroup::F13ToF20, 0xDE, true,  13, 8},  // 11011110, F20..F13
  {FunctionGroup::F21ToF28, 0xDF, true,  21, 8},  // 11011111, F28..F21
});
// clang-format on

std::string Text(int value) { return std::to_string(value); }

char Byte(int value) { return static_cast<char>(static_cast<std::uint8_t>(value)); }

const char* StepsName(SpeedSteps steps) {
  switch (steps) {
    case SpeedSteps::Fourteen: return "14";
    case SpeedSteps::TwentyEight: return "28";
    case SpeedSteps::OneTwentyEight: return "128";
  }
  return nullptr;
}

// 28 steps: code 0 stop and 1 emergency stop are SSSS 0000 and 0001 with C clear;
// step s (code s + 1) is the five-bit value s + 3, its lowest bit in C.
std::uint8_t Speed28Bits(int code) {
  if (code <= 1) return static_cast<std::uint8_t>(code);
  const int value = code + 2;  // = step + 3
  return static_cast<std::uint8_t>((value >> 1) | ((value & 1) << 4));
}

}  // namespace

int MaxSpeedCode(SpeedSteps steps) {
  switch (steps) {
    case SpeedSteps::Fourteen: return 15;
    case SpeedSteps::TwentyEight: return 29;
    case SpeedSteps::OneTwentyEight: return 127;
  }
  return -1;
}

ComposedPacket ComposeAddress(const LocoAddress& loco) {
  if (loco.form == AddressForm::Short) {
    if (loco.number < 1 || loco.number > kMaxShortAddress) {
      return ComposedPacket::Refused("a short address is 1 to 127, not " + Text(loco.number));
    }
    return ComposedPacket::Bytes(ByteString(1, Byte(loco.number)));
  }
  if (loco.form == AddressForm::Long) {
    if (loco.number < 1 || loco.number > kMaxLongAddress) {
      return ComposedPacket::Refused("a long address is 1 to 10239, not " + Text(loco.number));
    }
    return ComposedPacket::Bytes(ByteString{Byte(kLongAddressBase | (loco.number >> 8)), Byte(loco.number & 0xFF)});
  }
  return ComposedPacket::Refused("an address is short or long");
}

ComposedPacket ComposeSpeed(const SpeedRequest& request) {
  ComposedPacket address = ComposeAddress(request.loco);
  if (!address.ok()) return address;
  const char* steps = StepsName(request.steps);
  if (steps == nullptr) return ComposedPacket::Refused("speed steps are 14, 28 or 128");
  const int maxCode = MaxSpeedCode(request.steps);
  if (request.code < 0 || request.code > maxCode) {
    return ComposedPacket::Refused("a speed code in " + std::string(steps) + " steps is 0 to " + Text(maxCode) +
                                   ", not " + Text(request.code));
  }
  if (request.headlight && request.steps != SpeedSteps::Fourteen) {
    return ComposedPacket::Refused("the headlight travels in the speed packet in 14 steps only; in " +
                                   std::string(steps) + " steps it is F0 of function group one");
  }
  ByteString bytes = address.bytes();
  if (request.steps == SpeedSteps::OneTwentyEight) {
    bytes += Byte(kAdvanced128);
    bytes += Byte((request.forward ? kForward128 : 0) | request.code);
    return ComposedPacket::Bytes(std::move(bytes));
  }
  std::uint8_t instruction = kSpeedBase;
  if (request.forward) instruction |= kSpeedForward;
  if (request.steps == SpeedSteps::Fourteen) {
    instruction |= static_cast<std::uint8_t>(request.code);
    if (request.headlight) instruction |= kSpeedHeadlight;
  } else {
    instruction |= Speed28Bits(request.code);
  }
  bytes += Byte(instruction);
  return ComposedPacket::Bytes(std::move(bytes));
}

ComposedPacket ComposeFunctions(const FunctionRequest& request) {
  ComposedPacket address = ComposeAddress(request.loco);
  if (!address.ok()) return address;
  if ((request.functions & ~kAllFunctions) != 0) {
    return ComposedPacket::Refused("functions are F0 to F28; a state with F29 or above set is refused");
  }
  for (const GroupForm& form : kGroupForms) {
    if (form.group != request.group) continue;
    const std::uint32_t bits = (request.functions >> form.first) & ((1u << form.count) - 1);
    ByteString bytes = address.bytes();
    if (form.secondByte) {
      bytes += Byte(form.instruction);
      bytes += Byte(static_cast<int>(bits));
    } else if (form.group == FunctionGroup::F0ToF4) {
      // F0 is bit 0 of `bits` but bit 4 of the instruction; F1..F4 follow in bits 0..3.
      bytes += Byte(form.instruction | ((bits & 1) << 4) | (bits >> 1));
    } else {
      bytes += Byte(form.instruction | static_cast<int>(bits));
    }
    return ComposedPacket::Bytes(std::move(bytes));
  }
  return ComposedPacket::Refused("a function group is F0-F4, F5-F8, F9-F12, F13-F20 or F21-F28");
}

ComposedPacket ComposeCvWrite(const CvWriteRequest& request) {
  ComposedPacket address = ComposeAddress(request.loco);
  if (!address.ok()) return address;
  if (request.cv < 1 || request.cv > kMaxCv) {
    return ComposedPacket::Refused("a CV is 1 to 1024, not " + Text(request.cv));
  }
  if (request.value < 0 || request.value > 255) {
    return ComposedPacket::Refused("a CV value is 0 to 255, not " + Text(request.value));
  }
  const int v = request.cv - 1;  // ten bits: two in the instruction, eight in the next byte
  ByteString bytes = address.bytes();
  bytes += Byte(kCvWriteByte | (v >> 8));
  bytes += Byte(v & 0xFF);
  bytes += Byte(request.value);
  return ComposedPacket::Bytes(std::move(bytes));
}

ComposedPacket Compose(const PacketRequest& request) {
  struct Visitor {
    ComposedPacket operator()(const SpeedRequest& r) const { return ComposeSpeed(r); }
    ComposedPacket operator()(const FunctionRequest& r) const { return ComposeFunctions(r); }
    ComposedPacket operator()(const CvWriteRequest& r) const { return ComposeCvWrite(r); }
    ComposedPacket operator()(const BasicAccessoryRequest& r) const { return ComposeBasicAccessory(r); }
    ComposedPacket operator()(const ExtendedAccessoryRequest& r) const { return ComposeExtendedAccessory(r); }
  };
  return std::visit(Visitor{}, request);
}

}  // namespace dcc::packets
