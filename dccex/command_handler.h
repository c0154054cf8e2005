// SPDX-License-Identifier: GPL-3.0-or-later
// One protocol command against the station: the replies to its sender, the work for the
// command writer, and what it asks of the station (the signal to stop or start, every
// train to stop).
//
// Principles of operation
//   A frame's text is an opcode (its first character) and parameters separated by
//   blanks. Served (anything else, and bad parameters, is answered "<X>" and changes
//   nothing; CAB is a locomotive number 1 to 99):
//     <s>                      <p1> or <p0>, then <iDCC-EX V-5.0.0 / NAME / SERIAL G-VERSION>
//     <t CAB SPEED DIR>        speed -1 (emergency stop), 0, 1..126; DIR 1 forward, 0 reverse
//     <t REG CAB SPEED DIR>    the same, answered <T REG SPEED DIR> as received
//     <t CAB>                  the locomotive's report
//     <F CAB FUNC STATE>       F0 (FL) to F8 set; F9 to F68 answered with the unchanged report
//     <f CAB BYTE1 [BYTE2]>    128..159 sets FL, F1..F4; 176..191 F5..F8; 160..175 and
//                              222/223 BYTE2 (F9 and above) the unchanged report
//     <!>                      stop all trains (stop_all/stop_all_trains.h), power kept
//     <0>  <0 MAIN>            the station's emergency stop (track power off)
//     <1>  <1 MAIN>            the station's "Notaus-Reset" (track power on)
//     <#>                      <# 99>
//     <c>                      <c "CurrentMAIN" 0 C "Milli" "0" 0 "1" 0>: the station
//                              measures no current, so the value and limits are 0
//     <- CAB>  <->             accepted, no reply, nothing changed: the station
//                              refreshes every locomotive the files know
//     <JR>                     <jR ID1 ID2 ...>: the roster's numbers (<jR> when empty)
//     <JR ID>                  <jR ID "NAME" "LABELS">: labels as roster.txt writes them
//     <JT>                     <jT ID1 ID2 ...>: the turnouts ordered so far (with
//                              --extended; <jT> when none)
//     <JT ID>                  <jT ID C|T "Turnout ID">: its last ordered state; one
//                              never ordered <jT ID X>
//     <JA>                     <jA>: no routes or automations
//   The report of a locomotive is what goes on the line while the signal runs (the
//   station's stored status); while it is stopped, what the files hold, which is what
//   goes on the line when it runs again: then a report is read from the files on the
//   writer's thread (Response::files_report), and a command's change is answered with
//   the report of the files it wrote (Response::report_change) to every client, since
//   no poll of the station announces it. While it runs the station announces a change
//   to every client; a command that changes nothing on the line is answered to its
//   sender (Response::line_report), so that every command has its answer.
//   With --extended (StationView::extended) CAB runs from 1 to 10239. A CAB that the
//   command writer takes for an extended locomotive (StationView::kind) becomes an
//   ExtendedThrottle (extended_request.h), its report a request for it, both carried
//   out where its file is read:
//     <t ...>                  as above, the speed mapped by the locomotive's steps
//     <F CAB FUNC STATE>       F0 to F28 set; F29 to F68 answered with the unchanged report
//     <f CAB BYTE1 [BYTE2]>    also 160..175 (F9..F12), 222 BYTE2 (F13..F20), 223 BYTE2
//                              (F21..F28)
//   and for every CAB, and without a locomotive:
//     <a ADDRESS SUB ACTIVATE> turnout (ADDRESS - 1) * 4 + SUB + 1 (ADDRESS 1..510, SUB
//                              0..3), output ACTIVATE (1 thrown, 0 closed); no reply
//     <a LINEAR ACTIVATE>      turnout LINEAR (1..2040), the same
//     <w CAB CV VALUE>         configuration write on the main (CV 1..1024, VALUE
//                              0..255); no reply, "<X>" when the writer refuses it
//     <#>                      <# 198>
//   Without it every one of these answers as above ("<a>" and "<w>" with "<X>").
//   Whether the stop or reset changed anything, and so what to answer, is the caller's
//   to find out: it runs the station's own handlers.
//
// Pure functions; any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dccex/extended_request.h"
#include "dccex/frame_reader.h"
#include "extended/extended_limits.h"
#include "extended/order_line.h"
#include "roster/roster_text.h"
#include "throttle/command_writer.h"
#include "throttle/loco_command.h"

namespace dcc::dccex {

inline constexpr int kLocoSlots = 99;  // answered to <#>
// With --extended: the stream holds as many extended locomotives beside them.
inline constexpr int kExtendedLocoSlots = kLocoSlots + extended::kMaxExtendedLocos;

enum class PowerRequest { None, Stop, Start };

// What a command needs to know of the station.
struct StationView {
  bool running = false;                               // the signal runs
  std::function<throttle::LocoState(int number)> loco;  // what goes on the line, 1..99
  std::string name = "dccstation";                    // in the <i...> reply
  std::string version;
  bool extended = false;                              // the station runs with --extended
  // With `extended`: the kind of locomotive CAB is (CommandWriter::KindOf, 1..10239).
  std::function<throttle::LocoKind(int number)> kind;
  std::shared_ptr<const roster::Roster> roster;  // roster.txt as last read; null: empty
  // With `extended`: the turnouts ordered so far, number -> thrown (WriterThread::
  // OrderedTurnouts); none: no turnout ordered.
  std::function<std::map<int, bool>()> turnouts;
};

struct Response {
  std::vector<std::string> replies;                 // to the sender, in order, no line ends
  std::optional<throttle::LocoCommand> command;     // for the command writer
  PowerRequest power = PowerRequest::None;
  bool stop_all = false;                            // <!>: StopAllTrains
  // With --extended, for the writer's thread:
  std::optional<ExtendedThrottle> extended_command;  // an extended locomotive's change
  // A report of the files, to the sender: an extended locomotive's always, one of the
  // LokN files while the signal is stopped.
  std::optional<int> files_report;
  // A command to a locomotive of the LokN files while the signal is stopped: the report
  // of what its files hold afterwards, to every client.
  bool report_change = false;
  // The same while it runs: the report of what was on the line when the command came.
  // Should the files afterwards report the same, the station announces no change, so the
  // sender is answered with it.
  std::optional<std::string> line_report;
  std::optional<extended::Order> order;              // a one-shot order; "<X>" when refused
};

inline constexpr std::string_view kRefusal = "<X>";
inline constexpr std::string_view kCurrentReply = "<c \"CurrentMAIN\" 0 C \"Milli\" \"0\" 0 \"1\" 0>";

Response HandleFrame(const Frame& frame, const StationView& station);

// "<p1>" when `running`, else "<p0>".
std::string PowerReport(bool running);

}  // namespace dcc::dccex
