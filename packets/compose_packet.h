// SPDX-License-Identifier: GPL-3.0-or-later
// Extended DCC packets composed from typed requests (NMRA S-9.2 and S-9.2.1): the data
// bytes of one packet, address first, without the error byte (the encoders append it).
//
//   address    short 1..127: one byte 0AAAAAAA
//              long 1..10239: two bytes 11AAAAAA AAAAAAAA (first byte 0xC0..0xE7);
//              long 3 and short 3 are different decoders
//   speed      14 steps  01DFSSSS           F = headlight, SSSS = speed code 0..15
//              28 steps  01DCSSSS           step s = five-bit value s + 3, C its lowest bit
//              128 steps 00111111 DSSSSSSS  SSSSSSS = speed code 0..127
//   functions  100 F0 F4 F3 F2 F1 | 1011 F8..F5 | 1010 F12..F9
//              11011110 F20..F13  | 11011111 F28..F21
//   CV write   1110 11VV VVVVVVVV DDDDDDDD  (V = CV - 1) behind the address
//   basic accessory     10AAAAAA 1AAACDDD
//   extended accessory  10AAAAAA 0AAA0AA1 000XXXXX
//
// Speed codes are those of the speed files: 0 stop, 1 emergency stop, 2 .. steps + 1 the
// steps 1 .. steps (for 14 steps the value of SSSS, for 128 that of SSSSSSS).
//
// Accessory user addresses (what a layout's turnout or signal number is): user address
// u is the 11-bit output address u + 3, so user 1 is decoder 1, pair 0. A basic accessory
// u (1..2040) is decoder (u - 1) / 4 + 1, pair (u - 1) mod 4; an extended accessory u
// (1..2043) is the 11-bit address u + 3. Higher user addresses would reach the broadcast
// addresses (decoder 511, extended 2047) and are refused.
//
// A configuration write takes effect only after two identical packets with none other to
// that decoder in between: repeating it is the sender's part, not the composer's.
//
// Failures are results, never exceptions (allocation failure aside): a request out of
// range is refused with a message that names the value. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "common/byte_string.h"

namespace dcc::packets {

// clang-format off
inline constexpr int kMaxShortAddress      = 127;
inline constexpr int kMaxLongAddress       = 10239;  // 0xE7 0xFF
inline constexpr int kMaxBasicAccessory    = 2040;   // 2041..2044: decoder 511, the broadcast
inline constexpr int kMaxExtendedAccessory = 2043;   // 2044: address 2047, the broadcast
inline constexpr int kMaxAspect            = 31;
inline constexpr int kMaxCv                = 1024;
inline constexpr std::uint32_t kAllFunctions = (1u << 29) - 1;  // F0..F28
// clang-format on

enum class AddressForm : std::uint8_t { Short, Long };

struct LocoAddress {
  int number = 0;
  AddressForm form = AddressForm::Short;
};

enum class SpeedSteps : std::uint8_t { Fourteen = 14, TwentyEight = 28, OneTwentyEight = 128 };

struct SpeedRequest {
  LocoAddress loco;
  SpeedSteps steps = SpeedSteps::Fourteen;
  bool forward = true;
  int code = 0;            // 0 stop, 1 emergency stop, 2 .. steps + 1
  bool headlight = false;  // 14 steps only; in 28 and 128 steps FL is F0 of group one
};

enum class FunctionGroup : std::uint8_t { F0ToF4, F5ToF8, F9ToF12, F13ToF20, F21ToF28 };

struct FunctionRequest {
  LocoAddress loco;
  FunctionGroup group = FunctionGroup::F0ToF4;
  std::uint32_t functions = 0;  // bit n = Fn on, F0..F28; the group's bits are sent
};

struct CvWriteRequest {
  LocoAddress loco;
  int cv = 1;     // 1..1024
  int value = 0;  // 0..255
};

struct BasicAccessoryRequest {
  int userAddress = 1;  // 1..2040
  int output = 0;       // 0 or 1: D0, which output of the pair
  bool on = true;       // C
};

struct ExtendedAccessoryRequest {
  int userAddress = 1;  // 1..2043
  int aspect = 0;       // 0..31
};

// The data bytes or why not.
class ComposedPacket {
 public:
  static ComposedPacket Bytes(ByteString bytes) { return ComposedPacket(std::move(bytes), true); }
  static ComposedPacket Refused(std::string message) { return ComposedPacket(std::move(message), false); }

  bool ok() const { return ok_; }
  // Only when ok(): address first, no error byte.
  const ByteString& bytes() const { return text_; }
  // Only when not ok(): for the user, naming the value.
  const std::string& error() const { return text_; }

 private:
  ComposedPacket(std::string text, bool ok) : text_(std::move(text)), ok_(ok) {}
  std::string text_;
  bool ok_;
};

// The address bytes alone (one or two), or why the address is refused.
ComposedPacket ComposeAddress(const LocoAddress& loco);

ComposedPacket ComposeSpeed(const SpeedRequest& request);
ComposedPacket ComposeFunctions(const FunctionRequest& request);
ComposedPacket ComposeCvWrite(const CvWriteRequest& request);
ComposedPacket ComposeBasicAccessory(const BasicAccessoryRequest& request);
ComposedPacket ComposeExtendedAccessory(const ExtendedAccessoryRequest& request);

// Any of them, for a queue of one-shot and refresh packets.
using PacketRequest = std::variant<SpeedRequest, FunctionRequest, CvWriteRequest, BasicAccessoryRequest,
                                   ExtendedAccessoryRequest>;
ComposedPacket Compose(const PacketRequest& request);

// The highest speed code of a step mode: 15, 29 or 127.
int MaxSpeedCode(SpeedSteps steps);

}  // namespace dcc::packets
