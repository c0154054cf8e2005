// SPDX-License-Identifier: GPL-3.0-or-later
// Speed and function packets through the stretched encoder and back through the monitor:
// every one of every short address and of a spread of long addresses (the whole sweep,
// all 10366 addresses, runs by hand: dccline verify --loco-packets); and every accessory
// packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encoder/encode_stretched.h"
#include "verify/loco_packet_sweep.h"
#include "verify/stretched_check.h"

namespace dcc {
namespace {

using packets::AddressForm;
using packets::LocoAddress;

// Every short address; long addresses with every value of the second byte, each with a
// first byte of its own that runs through 0xC0..0xE7 (low value mod 40), plus the ends
// of the range.
std::vector<LocoAddress> SampleAddresses() {
  std::vector<LocoAddress> sample;
  for (int n = 1; n <= packets::kMaxShortAddress; ++n) sample.push_back({n, AddressForm::Short});
  constexpr int kHighValues = (packets::kMaxLongAddress >> 8) + 1;  // 40
  for (int low = 1; low < 256; ++low) sample.push_back({((low % kHighValues) << 8) | low, AddressForm::Long});
  for (const int n : {1, 2, 3, 127, 128, 255, 256, 9984, 10238, 10239}) sample.push_back({n, AddressForm::Long});
  return sample;
}

TEST(LocoPacketSweepTest, EverySpeedAndFunctionPacketOfTheSampleReadsBack) {
  const std::vector<LocoAddress> sample = SampleAddresses();
  const StretchedTally t = SweepLocoPackets(sample, kStretchedPreambleDefault, 2);
  EXPECT_EQ(t.messages, kLocoPacketsPerAddress * sample.size());
  EXPECT_EQ(t.exact, t.messages);  // none without a framing, none carried wrong
  EXPECT_EQ(t.noFraming, 0u);
  EXPECT_EQ(t.inexact, 0u) << (t.inexactFaults.empty() ? "" : t.inexactFaults.front());
  EXPECT_GE(t.minPreamble, kStretchedPreambleDefault);
}

// Every turnout output on and off and every signal aspect of every user address.
TEST(LocoPacketSweepTest, EveryAccessoryPacketReadsBack) {
  StretchedChecker checker;
  StretchedTally t;
  auto check = [&](const packets::ComposedPacket& p) {
    ASSERT_TRUE(p.ok()) << p.error();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(p.bytes().data());
    t.Add(p.bytes(), checker.Check({bytes, p.bytes().size()}, kStretchedPreambleDefault));
  };
  for (int u = 1; u <= packets::kMaxBasicAccessory; ++u) {
    for (const int output : {0, 1}) {
      for (const bool on : {false, true}) check(packets::ComposeBasicAccessory({u, output, on}));
    }
  }
  for (int u = 1; u <= packets::kMaxExtendedAccessory; ++u) {
    for (int aspect = 0; aspect <= packets::kMaxAspect; ++aspect) check(packets::ComposeExtendedAccessory({u, aspect}));
  }
  EXPECT_EQ(t.messages, 2040u * 4 + 2043u * 32);
  EXPECT_EQ(t.exact, t.messages);
  EXPECT_EQ(t.inexact, 0u) << (t.inexactFaults.empty() ? "" : t.inexactFaults.front());
}

// The full list the hand-run sweep goes through.
TEST(LocoPacketSweepTest, EveryAddressOfBothForms) {
  const std::vector<LocoAddress> all = EveryLocoAddress();
  ASSERT_EQ(all.size(), 127u + 10239u);
  EXPECT_EQ(all.front().number, 1);
  EXPECT_EQ(all[126].number, 127);
  EXPECT_EQ(all[126].form, AddressForm::Short);
  EXPECT_EQ(all[127].number, 1);
  EXPECT_EQ(all[127].form, AddressForm::Long);
  EXPECT_EQ(all.back().number, 10239);
}

}  // namespace
}  // namespace dcc
