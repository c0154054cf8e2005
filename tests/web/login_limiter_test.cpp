#include "web/login_limiter.h"

#include <gtest/gtest.h>

#include <string>

namespace dcc::web {
namespace {

using namespace std::chrono_literals;
using Clock = LoginLimiter::Clock;

PeerGroup Peer(const std::string& address) { return GroupOf(QHostAddress(QString::fromStdString(address))); }

TEST(LoginLimiter, AFewTriesThenOneEveryRefill) {
  LoginLimiter limiter;
  const PeerGroup peer = Peer("127.0.0.2");
  const Clock::time_point t{};
  for (int i = 0; i < LoginLimiter::kBurst; ++i) {
    ASSERT_TRUE(limiter.MayTry(peer, t)) << i;
    limiter.Failed(peer, t);
  }
  EXPECT_FALSE(limiter.MayTry(peer, t));
  EXPECT_FALSE(limiter.MayTry(peer, t + LoginLimiter::kRefill - 1s));
  EXPECT_TRUE(limiter.MayTry(peer, t + LoginLimiter::kRefill));
  limiter.Failed(peer, t + LoginLimiter::kRefill);
  EXPECT_FALSE(limiter.MayTry(peer, t + LoginLimiter::kRefill));
}

TEST(LoginLimiter, AGuesserHoldsUpOnlyItsOwnGroup) {
  LoginLimiter limiter;
  const Clock::time_point t{};
  // One wrong token every half second from 127.0.0.2, for a minute.
  for (int i = 0; i < 120; ++i) {
    const Clock::time_point now = t + i * 500ms;
    if (limiter.MayTry(Peer("127.0.0.2"), now)) limiter.Failed(Peer("127.0.0.2"), now);
    EXPECT_TRUE(limiter.MayTry(Peer("127.0.0.1"), now)) << "the owner at " << i;
  }
  EXPECT_FALSE(limiter.MayTry(Peer("127.0.0.2"), t + 119 * 500ms)) << "the guesser is held";
  // An IPv6 guesser is one group however it picks addresses from its /64.
  for (int i = 0; i < LoginLimiter::kBurst; ++i) limiter.Failed(Peer("2001:db8:1:2::" + std::to_string(i + 1)), t);
  EXPECT_FALSE(limiter.MayTry(Peer("2001:db8:1:2:abcd::9"), t));
  EXPECT_TRUE(limiter.MayTry(Peer("2001:db8:1:3::1"), t));
}

TEST(LoginLimiter, AFullTableSharesOneBucketAndAFloodGainsNoTries) {
  LoginLimiter limiter;
  const Clock::time_point t{};
  const auto flood = [](std::size_t i) {
    return Peer("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
  };
  for (std::size_t i = 0; i < LoginLimiter::kMostPeers; ++i) limiter.Failed(flood(i), t);
  EXPECT_EQ(limiter.Counted(), LoginLimiter::kMostPeers);
  // The groups beyond the table share one bucket: a flood of new addresses gets kBurst
  // tries in all, not kBurst each.
  int tries = 0;
  for (std::size_t i = LoginLimiter::kMostPeers; i < 3 * LoginLimiter::kMostPeers; ++i) {
    if (!limiter.MayTry(flood(i), t + 1s)) continue;
    ++tries;
    limiter.Failed(flood(i), t + 1s);
  }
  EXPECT_EQ(tries, LoginLimiter::kBurst);
  EXPECT_EQ(limiter.Counted(), LoginLimiter::kMostPeers);
  // Groups whose buckets have filled up again are forgotten, and new ones counted.
  const Clock::time_point later = t + LoginLimiter::kRefill + 1s;
  EXPECT_TRUE(limiter.MayTry(Peer("127.0.0.1"), later));
  limiter.Failed(Peer("127.0.0.1"), later);
  EXPECT_EQ(limiter.Counted(), 1u) << "every flooded group had its one failure refilled";
}

}  // namespace
}  // namespace dcc::web
