// SPDX-License-Identifier: GPL-3.0-or-later
// Every speed and function packet a locomotive can be sent, through the stretched encoder
// and back through the line monitor: for each address, the 14-step speeds with the
// headlight on and off, the 28- and 128-step speeds, every speed code in both directions,
// and every value of the five function groups, all composed by the packet composer.
// `dccline verify --loco-packets` runs it over every address of both forms.
//
// Threads: the sweep starts `threads` workers (std::thread), each with its own
// StretchedChecker over a contiguous share of the addresses, and joins them all before it
// returns; an exception in a worker is rethrown after the join. A request the composer
// refuses is a fault of the composer: std::logic_error.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "packets/compose_packet.h"
#include "verify/stretched_sweep.h"

namespace dcc {

// 2 x (16 x 2 + 30 + 128) speed packets and 32 + 16 + 16 + 256 + 256 function packets.
inline constexpr std::uint64_t kLocoPacketsPerAddress = 2 * (16 * 2 + 30 + 128) + 32 + 16 + 16 + 256 + 256;

// Short 1..127, then long 1..10239.
std::vector<packets::LocoAddress> EveryLocoAddress();

StretchedTally SweepLocoPackets(std::span<const packets::LocoAddress> addresses, int minPreamble, unsigned threads);

}  // namespace dcc
