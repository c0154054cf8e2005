// SPDX-License-Identifier: GPL-3.0-or-later
#include "announce/interface_of_address.h"

#include <net/if.h>

#include <gtest/gtest.h>

namespace dcc::announce {
namespace {

struct InterfaceCase {
  const char* address;
  const char* interface;  // nullptr: none
};

TEST(InterfaceOfAddress, FindsTheInterfaceThatHoldsAnAddress) {
  // clang-format off
  const InterfaceCase cases[] = {
    {"127.0.0.1",   "lo"},
    {"fe80::1%lo",  "lo"},     // the scope names it
    {"192.0.2.77",  nullptr},  // a documentation address: on no interface here
    {"2001:db8::9", nullptr},
    {"fe80::1%no-such-interface", nullptr},
    {"not an address", nullptr},
  };
  // clang-format on
  for (const InterfaceCase& c : cases) {
    SCOPED_TRACE(c.address);
    const std::optional<int> index = InterfaceOfAddress(c.address);
    if (c.interface == nullptr) {
      EXPECT_FALSE(index);
    } else {
      ASSERT_TRUE(index);
      EXPECT_EQ(*index, static_cast<int>(if_nametoindex(c.interface)));
    }
  }
}

}  // namespace
}  // namespace dcc::announce
