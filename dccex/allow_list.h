// SPDX-License-Identifier: GPL-3.0-or-later
// Which peers may connect: "--dccex-allow NET[,NET...]".
//
// Each NET is an address with a prefix length, "192.168.1.0/24", "10.0.0.7/32",
// "fd00::/8", "::1/128", or a bare address, which stands for itself alone (/32, /128).
// IPv4 is written as four decimal parts. A peer that connects over IPv6 with an
// IPv4-mapped address (::ffff:192.168.1.20, as a listener on [::] sees IPv4 peers) is
// matched as the IPv4 address it carries; a NET written in that form counts as its
// IPv4 net.
//
// Plain value type; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QHostAddress>

namespace dcc::dccex {

class AllowList {
 public:
  struct Parse;
  // The list from the option's text, or the reason it is refused.
  static Parse FromText(std::string_view text);

  bool Allows(const QHostAddress& peer) const;

 private:
  std::vector<std::pair<QHostAddress, int>> nets_;
};

struct AllowList::Parse {
  std::optional<AllowList> Result;
  std::string Error;
};

}  // namespace dcc::dccex
