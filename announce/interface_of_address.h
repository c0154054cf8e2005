// SPDX-License-Identifier: GPL-3.0-or-later
// The network interface that holds an address: where a listener bound to one address
// is announced. The lookup the station gives PlanAnnouncements (announce_plan.h).
//
//   InterfaceOfAddress("192.168.1.20")  the index of the interface with that address
//   InterfaceOfAddress("fe80::1%eth0")  the index of eth0 (the scope names it)
//
// Threads: any thread (getifaddrs). Failures: none thrown; an address that no interface
// has, text that is no address, or a failing getifaddrs give no index.
#pragma once

#include <optional>
#include <string_view>

namespace dcc::announce {

std::optional<int> InterfaceOfAddress(std::string_view address);

}  // namespace dcc::announce
