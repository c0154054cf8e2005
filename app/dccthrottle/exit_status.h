// SPDX-License-Identifier: GPL-3.0-or-later
// dccthrottle's exit statuses, as its --help and manual page state them.
#pragma once

namespace dcc::dccthrottle {

inline constexpr int kExitTaken = 0;      // the station took the command (or --show, --help)
inline constexpr int kExitNotTaken = 1;   // not taken in time: a command is still in the mailbox,
                                          // or the signal did not reach the power asked for
inline constexpr int kExitUsage = 2;      // a bad command line, or a command refused as given
inline constexpr int kExitFiles = 3;      // the files or the station's control socket failed
inline constexpr int kExitBlocked = 4;    // the mailbox holds what the station refuses: nothing written
inline constexpr int kExitNoStation = 5;  // --power, --stop-all, --status: no station runs here
inline constexpr int kExitRefused = 6;    // the running station refuses it (nothing written)
inline constexpr int kExitProgFailed = 7; // --prog-*: the operation on the programming track failed

}  // namespace dcc::dccthrottle
