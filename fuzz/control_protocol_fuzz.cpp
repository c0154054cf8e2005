// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the control socket's lines (local_control/control_protocol.h), what a
// local program sends the station and what dccthrottle reads back.
//
// Promises held: any line is one request kind; a status line that reads is written
// back the same (its fields survive a second round), its pid is positive and its signal
// has no space; an answer's rest holds no control character (its line end included),
// and a text made one line holds none either and keeps its length.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "local_control/control_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace local = dcc::local_control;
  const std::string_view line = dcc::fuzz::AsText(data, size);
  const std::string shown = "line '" + dcc::fuzz::Shown(line) + "'";

  const local::Request request = local::ParseRequest(line);
  FUZZ_CHECK(request == local::ParseRequest(line), shown + ": read differently the second time");

  if (const std::optional<local::StationStatus> status = local::ParseStatusLine(line)) {
    FUZZ_CHECK(status->Pid > 0, shown + ": pid");
    FUZZ_CHECK(status->Signal.find(' ') == std::string::npos && !status->Signal.empty(), shown + ": signal");
    const std::string written = local::StatusLine(*status);
    const std::optional<local::StationStatus> again = local::ParseStatusLine(written);
    FUZZ_CHECK(again.has_value(), shown + ": its status line does not read back: " + written);
    FUZZ_CHECK(again->Pid == status->Pid && again->Extended == status->Extended &&
                   again->QuickCycle == status->QuickCycle && again->Signal == status->Signal &&
                   again->PowerOnAllowed == status->PowerOnAllowed && again->Servers == status->Servers,
               shown + ": its status line reads back otherwise");
  }

  const local::Answer answer = local::AnswerOf(line);
  for (const char c : answer.Rest)
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != '\x7f', shown + ": a control character in the rest");
  const std::string one = local::OneLine(line);
  FUZZ_CHECK(one.size() == line.size() && one.find_first_of("\r\n") == std::string::npos, shown + ": not one line");
  if (answer.Kind == local::AnswerKind::Unreadable && !line.empty())
    FUZZ_CHECK(!line.starts_with("ok ") && !line.starts_with("status "), shown + ": unreadable");
  return 0;
}
