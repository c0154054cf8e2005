// SPDX-License-Identifier: GPL-3.0-or-later
// The control socket's protocol: one request a line, one answer a line, in order.
//
//   status      ->  "status pid=1234 extended=no cycle=standard signal=running
//                    power-on=not-allowed http=127.0.0.1:8080 ..." (one line; the
//                    servers running follow as name=address: http, dccex, withrottle)
//   power off   ->  "ok power off"   the station's "Notaus" (asked; the signal stops at
//                                    the line thread's next step)
//   power on    ->  "ok power on"    its "Notaus-Reset" (asked), or "refused <why>"
//   stop all    ->  "ok stop all"    once the files hold every locomotive stopped, or
//                                    "failed <the writer's words>"
//   otherwise   ->  "error <why>"    (an unknown request, an empty line, a line too long)
// Lines end with "\n" ("\r\n" is taken too) and hold at most kMaxLineBytes before it.
//
// Interface
//   ParseRequest(line)          the request a line (without its end) asks for
//   StatusLine(status)          the answer to "status"
//   ParseStatusLine(line)       its fields, or nothing for a line that is not one
//   AnswerOf(line)              an answer's kind and the rest of its line, with no
//                               control character (each one a space)
//   OneLine(text)               text as one line of the protocol: every control
//                               character (line ends included) a space, so that a
//                               message quoting a file's line can neither split the
//                               answer nor reach a terminal as a control sequence
//
// Pure functions; any thread. Failures: none (what cannot be read is Unknown/nothing).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dcc::local_control {

inline constexpr std::size_t kMaxLineBytes = 64;
// The longest answer a client reads (a status line with every server's address).
inline constexpr std::size_t kMaxAnswerBytes = 1024;

enum class Request { Status, PowerOff, PowerOn, StopAll, Empty, Unknown };

inline constexpr const char* kRequestStatus = "status";
inline constexpr const char* kRequestPowerOff = "power off";
inline constexpr const char* kRequestPowerOn = "power on";
inline constexpr const char* kRequestStopAll = "stop all";

Request ParseRequest(std::string_view line);

// What "status" tells: fixed at the start (the process, its options, its servers) and
// live (the signal).
struct StationStatus {
  pid_t Pid = 0;
  bool Extended = false;
  bool QuickCycle = false;
  std::string Signal;    // "running", "stopped" or "lost"
  bool PowerOnAllowed = false;
  std::vector<std::pair<std::string, std::string>> Servers;  // name, address
};

std::string StatusLine(const StationStatus& status);
std::optional<StationStatus> ParseStatusLine(std::string_view line);

enum class AnswerKind { Ok, Refused, Failed, Error, Status, Unreadable };
struct Answer {
  AnswerKind Kind = AnswerKind::Unreadable;
  std::string Rest;  // after the first word and its space
};
Answer AnswerOf(std::string_view line);
std::string OneLine(std::string_view text);

}  // namespace dcc::local_control
