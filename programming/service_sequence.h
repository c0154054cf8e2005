// SPDX-License-Identifier: GPL-3.0-or-later
// How many packets each service-mode step sends, beside the least NMRA S-9.2.3 asks for:
// a table a reader can hold against the standard. The operations (operations.h) send
// exactly the counts of the "sent" column; the tests read the programming line back and
// hold it to the "least" column.
//
//   step                         least  sent  packets
//   after power on                  20    20  resets, before the first service-mode packet
//   before a verify or a write       3     3  resets
//   verify                           5     5  identical verify packets
//   write                            5     5  identical write packets
//   recovery after a write           6     6  resets (identical writes would do as well)
//
// After the last verify packet the line carries resets until the acknowledgement window
// and the longest pulse it may start have passed, and kFedReserve beyond
// (ack_classifier.h): the track is never left without a signal while powered, and a
// pulse is seen whole. The power-on resets are followed by as many as cover kFedReserve
// before the base level is read. Those resets also lead the next verify or write.
//
// Compile-time data; any thread.
#pragma once

#include <array>
#include <string_view>

namespace dcc::programming {

struct SequenceStep {
  std::string_view step;
  int least;  // NMRA S-9.2.3
  int sent;   // by this station
};

struct ServiceCounts {
  int powerOnPackets;
  int resetsBefore;
  int verifyRepeats;
  int writeRepeats;
  int recoveryPackets;
};

inline constexpr ServiceCounts kLeastCounts{20, 3, 5, 5, 6};
inline constexpr ServiceCounts kSentCounts{20, 3, 5, 5, 6};

inline constexpr auto kSequenceTable = std::to_array<SequenceStep>({
    {"after power on", kLeastCounts.powerOnPackets, kSentCounts.powerOnPackets},
    {"before a verify or a write", kLeastCounts.resetsBefore, kSentCounts.resetsBefore},
    {"verify", kLeastCounts.verifyRepeats, kSentCounts.verifyRepeats},
    {"write", kLeastCounts.writeRepeats, kSentCounts.writeRepeats},
    {"recovery after a write", kLeastCounts.recoveryPackets, kSentCounts.recoveryPackets},
});

constexpr bool SentMeetsLeast() {
  for (const SequenceStep& row : kSequenceTable) {
    if (row.sent < row.least) return false;
  }
  return true;
}
static_assert(SentMeetsLeast(), "every step sends at least what the standard asks");

}  // namespace dcc::programming
