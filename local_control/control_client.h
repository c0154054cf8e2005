// SPDX-License-Identifier: GPL-3.0-or-later
// AskStation: one request to the station's control socket (control_protocol.h) and its
// answer, for dccthrottle. Plain POSIX: connect, write the line, wait for one line back.
//
// Interface
//   AskStation(socket, request, patience)
//     NoStation  nothing listens at `socket` (no file, or a stale one left behind)
//     Answered   the answer's line, without its end
//     Failed     the station could not be asked or did not answer within `patience`
//                (the reason in Failure)
//
// Threads: any. Failures: as above; never throws for a socket's errors, and never raises
// SIGPIPE.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace dcc::local_control {

struct StationReply {
  enum class Outcome { NoStation, Answered, Failed };
  Outcome Result = Outcome::Failed;
  std::string Line;     // Answered
  std::string Failure;  // Failed
};

StationReply AskStation(const std::filesystem::path& socket, std::string_view request,
                        std::chrono::milliseconds patience);

}  // namespace dcc::local_control
