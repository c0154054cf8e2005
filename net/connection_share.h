// A listener's connections shared fairly between peers: no peer group (peer_group.h: an
// IPv4 address, an IPv6 /64) can hold the listener, and a new peer can always connect.
//
// Principles of operation
//   A listener holds at most `capacity` connections. Each peer group may hold up to
//   `share` of them; the last `reserve` places are kept for groups that hold none yet.
//   When a connection comes in (Admit), from a group holding c connections:
//   - c has reached the share: the group's own longest-idle connection is closed to make
//     room (a peer that opens more only replaces its own);
//   - the places outside the reserve are not all taken: it is admitted;
//   - c is 0 and a place of the reserve is free: it is admitted;
//   - else the listener is full for it: the longest-idle connection of the group that
//     holds the most is closed, when that group holds two or more and more than c; else
//     its own longest-idle one, when it holds any; else it is refused (every place is
//     held by a different group, one connection each).
//   So a group that holds a single connection loses it only to its own next one: a quiet
//   client (the DCC-EX protocol has no heartbeat, and JMRI may say nothing for hours)
//   is never dropped for being quiet while it holds one connection. "Idle" is the time
//   since the connection last received anything (Touch).
//
// The numbers (ForCapacity): share = capacity / 2, reserve = capacity / 4. With the
// servers' 16 connections: 8 per peer group, 4 places kept for new peers; so one peer
// holds at most 8 and leaves 8, and as long as any peer holds two or more, a new peer
// gets in.
//
// Interface summary
//   ConnectionShare(numbers)  an empty listener
//   Admit         a new connection from a group: its id, or refused; and the one to close
//   Touch         the connection received something now
//   Leave         the connection has gone (an id Admit gave back as evicted: nothing)
//   Count, CountOf   connections held, in all and by one group
//
// Threads: one at a time (the thread of the listener's event loop). Times are passed in,
// so tests need no clock. Failures: none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/peer_group.h"

namespace dcc {

class ConnectionShare {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = std::uint64_t;

  struct Numbers {
    std::size_t capacity = 16;
    std::size_t share = 8;    // the most one peer group holds
    std::size_t reserve = 4;  // places only a group holding none may take
  };
  static constexpr Numbers ForCapacity(std::size_t capacity) {
    return {capacity, capacity / 2 > 0 ? capacity / 2 : 1, capacity / 4};
  }

  struct Admission {
    std::optional<Id> admitted;  // the new connection's id; none: refused, close it
    std::optional<Id> evicted;   // an admitted connection to close now (already left)
  };

  explicit ConnectionShare(Numbers numbers) : numbers_(numbers) {}

  Admission Admit(const PeerGroup& group, Clock::time_point now);
  void Touch(Id id, Clock::time_point now);
  void Leave(Id id);

  std::size_t Count() const { return held_.size(); }
  std::size_t CountOf(const PeerGroup& group) const;
  const Numbers& numbers() const { return numbers_; }

 private:
  struct Held {
    Id id;
    PeerGroup group;
    Clock::time_point active;
  };
  // The longest-idle connection of `group`; its index in held_.
  std::optional<std::size_t> LongestIdleOf(const PeerGroup& group) const;
  // The longest-idle connection among the groups that hold `count` connections.
  std::optional<std::size_t> LongestIdleHolding(std::size_t count) const;
  std::size_t MostHeldByOneGroup() const;

  Numbers numbers_;
  std::vector<Held> held_;  // at most capacity
  Id next_ = 1;
};

}  // namespace dcc
