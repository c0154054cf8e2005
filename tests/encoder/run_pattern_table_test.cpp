// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/run_pattern_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace dcc::run_pattern {
namespace {

using RunName = run_pattern::Run;

// The rows of `node` tried one by one from the top, as the tables read.
const Row* FirstRowTriedInOrder(Node node, const RunView& view) {
  for (const Row& row : RowsOf(node)) {
    if (Holds(row, view)) return &row;
  }
  return nullptr;
}

// The runs that some row of `node` tests.
std::vector<RunName> RunsTestedBy(Node node) {
  std::vector<RunName> runs;
  for (const Row& row : RowsOf(node)) {
    for (const Test& test : row.when.list) {
      const bool onRun = test.values != ~std::uint64_t{0} || !test.above;
      bool listed = false;
      for (RunName run : runs) listed |= run == test.run;
      if (onRun && !listed) runs.push_back(test.run);
    }
  }
  return runs;
}

// FirstRowThatHolds finds the row by masks derived from the rows; it must pick the row that
// trying them in order picks, for every combination of flags and of values of the runs the
// node tests (values past the largest that any row names included).
TEST(RunPatternTableTest, FirstRowThatHoldsPicksTheFirstRowInOrder) {
  constexpr std::array<std::int32_t, 18> Values = {0, 1,  2,  3,  4,  5,  6,  7,  8,
                                                   9, 10, 11, 15, 16, 17, 63, 64, 200};
  for (int n = 0; n < NodeCount; ++n) {
    const auto node = static_cast<Node>(n);
    SCOPED_TRACE(NameOf(node));
    const std::vector<RunName> runs = RunsTestedBy(node);
    ASSERT_LE(runs.size(), 3u);
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < runs.size(); ++i) combinations *= Values.size();
    int rowsReached = 0;
    std::vector<bool> reached(RowsOf(node).size());
    for (unsigned flags = 0; flags < (1u << (FlagCount - 1)); ++flags) {
      for (std::size_t combination = 0; combination < combinations; ++combination) {
        RunView view;
        for (int f = 0; f + 1 < FlagCount; ++f)
          view.flags[static_cast<std::size_t>(f)] = ((flags >> f) & 1) != 0;
        std::size_t rest = combination;
        for (RunName run : runs) {
          view.runs[static_cast<std::size_t>(run)] = Values[rest % Values.size()];
          rest /= Values.size();
        }
        const Row* expected = FirstRowTriedInOrder(node, view);
        const Row* found = FirstRowThatHolds(node, view);
        ASSERT_EQ(found, expected) << "flags " << flags << ", combination " << combination;
        if (found != nullptr) {
          const auto index = static_cast<std::size_t>(found - RowsOf(node).data());
          rowsReached += reached[index] ? 0 : 1;
          reached[index] = true;
        }
      }
    }
    // The sweep reaches every row, so every row's masks were compared.
    EXPECT_EQ(rowsReached, static_cast<int>(RowsOf(node).size()));
  }
}

}  // namespace
}  // namespace dcc::run_pattern
