// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/login_limiter.h"

#include <iterator>

namespace dcc::web {

void LoginLimiter::Bucket::Refill(Clock::time_point now) {
  // A full bucket earns nothing, so its clock moves along with now; otherwise idle time would be
  // paid out after the next failure.
  if (Full()) {
    refilled = now;
    return;
  }
  while (tokens < kBurst && now - refilled >= kRefill) {
    ++tokens;
    // Stepping by kRefill keeps the remainder: 2 tokens after 25 s become 4, with 5 s already
    // counted towards the next.
    refilled += kRefill;
  }
  if (Full()) refilled = now;
}

void LoginLimiter::ForgetFull(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    it->second.Refill(now);
    it = it->second.Full() ? buckets_.erase(it) : std::next(it);
  }
}

LoginLimiter::Bucket* LoginLimiter::BucketOf(const PeerGroup& peer, Clock::time_point now) {
  if (const auto it = buckets_.find(peer); it != buckets_.end()) {
    it->second.Refill(now);
    return &it->second;
  }
  // The sweep over all groups runs only when the table has no room.
  if (buckets_.size() >= kMostPeers) ForgetFull(now);
  if (buckets_.size() < kMostPeers) return nullptr;
  beyond_.Refill(now);
  return &beyond_;
}

bool LoginLimiter::MayTry(const PeerGroup& peer, Clock::time_point now) {
  // Asking takes no token; only Failed does.
  const Bucket* bucket = BucketOf(peer, now);
  return bucket == nullptr || bucket->tokens > 0;
}

void LoginLimiter::Failed(const PeerGroup& peer, Clock::time_point now) {
  Bucket* bucket = BucketOf(peer, now);
  // No bucket means there is room, so the first failure leaves 4 of 5 tokens.
  if (bucket == nullptr) bucket = &buckets_.emplace(peer, Bucket{.tokens = kBurst, .refilled = now}).first->second;
  if (bucket->tokens > 0) --bucket->tokens;
}

}  // namespace dcc::web
