// One protocol command against the station: the replies to its sender, the change for
// the command writer, and whether the signal is to stop or start.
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
//     <!>  <0>  <0 MAIN>       the station's emergency stop
//     <1>  <1 MAIN>            the station's "Notaus-Reset"
//     <#>                      <# 99>
//     <JR> <JT> <JA>           <jR> <jT> <jA>: no roster, turnouts or automations
//   The report of a locomotive is what goes on the line (loco_report.h). Whether the
//   stop or reset changed anything, and so what to answer, is the caller's to find out:
//   it runs the station's own handlers.
//
// Pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dccex/frame_reader.h"
#include "throttle/loco_command.h"

namespace dcc::dccex {

inline constexpr int kLocoSlots = 99;  // answered to <#>

enum class PowerRequest { None, Stop, Start };

// What a command needs to know of the station.
struct StationView {
  bool running = false;                               // the signal runs
  std::function<throttle::LocoState(int number)> loco;  // what goes on the line, 1..99
  std::string name = "dccstation";                    // in the <i...> reply
  std::string version;
};

struct Response {
  std::vector<std::string> replies;                 // to the sender, in order, no line ends
  std::optional<throttle::LocoCommand> command;     // for the command writer
  PowerRequest power = PowerRequest::None;
};

inline constexpr std::string_view kRefusal = "<X>";

Response HandleFrame(const Frame& frame, const StationView& station);

// "<p1>" when `running`, else "<p0>".
std::string PowerReport(bool running);

}  // namespace dcc::dccex
