// SPDX-License-Identifier: GPL-3.0-or-later
#include "announce/announce_messages.h"

namespace dcc::announce {
namespace {

// Composes the one-line texts by plain concatenation. Each public function starts from kPrefix and
// returns a new string with no newline at its end, so whoever writes it out ends the line.
constexpr std::string_view kPrefix = "dccstation: ";

std::string_view Reason(NotAnnounced why) {
  switch (why) {
    case NotAnnounced::Loopback:
      return "it listens on loopback, which no other device can reach";
    case NotAnnounced::NoPort:
      return "it has no port";
    case NotAnnounced::NotAnAddress:
      return "its address is not an IP address";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers that check
  // switches can warn when a new reason has no text.
  return "";
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

}  // namespace

std::string NotAnnouncedLine(std::string_view what, std::string_view where, NotAnnounced why) {
  // The views are copied into strings first because operator+ does not join a std::string and a
  // string_view in C++20.
  return std::string(kPrefix) + std::string(what) + " on " + std::string(where) +
         " is not announced: " + std::string(Reason(why));
}

std::string NoDaemonLine(std::string_view reason) {
  return std::string(kPrefix) + "--announce: no avahi-daemon to announce through (" +
         std::string(reason) + "); the station runs on and announces itself when one starts";
}

std::string DaemonGoneLine() {
  return std::string(kPrefix) + "--announce: avahi-daemon has stopped; the station is announced "
                                "again when it is back";
}

std::string AnnouncedLine(std::string_view name, std::string_view type, std::uint16_t port) {
  // For example, pc, _http._tcp and 8080 give: dccstation: announced as "pc" (_http._tcp, port
  // 8080).
  return std::string(kPrefix) + "announced as " + Quoted(name) + " (" + std::string(type) +
         ", port " + std::to_string(port) + ")";
}

std::string NameTakenLine(std::string_view name, std::string_view type, std::string_view next) {
  // Needs both names at once, so the announcer calls this before it overwrites the old one.
  return std::string(kPrefix) + "the name " + Quoted(name) + " is taken for " + std::string(type) +
         " on the network; trying " + Quoted(next);
}

std::string CannotAnnounceLine(std::string_view name, std::string_view type, std::string_view reason) {
  return std::string(kPrefix) + "cannot announce " + Quoted(name) + " (" + std::string(type) +
         "): " + std::string(reason);
}

}  // namespace dcc::announce
