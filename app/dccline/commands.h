// SPDX-License-Identifier: GPL-3.0-or-later
// The subcommands of dccline. Each takes the words after its name and the standard
// streams, prints its own --help, and returns the exit status:
//   0  done, nothing failed
//   1  a message failed to encode, the line held faults, or the check found a fault
//   2  wrong use: unknown option, missing argument, unreadable input file
// Failures are one-line messages on `err` beginning with "dccline <command>: ".
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace dcc::dccline {

using Args = std::span<const std::string_view>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int RunEncode(Args args, std::istream& in, std::ostream& out, std::ostream& err);
int RunDecode(Args args, std::istream& in, std::ostream& out, std::ostream& err);
int RunVerify(Args args, std::ostream& out, std::ostream& err);

}  // namespace dcc::dccline
