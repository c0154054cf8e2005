// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's --extended and --accessory-pulse: whether the station takes the
// extended command files (the mailbox lines "Dcc", "Weiche", "Signal", "CV" and the files
// DccN.txt) and how long a turnout's output stays on. Off by default: without it the
// station reads, builds and sends exactly what it does without these options.
//
// Constants and pure functions; any thread.
#pragma once

#include <chrono>
#include <string>

namespace dcc {

inline constexpr std::chrono::milliseconds kDefaultAccessoryPulse{100};
inline constexpr std::chrono::milliseconds kLeastAccessoryPulse{20};
inline constexpr std::chrono::milliseconds kMostAccessoryPulse{1000};

struct ExtendedOptions {
  bool On = false;
  // From the end of a turnout's burst of "on" packets to the start of its "off" burst,
  // in line time; kLeastAccessoryPulse to kMostAccessoryPulse.
  std::chrono::milliseconds AccessoryPulse = kDefaultAccessoryPulse;
};

// Empty for a pulse the option takes; else what it takes ("the accessory pulse takes 20
// to 1000 ms").
std::string AccessoryPulseRefusal(long long milliseconds);

}  // namespace dcc
