/*
 * Reduces an address to a key that compares equal for one peer, and turns such a key back into
 * text; the v6 flag decides how the bytes are read.
 */
#include "net/peer_group.h"

#include <cstdio>

namespace dcc {

PeerGroup GroupOf(const QHostAddress& address) {
  PeerGroup group;
  const auto fromV4 = [&](quint32 v4) {
    for (std::size_t i = 0; i < 4; ++i) group.bytes[i] = static_cast<std::uint8_t>(v4 >> (24 - 8 * i));
    return group;
  };
  if (address.protocol() == QAbstractSocket::IPv4Protocol) return fromV4(address.toIPv4Address());
  if (address.protocol() != QAbstractSocket::IPv6Protocol) return group;
  const Q_IPV6ADDR v6 = address.toIPv6Address();
  // ::ffff:a.b.c.d is an IPv4 peer on an IPv6 listener.
  bool mapped = v6[10] == 0xff && v6[11] == 0xff;
  for (int i = 0; i < 10; ++i) mapped = mapped && v6[i] == 0;
  // Qt converts the mapped form too, and v6 stays false, so the key equals that of the same peer
  // on an IPv4 listener.
  if (mapped) return fromV4(address.toIPv4Address());
  group.v6 = true;
  for (std::size_t i = 0; i < group.bytes.size(); ++i) group.bytes[i] = v6[static_cast<int>(i)];
  return group;
}

std::string PeerGroup::Text() const {
  char text[48] = {};
  if (!v6) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
  }
  Q_IPV6ADDR prefix{};
  for (std::size_t i = 0; i < bytes.size(); ++i) prefix[static_cast<int>(i)] = bytes[i];
  return QHostAddress(prefix).toString().toStdString() + "/64";
}

}  // namespace dcc
