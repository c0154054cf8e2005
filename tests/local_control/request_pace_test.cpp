// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/request_pace.h"

#include <gtest/gtest.h>

namespace dcc::local_control {
namespace {

using namespace std::chrono_literals;

TEST(RequestPaceTest, AllowsSoManyWithinAnySecond) {
  struct Case {
    std::chrono::milliseconds at;
    bool allowed;
  };
  // Three a second.
  const Case cases[] = {
      {0ms, true},     {0ms, true},     {500ms, true},
      {999ms, false},                    // a fourth within the first second
      {1000ms, true},                    // both at 0 have left the second
      {1000ms, true},  {1001ms, false},
      {1500ms, true},                    // the one at 500 has left
      {1500ms, false}, {2500ms, true},
  };
  RequestPace pace(3);
  const RequestPace::Clock::time_point start{};
  for (const Case& c : cases) EXPECT_EQ(pace.Allow(start + c.at), c.allowed) << c.at.count() << " ms";
}

TEST(RequestPaceTest, RefusedRequestsDoNotCount) {
  RequestPace pace(1);
  const RequestPace::Clock::time_point start{};
  EXPECT_TRUE(pace.Allow(start));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(pace.Allow(start + 900ms));
  EXPECT_TRUE(pace.Allow(start + 1000ms)) << "refusals kept no slot";
}

}  // namespace
}  // namespace dcc::local_control
