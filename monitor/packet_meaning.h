// What a DCC packet means, in words: the idle and reset packets, and for a locomotive with
// a 7-bit address the instructions the station sends (speed and direction in the 14-step
// form with the headlight in bit 4, function group one, function group two). Everything
// else is "other". Pure functions of the packet bytes; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dcc {

enum class PacketKind : std::uint8_t {
  Idle,              // FF 00 FF
  Reset,             // 00 00 00
  SpeedDirection,    // 01DFSSSS: direction, headlight, speed bits
  FunctionGroupOne,  // 100 FL F4 F3 F2 F1
  FunctionGroupTwo,  // 1011 F8..F5 or 1010 F12..F9
  Other,
};

struct PacketMeaning {
  PacketKind kind = PacketKind::Other;
  int address = 0;           // 1..127 for the locomotive kinds
  // SpeedDirection
  bool forward = false;
  int speedBits = 0;         // 0 stop, 1 emergency stop, 2..15 steps 1..14
  bool headlight = false;    // SpeedDirection and FunctionGroupOne
  // Function groups: the state of functions firstFunction .. firstFunction + 3, bit 0 first.
  int firstFunction = 0;     // 1, 5 or 9
  std::uint8_t functions = 0;
};

// `bytes` is the whole packet, error byte included. The meaning is read from the bytes
// alone; whether the error byte checks is the caller's to say.
PacketMeaning DescribePacket(std::string_view bytes);

// For example "idle", "loco 3 speed: forward, step 14, light on",
// "loco 7 group one: FL on, F1 off, F2 on, F3 off, F4 off".
std::string MeaningText(const PacketMeaning& meaning);

}  // namespace dcc
