// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/histogram.h"

#include <gtest/gtest.h>

namespace dcc {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

TEST(HistogramTest, ZerosAreExact) {
  Histogram h;
  for (int i = 0; i < 99; ++i) h.Add(nanoseconds{0});
  h.Add(microseconds{250});
  EXPECT_EQ(h.Count(), 100u);
  EXPECT_EQ(h.Zeros(), 99u);
  EXPECT_EQ(h.Percentile(0.5), nanoseconds{0});
  // Rank 0.99 * 100 = 99 is still one of the 99 zeros. Only rank 100 reaches the 250 us sample.
  EXPECT_EQ(h.Percentile(0.99), nanoseconds{0});
  EXPECT_EQ(h.Percentile(1.0), microseconds{250});
  EXPECT_EQ(h.Max(), microseconds{250});
}

TEST(HistogramTest, PercentileIsTheBucketEdgeAbove) {
  Histogram h;
  h.Add(microseconds{1});
  h.Add(microseconds{15});
  h.Add(microseconds{15});
  h.Add(microseconds{95});
  // Buckets are 10 us wide here. Of four samples, 0.25 is the first (1 us, edge 10) and 0.75 the
  // third (15 us, edge 20).
  EXPECT_EQ(h.Percentile(0.25), microseconds{10});
  EXPECT_EQ(h.Percentile(0.75), microseconds{20});
  EXPECT_EQ(h.Percentile(1.0), microseconds{95});  // the maximum, exact
}

TEST(HistogramTest, LongSamplesOverflowButKeepTheMaximum) {
  Histogram h;
  h.Add(std::chrono::seconds{2});
  h.Add(microseconds{5});
  EXPECT_EQ(h.Count(), 2u);
  // The first of two samples, 5 us, gives the edge at 10 us. The 2 s sample has no bucket edge to
  // give, so the kept maximum answers for it.
  EXPECT_EQ(h.Percentile(0.5), microseconds{10});
  EXPECT_EQ(h.Percentile(1.0), std::chrono::seconds{2});
}

TEST(HistogramTest, EmptyGivesZero) { EXPECT_EQ(Histogram{}.Percentile(0.99), nanoseconds{0}); }

}  // namespace
}  // namespace dcc
