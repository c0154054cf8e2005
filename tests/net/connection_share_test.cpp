#include "net/connection_share.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace dcc {
namespace {

using namespace std::chrono_literals;
using Clock = ConnectionShare::Clock;

PeerGroup Peer(int n) { return GroupOf(QHostAddress(QStringLiteral("10.0.0.%1").arg(n))); }

// A listener driven as a server drives it: connections admitted, closed when evicted.
class Listener {
 public:
  explicit Listener(ConnectionShare::Numbers numbers) : share_(numbers) {}

  // A connection from peer `n` at second `at`; whether it was admitted.
  bool Connect(int n, int at) {
    const ConnectionShare::Admission a = share_.Admit(Peer(n), Start() + std::chrono::seconds(at));
    if (a.evicted) {
      EXPECT_EQ(open_.count(*a.evicted), 1u) << "evicted a connection that is not open";
      evicted_.push_back(open_[*a.evicted]);
      open_.erase(*a.evicted);
    }
    if (!a.admitted) return false;
    EXPECT_EQ(open_.count(*a.admitted), 0u);
    open_[*a.admitted] = n;
    return true;
  }
  // Peer `n`'s oldest open connection receives something at second `at`.
  void Activity(int n, int at) {
    for (const auto& [id, peer] : open_)
      if (peer == n) {
        share_.Touch(id, Start() + std::chrono::seconds(at));
        return;
      }
  }
  void CloseAllOf(int n) {
    std::erase_if(open_, [&](const auto& entry) {
      if (entry.second != n) return false;
      share_.Leave(entry.first);
      return true;
    });
  }

  std::size_t Held(int n) const { return share_.CountOf(Peer(n)); }
  std::size_t Held() const { return share_.Count(); }
  // The peers whose connections were closed to make room, in order.
  const std::vector<int>& Evicted() const { return evicted_; }

 private:
  static Clock::time_point Start() { return Clock::time_point{} + 1000s; }
  ConnectionShare share_;
  std::map<ConnectionShare::Id, int> open_;
  std::vector<int> evicted_;
};

TEST(ConnectionShare, TheServersNumbers) {
  const ConnectionShare::Numbers n = ConnectionShare::ForCapacity(16);
  EXPECT_EQ(n.capacity, 16u);
  EXPECT_EQ(n.share, 8u);
  EXPECT_EQ(n.reserve, 4u);
  EXPECT_EQ(ConnectionShare::ForCapacity(1).share, 1u);
  EXPECT_EQ(ConnectionShare::ForCapacity(4).share, 2u);
  EXPECT_EQ(ConnectionShare::ForCapacity(4).reserve, 1u);
}

TEST(ConnectionShare, OnePeerHoldsItsShareAndReplacesOnlyItsOwn) {
  Listener l(ConnectionShare::ForCapacity(16));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(l.Connect(2, i)) << i;
  EXPECT_EQ(l.Held(2), 8u);
  EXPECT_EQ(l.Evicted(), std::vector<int>(8, 2));
  // The owner is served: up to the reserve freely, then at the cost of the peer holding
  // more, until both hold as many; the reserve stays for new peers.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(l.Connect(1, 20 + i)) << i;
  EXPECT_EQ(l.Held(1), 6u);
  EXPECT_EQ(l.Held(2), 6u);
  EXPECT_EQ(l.Held(), 12u);
  EXPECT_TRUE(l.Connect(3, 30)) << "into the reserve";
  EXPECT_EQ(l.Held(), 13u);
}

TEST(ConnectionShare, TheLongestIdleConnectionOfThePeerGoes) {
  Listener l({.capacity = 4, .share = 2, .reserve = 1});
  EXPECT_TRUE(l.Connect(2, 0));
  EXPECT_TRUE(l.Connect(2, 1));
  l.Activity(2, 5);  // the first one is busy now; the second is the longest idle
  EXPECT_TRUE(l.Connect(2, 6));
  EXPECT_EQ(l.Held(2), 2u);
  EXPECT_TRUE(l.Connect(2, 7));  // evicts the one touched at 5 now, not the one from 6
  ASSERT_EQ(l.Evicted().size(), 2u);
  l.Activity(2, 8);
  EXPECT_EQ(l.Held(2), 2u);
}

TEST(ConnectionShare, ANewPeerAlwaysGetsInWhileAnyPeerHoldsTwo) {
  Listener l(ConnectionShare::ForCapacity(16));
  // Attackers from six addresses with two connections each, four more with one (in the
  // reserve): the listener is full.
  for (int peer = 10; peer < 16; ++peer)
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(l.Connect(peer, peer * 2 + i));
  for (int peer = 16; peer < 20; ++peer) EXPECT_TRUE(l.Connect(peer, peer * 2));
  EXPECT_EQ(l.Held(), 16u);
  EXPECT_TRUE(l.Evicted().empty());
  EXPECT_TRUE(l.Connect(1, 100)) << "the owner is served";
  EXPECT_EQ(l.Held(1), 1u);
  EXPECT_EQ(l.Evicted(), std::vector<int>{10}) << "the longest idle of those holding the most";
  EXPECT_EQ(l.Held(), 16u);
}

TEST(ConnectionShare, AQuietPeerWithOneConnectionIsNeverDropped) {
  Listener l(ConnectionShare::ForCapacity(16));
  EXPECT_TRUE(l.Connect(1, 0));  // JMRI, quiet from here on
  for (int peer = 2; peer <= 16; ++peer) EXPECT_TRUE(l.Connect(peer, peer));
  EXPECT_EQ(l.Held(), 16u);
  // Every place is held by a peer with one connection: a new peer is refused ...
  EXPECT_FALSE(l.Connect(40, 100));
  // ... and another connection of a peer replaces its own, never the quiet one.
  EXPECT_TRUE(l.Connect(5, 101));
  EXPECT_EQ(l.Evicted(), std::vector<int>{5});
  EXPECT_EQ(l.Held(1), 1u);
  l.CloseAllOf(5);
  EXPECT_TRUE(l.Connect(40, 102)) << "a place freed is a place for a new peer";
}

TEST(ConnectionShare, ThePlacesBeyondTheReserveGoToNewPeersOnly) {
  Listener l({.capacity = 4, .share = 4, .reserve = 2});
  EXPECT_TRUE(l.Connect(2, 0));
  EXPECT_TRUE(l.Connect(2, 1));
  EXPECT_TRUE(l.Connect(2, 2)) << "into the reserve only by replacing its own";
  EXPECT_EQ(l.Held(2), 2u);
  EXPECT_TRUE(l.Connect(3, 3));
  EXPECT_TRUE(l.Connect(4, 4));
  EXPECT_EQ(l.Held(), 4u);
  EXPECT_EQ(l.Evicted(), std::vector<int>{2});
}

}  // namespace
}  // namespace dcc
