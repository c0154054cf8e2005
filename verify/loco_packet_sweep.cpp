// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/loco_packet_sweep.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "verify/sweep_shares.h"

namespace dcc {
namespace {

using packets::FunctionGroup;
using packets::SpeedSteps;

// Maps a function group to its place in the request's function bits: bit n stands for function n,
// and the group covers count bits from first upwards.
struct GroupBits {
  FunctionGroup group;
  int first;  // lowest function of the group
  int count;
};
// clang-format off
constexpr std::array kGroups = std::to_array<GroupBits>({
  {FunctionGroup::F0ToF4,    0, 5},
  {FunctionGroup::F5ToF8,    5, 4},
  {FunctionGroup::F9ToF12,   9, 4},
  {FunctionGroup::F13ToF20, 13, 8},
  {FunctionGroup::F21ToF28, 21, 8},
});
// clang-format on

class AddressSweep {
 public:
  // Keeps a reference to the tally, which must outlive this object.
  AddressSweep(int minPreamble, StretchedTally& tally) : minPreamble_(minPreamble), tally_(tally) {}

  // Makes 380 speed requests and 576 function requests, 956 in all. kLocoPacketsPerAddress states
  // the same sum separately, so a change to these loops or to kGroups must be carried over there.
  void Run(const packets::LocoAddress& loco) {
    for (const bool forward : {false, true}) {
      // The highest speed code is itself valid, hence <= here and in the loop below.
      for (int code = 0; code <= packets::MaxSpeedCode(SpeedSteps::Fourteen); ++code) {
        // Only the 14-step requests vary the headlight; the others leave that field at its
        // default.
        for (const bool light : {false, true}) {
          Check(packets::SpeedRequest{loco, SpeedSteps::Fourteen, forward, code, light});
        }
      }
      for (const SpeedSteps steps : {SpeedSteps::TwentyEight, SpeedSteps::OneTwentyEight}) {
        for (int code = 0; code <= packets::MaxSpeedCode(steps); ++code) {
          Check(packets::SpeedRequest{loco, steps, forward, code});
        }
      }
    }
    for (const GroupBits& g : kGroups) {
      // Runs through each on/off combination of the group. For F5ToF8, value 3 shifted by 5 sets
      // bits 5 and 6, that is F5 and F6.
      for (std::uint32_t value = 0; value < (1u << g.count); ++value) {
        Check(packets::FunctionRequest{loco, g.group, value << g.first});
      }
    }
  }

 private:
  void Check(const packets::PacketRequest& request) {
    const packets::ComposedPacket packet = packets::Compose(request);
    // Skipping a refused request would leave a gap in the sweep with nothing in the tally to show
    // it, so the sweep stops instead.
    if (!packet.ok()) throw std::logic_error("the composer refused a request of the sweep: " + packet.error());
    const ByteString& data = packet.bytes();
    // The checker takes unsigned bytes. This is a view into packet, not a copy, so it is valid
    // only while packet lives.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    tally_.Add(data, checker_.Check({bytes, data.size()}, minPreamble_));
  }

  StretchedChecker checker_;
  int minPreamble_;
  StretchedTally& tally_;
};

}  // namespace

// The same number appears in both forms, since short 5 and long 5 are different addresses and are
// composed separately. The reserve is the exact final size.
std::vector<packets::LocoAddress> EveryLocoAddress() {
  std::vector<packets::LocoAddress> all;
  all.reserve(packets::kMaxShortAddress + packets::kMaxLongAddress);
  for (int n = 1; n <= packets::kMaxShortAddress; ++n) all.push_back({n, packets::AddressForm::Short});
  for (int n = 1; n <= packets::kMaxLongAddress; ++n) all.push_back({n, packets::AddressForm::Long});
  return all;
}

StretchedTally SweepLocoPackets(std::span<const packets::LocoAddress> addresses, int minPreamble, unsigned threads) {
  // The shares are ranges of indices into addresses, so the span's storage must stay alive and
  // unchanged until the call returns. Each share has its own AddressSweep and hence its own
  // monitor.
  return SweepInShares<StretchedTally>(addresses.size(), threads,
                                       [&](std::uint64_t first, std::uint64_t last, StretchedTally& tally) {
                                         AddressSweep sweep(minPreamble, tally);
                                         for (std::uint64_t i = first; i < last; ++i) sweep.Run(addresses[i]);
                                       });
}

}  // namespace dcc
