// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/reset_pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace dcc {
namespace {

using namespace std::chrono_literals;
using Answer = ResetPace::Answer;

TEST(ResetPace, AtMostTwoResetsWithinAnySecond) {
  struct Case {
    std::chrono::milliseconds at;
    bool allowed;  // what the station answers, when asked
    Answer expected;
  };
  // One ResetPace takes the rows in order, so each answer depends on the rows before it. At 1010
  // ms the resets of 20 and 1000 ms both lie within the last second, hence TooSoon; at 1020 ms the
  // one of 20 ms is exactly a second old and no longer counts.
  const std::vector<Case> cases = {
      {0ms, true, Answer::Asked},
      {10ms, false, Answer::NotAllowed},  // not counted
      {20ms, true, Answer::Asked},
      {30ms, true, Answer::TooSoon},
      {999ms, true, Answer::TooSoon},
      {1000ms, true, Answer::Asked},  // the first has left the second
      {1010ms, true, Answer::TooSoon},
      {1020ms, true, Answer::Asked},
      {1500ms, true, Answer::TooSoon},
  };
  ResetPace pace;
  const ResetPace::Clock::time_point start{1000s};
  int calls = 0;
  for (const Case& c : cases) {
    const int before = calls;
    // The time is handed in, so the test never waits.
    const Answer answer = pace.Ask(start + c.at, [&] {
      ++calls;
      return c.allowed;
    });
    EXPECT_EQ(answer, c.expected) << c.at.count() << " ms";
    EXPECT_EQ(calls - before, c.expected == Answer::TooSoon ? 0 : 1) << "a paced reset never reaches the station";
  }
}

}  // namespace
}  // namespace dcc
