// SPDX-License-Identifier: GPL-3.0-or-later
// Failed logins, rate-limited per peer group (net/peer_group.h: an IPv4 address, an IPv6
// /64), so that nobody can lock another peer out: each group has a bucket of kBurst
// attempts that refills by one every kRefill. While a group's bucket is empty, every
// login from it is answered 429 without looking at the token, so a guesser gets a few
// tries a minute against 2^128 tokens, and the owner's own address is not held up.
//
// Bounded: at most kMostPeers groups are counted at once. A group whose bucket has
// filled up again is forgotten (it holds nothing a new bucket would not). When the table
// holds kMostPeers groups that all failed recently, the groups beyond it share one more
// bucket of the same size: a flood of addresses then gets kBurst tries every minute in
// all beyond those counted, never more, and a new peer's login waits only while such a
// flood lasts (more than a thousand addresses failing within a minute).
//
// One thread (the server's); times are passed in, so tests need no clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>

#include "net/peer_group.h"

namespace dcc::web {

class LoginLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kBurst = 5;
  static constexpr std::chrono::seconds kRefill{10};
  static constexpr std::size_t kMostPeers = 1024;

  bool MayTry(const PeerGroup& peer, Clock::time_point now);
  void Failed(const PeerGroup& peer, Clock::time_point now);

  // Groups counted now (at most kMostPeers); for tests.
  std::size_t Counted() const { return buckets_.size(); }

 private:
  struct Bucket {
    int tokens = kBurst;
    Clock::time_point refilled{};

    void Refill(Clock::time_point now);
    bool Full() const { return tokens == kBurst; }
  };
  // The bucket that counts `peer`'s failures now: its own, the shared one when the table
  // is full, or none (a peer that has not failed lately, with room in the table).
  Bucket* BucketOf(const PeerGroup& peer, Clock::time_point now);
  void ForgetFull(Clock::time_point now);

  std::map<PeerGroup, Bucket> buckets_;
  Bucket beyond_;  // shared by the groups the full table cannot count
};

}  // namespace dcc::web
