// SPDX-License-Identifier: GPL-3.0-or-later
// What dccthrottle asks of the station running on a working directory through its
// control socket (local_control/): track power, "stop all", its status; and whether it
// takes extended commands at all, before they are written into files it would not read.
//
// Interface
//   AskPower(dir, on, wait, out, err)   "power on|off", then the status until the signal
//                                       runs (on) or has stopped (off), at most `wait`
//   AskStopAll(dir, wait, out, err)     "stop all", answered once the files hold the stop
//   AskStatus(dir, wait, out, err)      the status, one line per item
//   AskProg(dir, request, wait, out, err)  a programming-track request (--prog-read,
//                                       --prog-write, --prog-address), answered when the
//                                       operation has ended: its result on `out`, or why it
//                                       failed (kExitProgFailed) or was refused
//     Each returns the exit status (exit_status.h) and writes its messages itself.
//   ExtendedRefusal(dir)                empty when an extended command may be written: the
//                                       running station takes them, or no station can be
//                                       asked (the files then wait for whoever reads them);
//                                       else the message why not
//
// A request refused by the socket's pace is asked again, 100 ms apart, within the wait
// (at least 5 s; for the programming track at least 60 s: an operation takes seconds,
// and up to four may wait before it).
//
// Threads: one. Failures: in the exit status and the messages; nothing throws.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "programming/operations.h"

namespace dcc::dccthrottle {

int AskPower(const std::filesystem::path& dir, bool on, std::chrono::milliseconds wait, std::ostream& out,
             std::ostream& err);
int AskStopAll(const std::filesystem::path& dir, std::chrono::milliseconds wait, std::ostream& out,
               std::ostream& err);
int AskStatus(const std::filesystem::path& dir, std::chrono::milliseconds wait, std::ostream& out,
              std::ostream& err);
int AskProg(const std::filesystem::path& dir, const programming::ProgRequest& request,
            std::chrono::milliseconds wait, std::ostream& out, std::ostream& err);
std::string ExtendedRefusal(const std::filesystem::path& dir);

}  // namespace dcc::dccthrottle
