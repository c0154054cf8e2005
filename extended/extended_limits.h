// SPDX-License-Identifier: GPL-3.0-or-later
// The ranges of what the extended command files and mailbox lines may name (with
// --extended). The packet ranges are the composer's (packets/compose_packet.h); these add
// what the files and the stream hold.
#pragma once

#include "packets/compose_packet.h"

namespace dcc::extended {

// clang-format off
inline constexpr int kLowestLoco       = 1;
inline constexpr int kHighestLoco      = packets::kMaxLongAddress;        // 10239
inline constexpr int kHighestShort     = packets::kMaxShortAddress;       // 127; above: long only
inline constexpr int kLowestTurnout    = 1;
inline constexpr int kHighestTurnout   = packets::kMaxBasicAccessory;     // 2040
inline constexpr int kLowestSignal     = 1;
inline constexpr int kHighestSignal    = packets::kMaxExtendedAccessory;  // 2043
inline constexpr int kHighestAspect    = packets::kMaxAspect;             // 31
inline constexpr int kLowestCv         = 1;
inline constexpr int kHighestCv        = packets::kMaxCv;                 // 1024
inline constexpr int kHighestCvValue   = 255;
inline constexpr int kHighestFunction  = 28;                              // F0 to F28
// How many extended locomotives the stream holds beside the (up to 99) named by "L" lines.
inline constexpr int kMaxExtendedLocos = 99;
// clang-format on

}  // namespace dcc::extended
