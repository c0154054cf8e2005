// SPDX-License-Identifier: GPL-3.0-or-later
// The programming-track commands of a DCC-EX client served (prog_commands.h for the
// forms): looked at before the other commands, so that "<1 PROG>" and "<0 PROG>" are
// not taken for "<1>" and "<0>".
//
// Principles of operation
//   A frame that is a programming command goes to the programming thread
//   (programming/programming_thread.h) as a request; its reply comes back through the
//   server's Poster (net/queued_calls.h) and is handed to `reply` on the server's thread,
//   once the operation has ended (seconds: a CV read is some 18 verifies). The thread's
//   bound (4 waiting beside the one running, for every front end together) answers a
//   request beyond it at once with the failed form (VALUE -1). Without a programming
//   track (no --prog-port) every command is answered at once with its failed form
//   ("<r CV -1>", "<p0 PROG>"). A frame of the wrong shape is "<X>".
//
// Interface summary
//   TakeProgCommand(text, thread, post, reply)   true when `text` was a programming
//                                                command (answered now or later)
//
// Threads: called on the server's thread; `reply` runs there. Failures: none of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "net/queued_calls.h"
#include "programming/programming_thread.h"

namespace dcc::dccex {

inline constexpr std::string_view kNoProgrammingTrack = "no programming track (dccstation --prog-port)";

// `thread` null: the station has no programming track.
bool TakeProgCommand(std::string_view text, programming::ProgrammingThread* thread, const QueuedCalls::Poster& post,
                     std::function<void(const std::string&)> reply);

}  // namespace dcc::dccex
