/*
 * Checks which peers count as one: an IPv4 address stands for itself, an IPv6 address for its
 * first 64 bits. The table fixes the text of each group, and the second test compares the groups
 * themselves.
 */
#include "net/peer_group.h"

#include <gtest/gtest.h>

namespace dcc {
namespace {

struct GroupCase {
  const char* address;
  const char* group;  // PeerGroup::Text
};

// clang-format off
constexpr GroupCase kGroups[] = {
  {"127.0.0.1",                     "127.0.0.1"},
  {"127.0.0.2",                     "127.0.0.2"},
  {"192.168.1.20",                  "192.168.1.20"},
  {"::ffff:192.168.1.20",           "192.168.1.20"},     // IPv4 on an IPv6 listener
  {"::1",                           "::/64"},
  {"2001:db8:1:2:aaaa:bbbb:cccc:1", "2001:db8:1:2::/64"},
  {"2001:db8:1:2::7",               "2001:db8:1:2::/64"},
  {"fe80::1",                       "fe80::/64"},
};
// clang-format on

TEST(PeerGroup, IPv4CountsByAddressAndIPv6ByItsSlash64) {
  for (const GroupCase& c : kGroups) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(GroupOf(QHostAddress(QString::fromLatin1(c.address))).Text(), c.group);
  }
}

TEST(PeerGroup, AddressesOfOneSlash64AreOneGroupAndNeighboursAreNot) {
  const auto group = [](const char* text) { return GroupOf(QHostAddress(QString::fromLatin1(text))); };
  EXPECT_EQ(group("2001:db8:1:2::1"), group("2001:db8:1:2:ffff:ffff:ffff:ffff"));
  EXPECT_NE(group("2001:db8:1:2::1"), group("2001:db8:1:3::1"));
  EXPECT_NE(group("127.0.0.1"), group("127.0.0.2"));
  // An IPv4 peer seen through an IPv6 listener must not gain a second group of its own.
  EXPECT_EQ(group("10.0.0.7"), group("::ffff:10.0.0.7"));
  // Both addresses are all zeros, so only the family can tell these groups apart.
  EXPECT_NE(group("0.0.0.0"), group("::"));
}

}  // namespace
}  // namespace dcc
