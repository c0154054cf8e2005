// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/allow_list.h"

#include <algorithm>

namespace dcc::dccex {
namespace {

// Parses comma-separated nets into address and prefix pairs, giving up with an error at the first
// bad item, and admits a peer when one pair contains it. Unmapped runs on parsed nets and on peers
// alike, because Qt's subnet test fails when the two protocols differ.
constexpr int kMappedPrefix = 96;  // ::ffff:0:0/96 holds the IPv4-mapped addresses

// The IPv4 address an IPv4-mapped IPv6 address carries; any other address as it is.
QHostAddress Unmapped(const QHostAddress& address) {
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) return QHostAddress(v4);
  }
  return address;
}

bool DottedQuad(std::string_view text) {
  return std::count(text.begin(), text.end(), '.') == 3 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

AllowList::Parse AllowList::FromText(std::string_view text) {
  AllowList list;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    std::string shown = "'";
    shown.append(item).append("'");
    const std::string_view host = item.substr(0, item.find('/'));
    const bool v4 = host.find(':') == std::string_view::npos;
    // parseSubnet also takes shortened forms such as 10.1/16, so four parts are demanded first.
    // Empty text or a trailing comma gives an empty item and is refused.
    if (item.empty() || (v4 && !DottedQuad(host)))
      return {std::nullopt, shown + ": expected NET[,NET...], each an address with a prefix "
                                    "length such as 192.168.1.0/24 or fd00::/8"};
    QString net = QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size()));
    if (!net.contains(QLatin1Char('/'))) net += v4 ? QStringLiteral("/32") : QStringLiteral("/128");
    auto [address, prefix] = QHostAddress::parseSubnet(net);
    if (prefix < 0)
      return {std::nullopt, shown + ": not an address with a prefix length (0-32 for IPv4, "
                                    "0-128 for IPv6)"};
    const QHostAddress unmapped = Unmapped(address);
    if (unmapped != address && prefix >= kMappedPrefix) {
      address = unmapped;
      prefix -= kMappedPrefix;
    }
    list.nets_.emplace_back(address, prefix);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {std::move(list), {}};
}

// With no nets, any_of is false and nobody is admitted. The scope id, such as a link-local peer's
// interface, is dropped before matching.
bool AllowList::Allows(const QHostAddress& peer) const {
  QHostAddress plain = Unmapped(peer);
  plain.setScopeId(QString());
  return std::any_of(nets_.begin(), nets_.end(), [&](const auto& net) {
    return plain.isInSubnet(net.first, net.second);
  });
}

}  // namespace dcc::dccex
