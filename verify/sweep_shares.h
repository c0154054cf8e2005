// SPDX-License-Identifier: GPL-3.0-or-later
// The sweeps' way of using several threads: indices 0 to count - 1 cut into contiguous
// shares, one per thread, each tallied apart and merged in share order, so that the
// examples a tally keeps come in index order whatever the number of threads. The first
// exception a share throws is rethrown once every thread has joined.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace dcc {

// `work(first, last, tally)` tallies indices first to last - 1; Tally has Merge.
template <typename Tally, typename Work>
Tally SweepInShares(std::uint64_t count, unsigned threads, const Work& work) {
  const unsigned workers = std::max(1u, threads);
  std::vector<Tally> tallies(workers);
  std::vector<std::exception_ptr> errors(workers);
  {
    std::vector<std::jthread> pool;
    for (unsigned w = 0; w < workers; ++w) {
      const std::uint64_t first = count * w / workers;
      const std::uint64_t last = count * (w + 1) / workers;
      pool.emplace_back([&, w, first, last] {
        try {
          work(first, last, tallies[w]);
        } catch (...) {
          errors[w] = std::current_exception();
        }
      });
    }
  }  // jthreads join here
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  Tally result;
  for (const Tally& t : tallies) result.Merge(t);
  return result;
}

}  // namespace dcc
