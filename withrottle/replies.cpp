// SPDX-License-Identifier: GPL-3.0-or-later
#include "withrottle/replies.h"

#include "withrottle/speed_steps.h"

namespace dcc::withrottle {
namespace {

// Assembles the outgoing protocol lines as strings and neither stores nor sends them. Lines about
// a throttle's locomotive start with Prefix, which keeps the key and separator alike in each, and
// AcquireReply joins those builders into the whole answer to an add. The turnout lines take their
// state digits from the two constants here, which must agree with the digits TurnoutLabelsLine
// announces.
constexpr int kClosedState = 2;
constexpr int kThrownState = 4;

// Throttle '0', op 'A' and long address 1234 give "M0AL1234<;>"; the caller appends the action or
// labels.
std::string Prefix(char throttle, char op, const LocoKey& key) {
  std::string line = "M";
  line += throttle;
  line += op;
  line += KeyText(key);
  line += kPartSeparator;
  return line;
}

}  // namespace

std::string VersionLine() { return "VN2.0"; }

std::string RosterListLine(const std::vector<const roster::Entry*>& entries,
                           const std::function<packets::AddressForm(int number)>& form_of) {
  // The count comes first, so an empty roster still yields a line, "RL0". The entries are
  // dereferenced unchecked and must not be null.
  std::string line = "RL" + std::to_string(entries.size());
  for (const roster::Entry* entry : entries) {
    const bool long_address = form_of(entry->number) == packets::AddressForm::Long;
    line.append(kListSeparator).append(entry->name).append(kFieldSeparator);
    line.append(std::to_string(entry->number)).append(kFieldSeparator);
    line += long_address ? 'L' : 'S';
  }
  return line;
}

std::string PowerLine(PowerState power) {
  switch (power) {
    case PowerState::Off: return "PPA0";
    case PowerState::On: return "PPA1";
    // Unknown leaves the switch and shares the final return.
    case PowerState::Unknown: break;
  }
  return "PPA2";
}

std::string TurnoutLabelsLine() {
  std::string line = "PTT";
  line.append(kListSeparator).append("Turnouts").append(kFieldSeparator).append("Turnout");
  // These digits are literals: changing kClosedState or kThrownState means changing them here too.
  line.append(kListSeparator).append("Closed").append(kFieldSeparator).append("2");
  line.append(kListSeparator).append("Thrown").append(kFieldSeparator).append("4");
  line.append(kListSeparator).append("Unknown").append(kFieldSeparator).append("1");
  return line;
}

std::optional<std::string> TurnoutListLine(const std::map<int, bool>& turnouts) {
  // No turnouts gives no line at all, unlike the roster's "RL0".
  if (turnouts.empty()) return std::nullopt;
  std::string line = "PTL";
  for (const auto& [number, thrown] : turnouts) {
    // The number is sent twice, as system name and as user name: turnout 12 thrown becomes
    // "]\[DT12}|{12}|{4".
    line.append(kListSeparator).append(kTurnoutPrefix).append(std::to_string(number));
    line.append(kFieldSeparator).append(std::to_string(number)).append(kFieldSeparator);
    line.append(std::to_string(thrown ? kThrownState : kClosedState));
  }
  return line;
}

std::string TurnoutStateLine(int number, bool thrown) {
  return "PTA" + std::to_string(thrown ? kThrownState : kClosedState) + std::string(kTurnoutPrefix) +
         std::to_string(number);
}

std::string WebPortLine(int port) { return std::string("PW").append(std::to_string(port)); }
std::string HeartbeatLine(int seconds) { return std::string("*").append(std::to_string(seconds)); }
std::string AlertLine(std::string_view text) { return std::string("HM").append(text); }

std::string AddedLine(char throttle, const LocoKey& key) { return Prefix(throttle, '+', key); }
std::string RemovedLine(char throttle, const LocoKey& key) { return Prefix(throttle, '-', key); }

// A label's position is its function number, so a label without text must still be appended to
// keep the later ones in place.
std::string LabelsLine(char throttle, const LocoKey& key, const roster::Entry& entry) {
  std::string line = Prefix(throttle, 'L', key);
  for (const roster::Label& label : entry.labels) {
    line.append(kListSeparator);
    if (label.momentary) line += '*';
    line.append(label.text);
  }
  return line;
}

// The state digit stands before the number: F12 on is "F112", F1 off is "F01".
std::string FunctionLine(char throttle, const LocoKey& key, int n, bool on) {
  return Prefix(throttle, 'A', key) + "F" + (on ? "1" : "0") + std::to_string(n);
}

// The speed is written as given, so an emergency stop goes out as "V-1".
std::string SpeedLine(char throttle, const LocoKey& key, int speed) {
  return Prefix(throttle, 'A', key) + "V" + std::to_string(speed);
}

std::string DirectionLine(char throttle, const LocoKey& key, throttle::Direction direction) {
  return Prefix(throttle, 'A', key) + (direction == throttle::Direction::Forward ? "R1" : "R0");
}

std::string StepModeLine(char throttle, const LocoKey& key, int steps) {
  return Prefix(throttle, 'A', key) + "s" + std::to_string(ModeOfSteps(steps));
}

std::vector<std::string> AcquireReply(char throttle, const LocoKey& key, const LocoView& loco,
                                      const roster::Entry* entry) {
  std::vector<std::string> lines;
  // The five beyond the functions are the added line, labels, speed, direction and step mode.
  lines.reserve(kReportedFunctions + 5);
  lines.push_back(AddedLine(throttle, key));
  if (entry != nullptr) lines.push_back(LabelsLine(throttle, key, *entry));
  // All 29 are reported even for a LokN locomotive; its view has no bits above F8, so F9 to F28 go
  // out as off.
  for (int n = 0; n < kReportedFunctions; ++n) {
    lines.push_back(FunctionLine(throttle, key, n, loco.FunctionOn(n)));
  }
  lines.push_back(SpeedLine(throttle, key, loco.speed));
  lines.push_back(DirectionLine(throttle, key, loco.direction));
  lines.push_back(StepModeLine(throttle, key, loco.steps));
  return lines;
}

}  // namespace dcc::withrottle
