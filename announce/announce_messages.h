// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the announcement writes to standard error, each composed in one function
// from the fixed wording here, so that no caller retypes them.
//
// Interface summary
//   NotAnnouncedLine      a listener left out, and why
//   NoDaemonLine          no avahi-daemon could be reached; the station runs on
//   DaemonGoneLine        the daemon went away; the services come back with it
//   AnnouncedLine         a service is announced under a name
//   NameTakenLine         the name is taken on the network; the next one is tried
//   CannotAnnounceLine    the daemon refused a service
//
// Threads: pure functions, any thread. Every line starts with "dccstation: ".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dcc::announce {

// Why a listener is left out.
enum class NotAnnounced { Loopback, NoPort, NotAnAddress };

// `what` names the server ("the web throttle"), `where` its address as the user sees it.
std::string NotAnnouncedLine(std::string_view what, std::string_view where, NotAnnounced why);

std::string NoDaemonLine(std::string_view reason);
std::string DaemonGoneLine();
std::string AnnouncedLine(std::string_view name, std::string_view type, std::uint16_t port);
std::string NameTakenLine(std::string_view name, std::string_view type, std::string_view next);
std::string CannotAnnounceLine(std::string_view name, std::string_view type, std::string_view reason);

}  // namespace dcc::announce
