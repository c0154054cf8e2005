/*
 * Keeps the held connections in one vector and works out counts and idle times by scanning it, so
 * there are no per-group tallies to keep in step. Admit picks at most one victim, erases it and
 * then appends the newcomer. Touch refreshes the times Admit compares, and Leave must follow when
 * a connection goes, or its place stays taken until it is evicted.
 */
#include "net/connection_share.h"

#include <algorithm>

namespace dcc {

std::size_t ConnectionShare::CountOf(const PeerGroup& group) const {
  return static_cast<std::size_t>(
      std::count_if(held_.begin(), held_.end(), [&](const Held& h) { return h.group == group; }));
}

std::optional<std::size_t> ConnectionShare::LongestIdleOf(const PeerGroup& group) const {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (held_[i].group != group) continue;
    // The strict comparison keeps the earlier admitted connection on a tie.
    if (!found || held_[i].active < held_[*found].active) found = i;
  }
  return found;
}

std::optional<std::size_t> ConnectionShare::LongestIdleHolding(std::size_t count) const {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    if (CountOf(held_[i].group) != count) continue;
    if (!found || held_[i].active < held_[*found].active) found = i;
  }
  return found;
}

std::size_t ConnectionShare::MostHeldByOneGroup() const {
  std::size_t most = 0;
  for (const Held& h : held_) most = std::max(most, CountOf(h.group));
  return most;
}

ConnectionShare::Admission ConnectionShare::Admit(const PeerGroup& group, Clock::time_point now) {
  const std::size_t own = CountOf(group);
  // The test keeps the unsigned subtraction from wrapping when the reserve exceeds the capacity.
  const std::size_t open = numbers_.capacity > numbers_.reserve ? numbers_.capacity - numbers_.reserve : 0;
  std::optional<std::size_t> victim;
  if (own >= numbers_.share) {
    victim = LongestIdleOf(group);
  } else if (held_.size() < open || (own == 0 && held_.size() < numbers_.capacity)) {
    // admitted without closing anything
  } else if (const std::size_t most = MostHeldByOneGroup(); most >= 2 && most > own) {
    // Since most > own, the victim always belongs to another group.
    victim = LongestIdleHolding(most);
  } else if (own > 0) {
    victim = LongestIdleOf(group);
  } else {
    return {};
  }

  Admission admission;
  if (victim) {
    admission.evicted = held_[*victim].id;
    // The entry is gone before the caller closes the connection, so a later Leave with that id
    // finds nothing.
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(*victim));
  }
  admission.admitted = next_++;
  held_.push_back({*admission.admitted, group, now});
  return admission;
}

void ConnectionShare::Touch(Id id, Clock::time_point now) {
  for (Held& h : held_)
    if (h.id == id) h.active = now;
}

void ConnectionShare::Leave(Id id) {
  std::erase_if(held_, [&](const Held& h) { return h.id == id; });
}

}  // namespace dcc
