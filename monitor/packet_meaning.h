// SPDX-License-Identifier: GPL-3.0-or-later
// What a DCC packet means, in words, read from the bit layouts of NMRA S-9.2 and S-9.2.1
// alone: the idle and reset packets, the broadcast stop to every locomotive; for a locomotive with a short (1..127) or a long
// (two bytes 11AAAAAA AAAAAAAA, 0..10239) address the speed in the 01DFSSSS form and in
// 128 steps, the function groups F0..F28 and the configuration write on the main; basic
// accessories (turnout outputs) and extended accessories (signal aspects). Everything
// else is "other". Pure functions of the packet bytes; any thread may call them.
//
// The 01DFSSSS form says nothing of the decoder's step mode (14 or 28): for a short
// address it is read in 14 steps with the headlight in bit 4, as the station sends it;
// for a long address both readings are given, 28 steps first.
//
// Accessory user addresses: the 11-bit output address (decoder address x 4 + pair) less
// 3, so that user address 1 is decoder 1, pair 0; decoder 0 and the broadcast addresses
// (decoder 511, extended 2047) have none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dcc {

enum class PacketKind : std::uint8_t {
  Idle,               // FF 00 FF
  Reset,              // 00 00 00
  BroadcastStop,      // address 0, 01DC000S: every locomotive stops (S = 1: at once)
  SpeedDirection,     // 01DFSSSS: direction, headlight (28 steps: C), speed bits
  FunctionGroupOne,   // 100 FL F4 F3 F2 F1
  FunctionGroupTwo,   // 1011 F8..F5 or 1010 F12..F9
  Speed128,           // 00111111 DSSSSSSS
  FunctionGroupByte,  // 11011110 F20..F13 or 11011111 F28..F21
  CvWrite,            // 1110 11VV VVVVVVVV DDDDDDDD: write byte on the main
  BasicAccessory,     // 10AAAAAA 1AAACDDD
  ExtendedAccessory,  // 10AAAAAA 0AAA0AA1 000XXXXX
  Other,
};

struct PacketMeaning {
  PacketKind kind = PacketKind::Other;
  int address = 0;           // the locomotive kinds: 1..127, or 0..10239 when longAddress
  bool longAddress = false;
  // SpeedDirection and Speed128
  bool forward = false;
  int speedBits = 0;         // SSSS: 0 stop, 1 emergency stop, 2..15 steps 1..14;
                             // SSSSSSS: 0 stop, 1 emergency stop, 2..127 steps 1..126;
                             // BroadcastStop: S (0 stop, 1 emergency stop)
  bool headlight = false;    // SpeedDirection and FunctionGroupOne
  // Function groups: the state of functions firstFunction .. firstFunction + 3 (+ 7 for
  // FunctionGroupByte), bit 0 first.
  int firstFunction = 0;     // 1, 5, 9, 13 or 21
  std::uint8_t functions = 0;
  // CvWrite
  int cv = 0;                // 1..1024
  int cvValue = 0;
  // Accessories
  int accessoryAddress = 0;  // basic: the 9-bit decoder address; extended: the 11-bit address
  int userAddress = 0;       // 0 where there is none (see above)
  int pair = 0;              // basic: DD
  int output = 0;            // basic: D0
  bool on = false;           // basic: C
  int aspect = 0;            // extended: 0..31
};

// `bytes` is the whole packet, error byte included. The meaning is read from the bytes
// alone; whether the error byte checks is the caller's to say.
PacketMeaning DescribePacket(std::string_view bytes);

// For example "idle", "broadcast: emergency stop", "loco 3 speed: forward, step 14, light on",
// "loco 7 group one: FL on, F1 off, F2 on, F3 off, F4 off",
// "loco 1234 (long) speed 128: forward, step 63", "accessory 1 (decoder 1, pair 0): output 1 on".
std::string MeaningText(const PacketMeaning& meaning);

}  // namespace dcc
