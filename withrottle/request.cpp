// SPDX-License-Identifier: GPL-3.0-or-later
#include "withrottle/request.h"

#include <algorithm>
#include <charconv>

#include "withrottle/speed_steps.h"

namespace dcc::withrottle {
namespace {

// Turns one client line into a typed Request, or into a Refused holding the text to answer with.
// ParseLine chooses by the first character and passes M lines to ThrottleCommandOf and PTA lines
// to TurnoutOf; ThrottleCommandOf splits off throttle, op and key and leaves the action to
// ActionOf. Numbers all go through NumberOf, so signs, blanks and trailing characters are refused
// alike. Nothing is kept between calls, and whether a locomotive or roster name exists is not
// checked here.
constexpr std::size_t kMostDigits = 5;  // 10239; more digits are refused before converting

// The reasons, each the whole text of an HM message.
// clang-format off
constexpr std::string_view kUnknownCommand  = "Unknown command";
constexpr std::string_view kBadName         = "Device name: N and a name";
constexpr std::string_view kBadId           = "Device id: HU and an id";
constexpr std::string_view kBadHeartbeat    = "Heartbeat: *, *+ or *-";
constexpr std::string_view kBadPower        = "Track power: PPA1 or PPA0";
constexpr std::string_view kBadTurnout      = "Turnouts: PTA, then T, C or 2, then a turnout 1 to 2040";
constexpr std::string_view kNoRoutes        = "Routes are not served";
constexpr std::string_view kBadThrottle     = "Throttle commands: M, a throttle letter or digit, +, - or A, a locomotive, <;> and an action";
constexpr std::string_view kBadKey          = "Locomotives: S1 to S127 (short address) or L1 to L10239 (long address)";
constexpr std::string_view kBadAcquire      = "Add a locomotive: its address again after <;>, or E and a roster name";
constexpr std::string_view kAllNotAdded     = "Add a locomotive: one address, not *";
constexpr std::string_view kBadRelease      = "Remove a locomotive: r or d after <;>";
constexpr std::string_view kBadSpeed        = "Speed: V0 to V126";
constexpr std::string_view kBadDirection    = "Direction: R0 (reverse) or R1 (forward)";
constexpr std::string_view kBadFunction     = "Functions: F1 or F0 (pressed, released), f1 or f0 (on, off), then 0 to 68";
constexpr std::string_view kBadStepMode     = "Speed-step mode: s and a number";
constexpr std::string_view kUnknownAction   = "Unknown throttle action";
// clang-format on

Refused Refuse(std::string_view reason) { return Refused{std::string(reason)}; }

// Direct ASCII comparisons: bytes above 127 match neither test, whether char is signed or not, and
// the locale plays no part.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Decimal digits only, at most kMostDigits of them (after leading zeros).
std::optional<int> NumberOf(std::string_view text) {
  // The empty test is needed because all_of is true for an empty range.
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
  // For all zeros the search finds nothing, and the minimum keeps the last digit: "000" becomes
  // "0", "007" becomes "7".
  const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
  text.remove_prefix(first);
  if (text.size() > kMostDigits) return std::nullopt;
  int number = 0;
  // The result needs no check: the text is one to five digits, at most 99999, which fits an int.
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

// Both bounds are inclusive.
std::optional<int> NumberIn(std::string_view text, int lowest, int highest) {
  const std::optional<int> number = NumberOf(text);
  if (!number || *number < lowest || *number > highest) return std::nullopt;
  return number;
}

// The letter selects the range: S128 is refused while L128 is a key. Leading zeros vanish, so S003
// and S3 give equal keys.
std::optional<LocoKey> KeyOf(std::string_view text) {
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 'L')) return std::nullopt;
  const bool long_address = text[0] == 'L';
  const std::optional<int> number =
      NumberIn(text.substr(1), 1, long_address ? kHighestLongAddress : kHighestShortAddress);
  if (!number) return std::nullopt;
  return LocoKey{long_address, *number};
}

Request TurnoutOf(std::string_view rest) {
  if (rest.empty()) return Refuse(kBadTurnout);
  TurnoutRequest request;
  switch (rest[0]) {
    case 'T': request.op = TurnoutRequest::Op::Throw; break;
    case 'C': request.op = TurnoutRequest::Op::Close; break;
    case '2': request.op = TurnoutRequest::Op::Toggle; break;
    default: return Refuse(kBadTurnout);
  }
  std::string_view name = rest.substr(1);
  // Up to four letters of any kind may precede the number and are skipped without comparing them
  // to a prefix: "TDT12" and "T12" both throw turnout 12, and "212" toggles it.
  const std::size_t letters = std::find_if_not(name.begin(), name.end(), IsLetter) - name.begin();
  if (letters > 4) return Refuse(kBadTurnout);
  const std::optional<int> number = NumberIn(name.substr(letters), 1, kHighestTurnout);
  if (!number) return Refuse(kBadTurnout);
  request.number = *number;
  return request;
}

// F1<n>, F0<n>, f1<n>, f0<n>: the state digit and the function number.
std::optional<std::pair<bool, int>> FunctionOf(std::string_view text) {
  // The first digit is always the state, so "112" is function 12 on, and a lone "1" is refused for
  // lacking a number.
  if (text.size() < 2 || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  const std::optional<int> n = NumberIn(text.substr(1), 0, kHighestFunctionNumber);
  if (!n) return std::nullopt;
  return std::pair{text[0] == '1', *n};
}

// A case that breaks out of the switch ends in the unknown-action refusal; those with a reason of
// their own return it directly.
std::variant<Refused, LocoAction> ActionOf(std::string_view text) {
  if (text.empty()) return Refuse(kUnknownAction);
  const std::string_view rest = text.substr(1);
  switch (text[0]) {
    case 'V': {
      // Only digits pass, so "V-1" is refused; a client asks for the emergency stop with X.
      const std::optional<int> speed = NumberIn(rest, 0, kHighestSpeed);
      if (!speed) return Refuse(kBadSpeed);
      return SetSpeed{*speed};
    }
    case 'R':
      if (rest == "0") return SetDirection{throttle::Direction::Reverse};
      if (rest == "1") return SetDirection{throttle::Direction::Forward};
      return Refuse(kBadDirection);
    case 'F':
    case 'f': {
      const auto function = FunctionOf(rest);
      if (!function) return Refuse(kBadFunction);
      // F reports a key pressed or released, f states on or off outright; the two stay separate
      // types so that the session can treat them differently.
      if (text[0] == 'F') return PressFunction{function->second, function->first};
      return ForceFunction{function->second, function->first};
    }
    case 'X':
      if (rest.empty()) return EmergencyStop{};
      break;
    case 'I':
      if (rest.empty()) return Idle{};
      break;
    case 'q':
      if (rest == "V") return QuerySpeed{};
      if (rest == "R") return QueryDirection{};
      break;
    case 's': {
      // The mode is not checked against the known ones here; a number up to 99999 passes.
      const std::optional<int> mode = NumberOf(rest);
      if (!mode) return Refuse(kBadStepMode);
      return SetStepMode{*mode};
    }
    default:
      break;
  }
  return Refuse(kUnknownAction);
}

Request ThrottleCommandOf(std::string_view line) {
  // M, the throttle, the op, then the key up to <;>.
  const std::size_t separator = line.find(kPartSeparator);
  // A separator before position 3 would leave no room for throttle and op, and the key's length
  // below would wrap around. The first separator splits the line; later ones stay in the action,
  // for instance within a roster name.
  if (line.size() < 3 || separator == std::string_view::npos || separator < 3) {
    return Refuse(kBadThrottle);
  }
  const char throttle = line[1];
  const char op = line[2];
  if (!IsLetter(throttle) && !IsDigit(throttle)) return Refuse(kBadThrottle);
  const std::string_view key_text = line.substr(3, separator - 3);
  const std::string_view rest = line.substr(separator + kPartSeparator.size());
  // For "*" the key stays empty, and Release and Act carry it on that way.
  const bool all = key_text == "*";
  std::optional<LocoKey> key;
  if (!all) {
    key = KeyOf(key_text);
    if (!key) return Refuse(kBadKey);
  }
  switch (op) {
    case '+':
    case 'S': {
      if (all) return Refuse(kAllNotAdded);
      // The address is compared as text, so "S3<;>S3" is accepted but "S3<;>S03" is not, although
      // both name address 3.
      if (rest == key_text) return Acquire{throttle, *key, std::nullopt};
      if (rest.size() > 1 && rest[0] == 'E') return Acquire{throttle, *key, std::string(rest.substr(1))};
      return Refuse(kBadAcquire);
    }
    case '-':
      // An empty action, r and d give the same request.
      if (rest.empty() || rest == "r" || rest == "d") return Release{throttle, key};
      return Refuse(kBadRelease);
    case 'A': {
      auto action = ActionOf(rest);
      // The refusal must be returned first: std::get below throws unless the variant holds a
      // LocoAction.
      if (const Refused* refused = std::get_if<Refused>(&action)) return *refused;
      return Act{throttle, key, std::get<LocoAction>(std::move(action))};
    }
    default:
      return Refuse(kBadThrottle);
  }
}

}  // namespace

// The inverse of KeyOf, except that leading zeros are not restored: a key read from "L0128" is
// written "L128".
std::string KeyText(const LocoKey& key) {
  return std::string(key.long_address ? "L" : "S").append(std::to_string(key.number));
}

// Matching is case-sensitive and mostly on the whole line: "Q" quits, while "Quit" is unknown.
Request ParseLine(std::string_view line) {
  if (line.empty()) return Refuse(kUnknownCommand);
  switch (line[0]) {
    case 'N':
      if (line.size() < 2) return Refuse(kBadName);
      return DeviceName{std::string(line.substr(1))};
    case 'H':
      if (line.starts_with("HU")) {
        if (line.size() < 3) return Refuse(kBadId);
        return DeviceId{std::string(line.substr(2))};
      }
      break;
    case '*':
      if (line == "*") return Heartbeat{};
      if (line == "*+") return HeartbeatOn{};
      if (line == "*-") return HeartbeatOff{};
      return Refuse(kBadHeartbeat);
    case 'Q':
      if (line == "Q") return Quit{};
      break;
    case 'P':
      if (line == "PPA1") return PowerRequest{true};
      if (line == "PPA0") return PowerRequest{false};
      // Must follow the two exact matches, as it catches whatever else starts with PPA, such as
      // "PPA2", to give the power reason instead of the general one.
      if (line.starts_with("PPA")) return Refuse(kBadPower);
      if (line.starts_with("PTA")) return TurnoutOf(line.substr(3));
      if (line.starts_with("PRA")) return Refuse(kNoRoutes);
      break;
    case 'M':
      return ThrottleCommandOf(line);
    default:
      break;
  }
  return Refuse(kUnknownCommand);
}

}  // namespace dcc::withrottle
