// SPDX-License-Identifier: GPL-3.0-or-later
// A client's line as a typed request, or the reason it is refused.
//
// Principles of operation
//   Served (anything else, and any of these with bad parts, is Refused with a reason for
//   an HM message; a refused line asks for nothing):
//     N<name>              the device's name             HU<id>     its unique id
//     *+  *-  *            heartbeat monitoring on, off; a heartbeat
//     Q                    the client quits
//     PPA1  PPA0           track power on, off
//     PTA<T|C|2><turnout>  throw, close, toggle a turnout; the turnout's system name is
//                          up to four letters and its number 1..2040 ("DT12", "LT12", "12")
//     M<t><op><key><;><rest>   a multi-throttle command: <t> one letter or digit,
//                          <key> S<n> (short, 1..127), L<n> (long, 1..10239) or "*"
//                          (every locomotive of that throttle; not with + or S)
//       +  add:     <rest> the key again, or E<roster name>
//       S  steal:   taken as an add (this station has no slots to steal from)
//       -  remove:  <rest> r (release), d (dispatch; the same here) or nothing
//       A  action:  V<0..126> speed, R0 / R1 reverse / forward, F1<n> / F0<n> function n
//                   pressed / released, f1<n> / f0<n> forced on / off (n 0..68: what a
//                   locomotive has is the session's to check), X emergency stop, I idle
//                   (speed 0), qV / qR the speed / direction asked for, s<mode> the
//                   speed-step mode (any number; speed_steps.h says which are served)
//   Numbers are decimal digits only, without sign; leading zeros are allowed. Routes
//   (PRA) are answered as not served.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "throttle/loco_command.h"

namespace dcc::withrottle {

inline constexpr std::string_view kPartSeparator = "<;>";  // between the parts of an M command

inline constexpr int kHighestShortAddress = 127;
inline constexpr int kHighestLongAddress = 10239;
inline constexpr int kHighestTurnout = 2040;
inline constexpr int kHighestFunctionNumber = 68;  // as the DCC-EX protocol's; F29 and above exist nowhere here

struct LocoKey {
  bool long_address = false;  // "L" rather than "S"
  int number = 0;

  friend bool operator==(const LocoKey&, const LocoKey&) = default;
  friend auto operator<=>(const LocoKey&, const LocoKey&) = default;
};

// "S3", "L1234".
std::string KeyText(const LocoKey& key);

struct DeviceName { std::string name; friend bool operator==(const DeviceName&, const DeviceName&) = default; };
struct DeviceId { std::string id; friend bool operator==(const DeviceId&, const DeviceId&) = default; };
struct HeartbeatOn { friend bool operator==(const HeartbeatOn&, const HeartbeatOn&) = default; };
struct HeartbeatOff { friend bool operator==(const HeartbeatOff&, const HeartbeatOff&) = default; };
struct Heartbeat { friend bool operator==(const Heartbeat&, const Heartbeat&) = default; };
struct Quit { friend bool operator==(const Quit&, const Quit&) = default; };
struct PowerRequest {
  bool on = false;
  friend bool operator==(const PowerRequest&, const PowerRequest&) = default;
};
struct TurnoutRequest {
  enum class Op { Throw, Close, Toggle };
  Op op = Op::Toggle;
  int number = 0;
  friend bool operator==(const TurnoutRequest&, const TurnoutRequest&) = default;
};

struct Acquire {
  char throttle = 'T';
  LocoKey key;
  std::optional<std::string> roster_name;  // "E<name>"
  friend bool operator==(const Acquire&, const Acquire&) = default;
};
struct Release {
  char throttle = 'T';
  std::optional<LocoKey> key;  // nothing: "*", every locomotive of the throttle
  friend bool operator==(const Release&, const Release&) = default;
};

struct SetSpeed { int speed = 0; friend bool operator==(const SetSpeed&, const SetSpeed&) = default; };
struct SetDirection {
  throttle::Direction direction = throttle::Direction::Forward;
  friend bool operator==(const SetDirection&, const SetDirection&) = default;
};
struct PressFunction {  // F1<n> pressed, F0<n> released
  int function = 0;
  bool pressed = false;
  friend bool operator==(const PressFunction&, const PressFunction&) = default;
};
struct ForceFunction {  // f1<n>, f0<n>
  int function = 0;
  bool on = false;
  friend bool operator==(const ForceFunction&, const ForceFunction&) = default;
};
struct EmergencyStop { friend bool operator==(const EmergencyStop&, const EmergencyStop&) = default; };
struct Idle { friend bool operator==(const Idle&, const Idle&) = default; };
struct QuerySpeed { friend bool operator==(const QuerySpeed&, const QuerySpeed&) = default; };
struct QueryDirection { friend bool operator==(const QueryDirection&, const QueryDirection&) = default; };
struct SetStepMode { int mode = 0; friend bool operator==(const SetStepMode&, const SetStepMode&) = default; };

using LocoAction = std::variant<SetSpeed, SetDirection, PressFunction, ForceFunction, EmergencyStop,
                                Idle, QuerySpeed, QueryDirection, SetStepMode>;

struct Act {
  char throttle = 'T';
  std::optional<LocoKey> key;  // nothing: "*"
  LocoAction action;
  friend bool operator==(const Act&, const Act&) = default;
};

struct Refused {
  std::string reason;  // for "HM<reason>"
  friend bool operator==(const Refused&, const Refused&) = default;
};

using Request = std::variant<Refused, DeviceName, DeviceId, HeartbeatOn, HeartbeatOff, Heartbeat,
                             Quit, PowerRequest, TurnoutRequest, Acquire, Release, Act>;

// `line` without its line end, not empty.
Request ParseLine(std::string_view line);

}  // namespace dcc::withrottle
