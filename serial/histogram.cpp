// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/histogram.h"

#include <algorithm>
#include <cmath>

namespace dcc {

// Counts each duration as zero, in a fixed-width bucket or as overflow, so that a percentile can
// be found by adding up the counts from the smallest value upward.
void Histogram::Add(std::chrono::nanoseconds sample) {
  ++count_;
  if (sample <= std::chrono::nanoseconds{0}) {
    ++zeros_;
    return;
  }
  max_ = std::max(max_, sample);
  // Bucket i holds (i * width, (i + 1) * width].
  const auto index = static_cast<std::size_t>((sample.count() - 1) / kBucketWidth.count());
  if (index >= kBuckets) {
    ++overflow_;
    return;
  }
  if (buckets_.empty()) buckets_.assign(kBuckets, 0);
  ++buckets_[index];
}

void Histogram::Clear() { *this = Histogram{}; }

std::chrono::nanoseconds Histogram::Percentile(double p) const {
  if (count_ == 0) return std::chrono::nanoseconds{0};
  // The rank sought, rounded up: p = 0.5 of 5 samples gives ceil(2.5) = 3, the third smallest.
  const auto wanted = static_cast<std::uint64_t>(std::ceil(std::clamp(p, 0.0, 1.0) * count_));
  if (wanted <= zeros_) return std::chrono::nanoseconds{0};
  std::uint64_t seen = zeros_;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    seen += buckets_[i];
    if (seen >= wanted) return std::min(max_, kBucketWidth * static_cast<std::int64_t>(i + 1));
  }
  // Reached when the rank falls among the overflowed samples, of which only the maximum is known.
  return max_;
}

}  // namespace dcc
