// SPDX-License-Identifier: GPL-3.0-or-later
// The server's lines, each without its line end (the server ends each with LF).
//
//   VN2.0                                  the protocol version (Engine Driver needs 2.0)
//   RL2]\[Shunter}|{3}|{S]\[Express}|{1234}|{L   the roster: name, number, S or L
//   PPA0 / PPA1 / PPA2                     track power off, on, unknown
//   PTT]\[Turnouts}|{Turnout]\[Closed}|{2]\[Thrown}|{4]\[Unknown}|{1   turnout state labels
//   PTL]\[DT12}|{12}|{4                    turnouts: system name, user name, state
//   PTA2DT12                               one turnout's state: 2 closed, 4 thrown, 1 unknown
//   PW8080                                 the web throttle's port
//   *10                                    the heartbeat period in seconds
//   HM<text>                               an alert the client shows
//   M<t>+<key><;>  M<t>-<key><;>           a locomotive added to or removed from throttle t
//   M<t>L<key><;>]\[Lights]\[Bell]\[*Horn  its function labels (label n is Fn)
//   M<t>A<key><;>F<0|1><n>, V<speed>, R<0|1>, s<mode>   its state
// A turnout's system name is "DT" and its number (a DCC turnout, as JMRI names them).
//
// Pure functions; any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packets/compose_packet.h"
#include "roster/roster_text.h"
#include "withrottle/loco_view.h"
#include "withrottle/request.h"

namespace dcc::withrottle {

// clang-format off
inline constexpr std::string_view kListSeparator  = "]\\[";
inline constexpr std::string_view kFieldSeparator = "}|{";
inline constexpr std::string_view kTurnoutPrefix  = "DT";
// clang-format on

enum class PowerState { Off, On, Unknown };

std::string VersionLine();
// The entries in the roster's order; `form_of` gives each one's address form.
std::string RosterListLine(const std::vector<const roster::Entry*>& entries,
                           const std::function<packets::AddressForm(int number)>& form_of);
std::string PowerLine(PowerState power);
std::string TurnoutLabelsLine();
// Turnout number -> thrown (true) or closed, ascending; nothing for none.
std::optional<std::string> TurnoutListLine(const std::map<int, bool>& turnouts);
std::string TurnoutStateLine(int number, bool thrown);
std::string WebPortLine(int port);
std::string HeartbeatLine(int seconds);
std::string AlertLine(std::string_view text);

std::string AddedLine(char throttle, const LocoKey& key);
std::string RemovedLine(char throttle, const LocoKey& key);
std::string LabelsLine(char throttle, const LocoKey& key, const roster::Entry& entry);
std::string FunctionLine(char throttle, const LocoKey& key, int n, bool on);
std::string SpeedLine(char throttle, const LocoKey& key, int speed);
std::string DirectionLine(char throttle, const LocoKey& key, throttle::Direction direction);
std::string StepModeLine(char throttle, const LocoKey& key, int steps);

// The reply to an add, in the order clients wait for it: added, the labels (when the
// locomotive is on the roster), F0 to F28, speed, direction, step mode.
std::vector<std::string> AcquireReply(char throttle, const LocoKey& key, const LocoView& loco,
                                      const roster::Entry* entry);

}  // namespace dcc::withrottle
