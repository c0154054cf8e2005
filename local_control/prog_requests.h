// SPDX-License-Identifier: GPL-3.0-or-later
// The programming-track requests of the control socket (control_protocol.h for the rest),
// for dccthrottle --prog-read, --prog-write and --prog-address:
//
//   prog read CV            ->  "ok prog read CV VALUE"
//   prog write CV VALUE     ->  "ok prog write CV VALUE"   (written and verified)
//   prog address            ->  "ok prog address N short|long"
//   prog address N          ->  "ok prog address N short|long"   (1..127 short, 128..10239 long)
//   any of them             ->  "failed <why>"   the operation's failure ("no decoder answers",
//                                                "no acknowledgement", "detector stuck", ...)
//                               "refused <why>"  no programming track, its queue full, a
//                                                value out of range
//   a "prog" line of another shape -> "error <why>"
// The answer comes when the operation has ended: seconds (a CV read is some 18 verifies).
//
// Interface
//   ParseProgRequest(line)          NotProg, Bad (with the reason) or the request
//   ProgRequestLine(request)        the line for a request (the client side)
//   ProgAnswerLine(request, result) the answer to a request once its operation has ended
//   ReadProgAnswer(rest)            the fields of an "ok prog ..." answer (after "ok ")
//
// Pure functions; any thread. Failures: none (what cannot be read is NotProg/Bad/nothing).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "programming/operations.h"

namespace dcc::local_control {

inline constexpr std::string_view kNoProgrammingTrack =
    "no programming track: the station was started without --prog-port";

struct ProgRequestParse {
  enum class Outcome { NotProg, Bad, Request };
  Outcome Result = Outcome::NotProg;
  programming::ProgRequest Request;
  std::string Why;  // Bad
};

ProgRequestParse ParseProgRequest(std::string_view line);
std::string ProgRequestLine(const programming::ProgRequest& request);
std::string ProgAnswerLine(const programming::ProgRequest& request, const programming::OpResult& result);

struct ProgAnswer {
  int Cv = 0;             // read, write
  int Value = 0;          // the CV's value, or the address
  bool LongAddress = false;
};
// `rest`: the answer after "ok ", for the request asked.
std::optional<ProgAnswer> ReadProgAnswer(const programming::ProgRequest& request, std::string_view rest);

}  // namespace dcc::local_control
