// SPDX-License-Identifier: GPL-3.0-or-later
// What the station announces, decided from its listeners: each listener bound beyond
// loopback becomes one service (the WiThrottle server as _withrottle._tcp, the web
// throttle as _http._tcp with "path=/"), under the station's name; every other listener
// is left out with the reason, as a line for standard error.
//
//   0.0.0.0            announced over IPv4 on every interface
//   ::                 announced over IPv4 and IPv6 on every interface (dual-stack)
//   192.168.1.20       announced over IPv4 on the interface that has the address
//   fe80::1%eth0       announced over IPv6 on eth0
//   ::ffff:10.0.0.5    as 10.0.0.5
//   127.0.0.1, ::1     left out: no other device can reach a loopback listener
//   port 0             left out: the listener has no port (it is not listening)
//
// A bound address that no interface has (the lookup finds none) is announced on every
// interface of its family: the announcement is then wider than the listener, never
// missing.
//
// Interface summary
//   Listener             one listening server: which one, the address it is bound to
//                        (as QHostAddress::toString or DescribeAddress write it, with or
//                        without brackets), its port
//   InterfaceLookup      the interface index that holds an address, if any
//                        (InterfaceOfAddress in interface_of_address.h is the real one)
//   PlanAnnouncements    the listeners to the services and the lines for those left out
//
// Threads: a pure function, any thread; it calls the lookup on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "announce/announced_service.h"

namespace dcc::announce {

// The web throttle over TLS (--http-cert) is announced as _https._tcp.
enum class ListenerKind { WiThrottle, WebThrottle, SecureWebThrottle };

struct Listener {
  ListenerKind Kind = ListenerKind::WiThrottle;
  std::string Address;
  std::uint16_t Port = 0;
};

using InterfaceLookup = std::function<std::optional<int>(std::string_view address)>;

struct AnnouncePlan {
  std::vector<AnnouncedService> Services;  // in the listeners' order
  std::vector<std::string> Skipped;        // "dccstation: ... is not announced: <why>"
};

AnnouncePlan PlanAnnouncements(const std::vector<Listener>& listeners, std::string_view name,
                               const InterfaceLookup& interfaceOf);

}  // namespace dcc::announce
