// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/peer_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dcc::local_control {
namespace {

// Another user's program cannot be made to connect here: the check's function is fed
// the ids a connection of one would carry.
TEST(PeerCheckTest, LetsInTheStationsOwnUserOnly) {
  struct Case {
    std::optional<uid_t> peer;
    uid_t own;
    const char* refusal;  // "" when let in
  };
  const Case cases[] = {
      {1000, 1000, ""},
      {0, 0, ""},
      {1001, 1000, "user 1001 is not the station's user 1000"},
      {0, 1000, "user 0 is not the station's user 1000"},  // root too: it has its own station
      {1000, 0, "user 1000 is not the station's user 0"},
      {std::nullopt, 1000, "the peer's user cannot be read"},
  };
  for (const Case& c : cases) EXPECT_EQ(PeerRefusal(c.peer, c.own), c.refusal) << c.refusal;
}

TEST(PeerCheckTest, ReadsThePeersUserOffAConnectedSocket) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_EQ(PeerUid(ends[0]), ::getuid());
  EXPECT_EQ(PeerRefusal(PeerUid(ends[1]), ::getuid()), "");
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(PeerUid(ends[0]), std::nullopt) << "a closed descriptor has no peer";
}

}  // namespace
}  // namespace dcc::local_control
