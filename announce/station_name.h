// SPDX-License-Identifier: GPL-3.0-or-later
// The name the station is announced under: --name NAME, or the host's name.
//
// Interface summary
//   DefaultStationName   the host name (gethostname), cut to what a service name holds;
//                        "dccstation" when the system gives none
//   StationNameProblem   why a --name cannot be a service name, or empty when it can:
//                        one to 63 bytes (a DNS label) of UTF-8
//
// Threads: pure functions, any thread. Failures: none thrown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dcc::announce {

// A DNS-SD service name is one DNS label.
inline constexpr std::size_t kMaxNameBytes = 63;

std::string DefaultStationName();
std::string StationNameProblem(std::string_view name);

}  // namespace dcc::announce
