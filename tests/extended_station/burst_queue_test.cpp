// SPDX-License-Identifier: GPL-3.0-or-later
// Where one-shot bursts and a turnout's "off" burst go into the writes, by line time.
#include "extended_station/burst_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder/fixed_lines.h"
#include "station/stream_preambles.h"

namespace dcc {
namespace {

const ByteString kOn = "on-line";  // stand-ins: lines that are not packets join as they are
const ByteString kOff = "off-line";
const ByteString kCv = "cv-line";

std::size_t Bytes(const std::vector<ByteString>& lines) { return JoinPacketLines(lines, 0).size(); }

TEST(LineBytesForTest, WholeFramesThatLastAtLeastTheTime) {
  EXPECT_EQ(LineBytesFor(100, 19200), 192);  // 192 frames of 10 bits: exactly 100 ms
  EXPECT_EQ(LineBytesFor(20, 16457), 33);    // 32.9 frames
  EXPECT_EQ(LineBytesFor(1000, 19200), 1920);
}

// Writes of idle packets one after the other: the "off" burst goes in at the first packet
// boundary at least the pulse after the end of the "on" burst, whichever write that is.
TEST(BurstQueueTest, TheOffBurstFollowsThePulseAcrossWrites) {
  const long long pulse = 192;
  for (std::size_t writeLines : {1u, 4u, 9u, 40u}) {
    SCOPED_TRACE(writeLines);
    BurstQueue queue(pulse, 0);
    queue.Add({.lines = {kOn, kOn}, .offLines = {kOff, kOff}});
    queue.Add({.lines = {kCv, kCv, kCv}, .offLines = {}});
    const std::vector<ByteString> refresh(writeLines, IdlePacketLine);
    std::vector<ByteString> line;  // every write's lines, in order
    long long at = 0;
    for (int write = 0; write < 60 && !queue.Idle(); ++write) {
      const std::vector<ByteString> lines = queue.Lay(refresh, at, 0);
      at += static_cast<long long>(Bytes(lines));
      line.insert(line.end(), lines.begin(), lines.end());
    }
    ASSERT_TRUE(queue.Idle());
    ASSERT_GE(line.size(), 7u);
    EXPECT_EQ(std::vector<ByteString>(line.begin(), line.begin() + 5), (std::vector<ByteString>{kOn, kOn, kCv, kCv, kCv}))
        << "the bursts first, whole";
    const auto off = std::find(line.begin(), line.end(), kOff);
    ASSERT_NE(off, line.end());
    EXPECT_EQ(*(off + 1), kOff);
    const long long onEnd = static_cast<long long>(Bytes({line.begin(), line.begin() + 2}));
    const long long offStart = static_cast<long long>(Bytes({line.begin(), off}));
    EXPECT_GE(offStart - onEnd, pulse);
    EXPECT_LT(offStart - onEnd, pulse + static_cast<long long>(IdlePacketLine.size()) + 3 * static_cast<long long>(kCv.size()))
        << "at the first boundary past the pulse (the CV burst sits inside the pulse)";
  }
}

TEST(BurstQueueTest, ABudgetTakesWholeBurstsAndAtLeastOne) {
  BurstQueue queue(100, 0);
  for (int i = 0; i < 3; ++i) queue.Add({.lines = {kCv, kCv, kCv}, .offLines = {}});
  const std::vector<ByteString> first = queue.Lay({}, 0, 2 * 3 * kCv.size());
  EXPECT_EQ(first.size(), 6u);
  const std::vector<ByteString> second = queue.Lay({}, 0, 1);
  EXPECT_EQ(second.size(), 3u) << "one burst even beyond the budget, never a part of one";
  EXPECT_TRUE(queue.Idle());
}

TEST(BurstQueueTest, ARestartDropsWhatWaitsAndEveryRunningPulse) {
  BurstQueue queue(100, 0);
  queue.Add({.lines = {kOn}, .offLines = {kOff}});
  queue.Lay({}, 0, 0);
  queue.Add({.lines = {kOn}, .offLines = {kOff}});
  EXPECT_FALSE(queue.Idle());
  queue.Restart();
  EXPECT_TRUE(queue.Idle());
  EXPECT_EQ(queue.Lay({IdlePacketLine}, 1000, 0), std::vector<ByteString>{IdlePacketLine});
}

}  // namespace
}  // namespace dcc
