// SPDX-License-Identifier: GPL-3.0-or-later
// A histogram of durations with constant memory, for line statistics that run for hours:
// exact count of zero samples, buckets 10 microseconds wide up to 100 ms, an overflow
// count and the exact maximum. Not synchronised: its owner guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace dcc {

class Histogram {
 public:
  static constexpr std::chrono::nanoseconds kBucketWidth = std::chrono::microseconds{10};
  static constexpr std::size_t kBuckets = 10'000;  // up to 100 ms; longer samples overflow

  void Add(std::chrono::nanoseconds sample);  // negative samples count as zero
  void Clear();

  std::uint64_t Count() const { return count_; }
  std::uint64_t Zeros() const { return zeros_; }
  std::chrono::nanoseconds Max() const { return max_; }

  // The smallest value that at least the share p (0 to 1) of the samples do not exceed:
  // exact when that is zero or the maximum, otherwise the upper edge of its bucket.
  // Zero when there are no samples.
  std::chrono::nanoseconds Percentile(double p) const;

 private:
  std::vector<std::uint64_t> buckets_;  // created with the first nonzero sample
  std::uint64_t count_ = 0;
  std::uint64_t zeros_ = 0;
  std::uint64_t overflow_ = 0;
  std::chrono::nanoseconds max_{0};
};

}  // namespace dcc
