// The group a network peer is counted in, for the bounds that the station's servers keep
// per peer (connections, failed logins): one IPv4 address, or one IPv6 /64.
//
// Principles of operation
//   A person on a network holds one IPv4 address, but an IPv6 host picks addresses from
//   its /64 at will (privacy addresses, or any number of them by hand), so an IPv6 peer
//   counts as its /64: the first 64 bits of its address. An IPv4 peer that reaches an
//   IPv6 listener (::ffff:192.168.1.20) counts as its IPv4 address. Loopback is no
//   exception: 127.0.0.1 and 127.0.0.2 are two peers, ::1 is one.
//
// Interface summary
//   GroupOf         the group of an address
//   PeerGroup::Text the group as a person reads it: "192.168.1.20", "2001:db8:1:2::/64"
//
// Threads: plain values and pure functions; any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include <QHostAddress>

namespace dcc {

struct PeerGroup {
  bool v6 = false;
  // IPv4: the address in bytes 0 to 3; IPv6: the /64 in bytes 0 to 7. The rest is 0.
  std::array<std::uint8_t, 8> bytes{};

  std::string Text() const;

  friend auto operator<=>(const PeerGroup&, const PeerGroup&) = default;
};

// An address that is neither IPv4 nor IPv6 (null, or a name) gives the group of 0.0.0.0.
PeerGroup GroupOf(const QHostAddress& address);

}  // namespace dcc
