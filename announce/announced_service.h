// SPDX-License-Identifier: GPL-3.0-or-later
// One service the station announces on the local network: its DNS-SD type, its name,
// the port and TXT strings, and where it is announced (an IP family and an interface).
// A plain value: the plan (announce_plan.h) makes them, the announcer
// (service_announcer.h) publishes them. No threads, no failures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dcc::announce {

// Over which multicast DNS it is announced: a listener on 0.0.0.0 is reachable over
// IPv4 only, one on :: (dual-stack) over both.
enum class IpFamily { Any, V4, V6 };

// Announce on every interface the daemon serves.
inline constexpr int kEveryInterface = -1;

struct AnnouncedService {
  std::string Type;               // "_withrottle._tcp", "_http._tcp"
  std::string Name;               // the station's name, as browsers list it
  std::uint16_t Port = 0;
  std::vector<std::string> Txt;   // "key=value" strings, possibly none
  IpFamily Family = IpFamily::Any;
  int Interface = kEveryInterface;  // an interface index: the one a bound address is on

  friend bool operator==(const AnnouncedService&, const AnnouncedService&) = default;
};

}  // namespace dcc::announce
