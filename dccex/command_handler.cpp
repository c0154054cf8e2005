// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/command_handler.h"

#include <charconv>
#include <cstddef>

#include "dccex/loco_report.h"
#include "dccex/speed_mapping.h"

namespace dcc::dccex {
namespace {

constexpr std::string_view kProtocolVersion = "DCC-EX V-5.0.0";
constexpr std::string_view kMotor = "SERIAL";  // the "motor shield": the serial port's TxD

constexpr int kHighestFunction = 68;     // the protocol's function range, F0 to F68
constexpr int kGroupOneFirst = 128;      // 100 F0 F4 F3 F2 F1
constexpr int kGroupTwoFirst = 176;      // 1011 F8 F7 F6 F5
constexpr int kGroupF9First = 160;       // 1010 F12 F11 F10 F9
constexpr int kGroupF13 = 222;           // with BYTE2: F13 to F20
constexpr int kGroupF21 = 223;           // with BYTE2: F21 to F28
constexpr int kGroupF9End = 176;         // 160..175
constexpr int kGroupTwoEnd = 192;        // 176..191
constexpr int kHighestAccessoryDecoder = 510;  // <a ADDRESS ...>: 511 is the broadcast
constexpr int kHighestSubaddress = 3;

using Words = std::vector<std::string_view>;

// The words are views into `text`, so they hold only as long as the frame they were cut from.
// Leading, trailing and repeated blanks give no empty words.
Words SplitBlanks(std::string_view text) {
  Words words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' ||
                                text[at] == '\n'))
      ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\r' &&
           text[at] != '\n')
      ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

// A decimal number: an optional "-" and at most nine digits, nothing else.
std::optional<int> Number(std::string_view word) {
  const std::size_t digits = word.size() - (word.starts_with('-') ? 1 : 0);
  // Nine digits stay within an int (999999999), so the sums made from these numbers later start
  // from a value that fits. A lone "-" has no digits and is refused.
  if (digits == 0 || digits > 9) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops at the first character that does not belong to the number and still reports
  // success, so "12a" is caught only by comparing the end.
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The upper limit depends on the station's mode, so the same number can be refused without
// --extended and accepted with it.
std::optional<int> Cab(std::string_view word, const StationView& station) {
  const std::optional<int> n = Number(word);
  const int highest = station.extended ? throttle::kHighestExtendedNumber : throttle::kHighestNumber;
  if (!n || *n < throttle::kLowestNumber || *n > highest) return std::nullopt;
  return n;
}

// Whether CAB is an extended locomotive (only with --extended).
bool IsExtended(int cab, const StationView& station) {
  // An empty `kind` is tested first because calling an empty std::function throws; without it each
  // cab counts as an ordinary one.
  return station.extended && station.kind && station.kind(cab) == throttle::LocoKind::Extended;
}

std::optional<int> InRange(std::string_view word, int lowest, int highest) {
  const std::optional<int> n = Number(word);
  if (!n || *n < lowest || *n > highest) return std::nullopt;
  return n;
}

// Compares the number and not the text, so "01" is taken as 1.
std::optional<bool> Bit(std::string_view word) {
  const std::optional<int> n = Number(word);
  if (!n || (*n != 0 && *n != 1)) return std::nullopt;
  return *n == 1;
}

Response Reply(std::string text) {
  Response response;
  response.replies.push_back(std::move(text));
  return response;
}
Response Refuse() { return Reply(std::string(kRefusal)); }
Response Command(throttle::LocoCommand command) {
  Response response;
  response.command = std::move(command);
  return response;
}
Response PowerResponse(PowerRequest request) {
  Response response;
  response.power = request;
  return response;
}
// While the signal is stopped the stored status is what went on the line before: the
// files hold what goes on it once it runs again.
Response Report(const StationView& station, int cab) {
  if (IsExtended(cab, station) || !station.running) {
    Response response;
    response.files_report = cab;
    return response;
  }
  return Reply(LocoReport(station.loco(cab)));
}
// A change to a locomotive of the LokN files; answered from them while stopped.
Response SpecifiedChange(throttle::LocoCommand command, const StationView& station) {
  const int number = command.number;
  Response response = Command(std::move(command));
  response.report_change = !station.running;
  if (station.running) response.line_report = LocoReport(station.loco(number));
  return response;
}
Response Order(extended::Order order) {
  Response response;
  response.order = order;
  return response;
}

// Function changes for locomotive `cab`, of whichever kind it is.
Response Functions(int cab, std::vector<throttle::FunctionChange> changes, const StationView& station) {
  if (IsExtended(cab, station)) {
    Response response;
    response.extended_command = ExtendedThrottle{.number = cab, .functions = std::move(changes)};
    return response;
  }
  return SpecifiedChange(throttle::LocoCommand{.number = cab, .functions = std::move(changes)}, station);
}

Response Throttle(const Words& p, const StationView& station) {
  if (p.size() == 1) {
    const std::optional<int> cab = Cab(p[0], station);
    return cab ? Report(station, *cab) : Refuse();
  }
  if (p.size() != 3 && p.size() != 4) return Refuse();
  const bool with_register = p.size() == 4;
  const std::size_t first = with_register ? 1 : 0;
  const std::optional<int> reg = with_register ? Number(p[0]) : std::optional<int>(0);
  const std::optional<int> cab = Cab(p[first], station);
  const std::optional<int> speed = Number(p[first + 1]);
  const std::optional<bool> forward = Bit(p[first + 2]);
  if (!reg || !cab || !speed || !IsProtocolSpeed(*speed) || !forward) return Refuse();

  const throttle::Direction direction = *forward ? throttle::Direction::Forward : throttle::Direction::Reverse;
  Response response;
  if (IsExtended(*cab, station)) {
    response.extended_command = ExtendedThrottle{.number = *cab, .speed = *speed, .direction = direction};
  } else {
    response = SpecifiedChange(
        throttle::LocoCommand{.number = *cab, .speed_value = SpeedValueOfProtocolSpeed(*speed), .direction = direction},
        station);
  }
  if (with_register)
    response.replies.push_back("<T " + std::string(p[0]) + " " + std::string(p[2]) + " " +
                               std::string(p[3]) + ">");
  return response;
}

Response Function(const Words& p, const StationView& station) {
  if (p.size() != 3) return Refuse();
  const std::optional<int> cab = Cab(p[0], station);
  const std::optional<int> function = Number(p[1]);
  const std::optional<bool> on = Bit(p[2]);
  // Two limits apply: a number outside the protocol's range is refused here, while one the
  // protocol knows but this locomotive lacks gets its unchanged report below.
  if (!cab || !function || *function < 0 || *function > kHighestFunction || !on) return Refuse();
  const int count = IsExtended(*cab, station) ? throttle::kExtendedFunctionCount : throttle::kFunctionCount;
  if (*function >= count) return Report(station, *cab);  // cannot be sent
  return Functions(*cab, {{*function, *on}}, station);
}

// A function group's byte: the functions it sets, `count` of them from bit 0 on.
std::vector<throttle::FunctionChange> Group(int byte, int first_function, int count) {
  // Byte 181 is 1011 0101; with first function 5 and count 4 its low bits 0101 set F5 and F7 on,
  // F6 and F8 off. The bits above `count` are ignored, so the caller must have checked them.
  std::vector<throttle::FunctionChange> changes;
  for (int i = 0; i < count; ++i) changes.push_back({first_function + i, (byte >> i & 1) != 0});
  return changes;
}

// BYTE1 selects the group by its range, and whether BYTE2 was sent must agree with it: 222 alone,
// or 144 with a second byte, matches no branch and ends in the refusal at the bottom.
Response FunctionGroup(const Words& p, const StationView& station) {
  if (p.size() != 2 && p.size() != 3) return Refuse();
  const std::optional<int> cab = Cab(p[0], station);
  const std::optional<int> byte1 = Number(p[1]);
  const std::optional<int> byte2 = p.size() == 3 ? Number(p[2]) : std::optional<int>(0);
  if (!cab || !byte1 || !byte2 || *byte2 < 0 || *byte2 > 255) return Refuse();
  const bool second = p.size() == 3;
  const int b = *byte1;
  // F9 and above only for an extended locomotive; for the others the unchanged report.
  const bool extended = IsExtended(*cab, station);
  if (!second && b >= kGroupOneFirst && b < kGroupF9First) {
    // 100 F0 F4 F3 F2 F1: F1..F4 from bit 0, F0 (FL) in bit 4.
    std::vector<throttle::FunctionChange> changes = Group(b, 1, 4);
    // F0 sits above F1 to F4 in this byte, so it is added by itself: 144 is 1001 0000 and turns F0
    // on and F1 to F4 off.
    changes.push_back({0, (b >> 4 & 1) != 0});
    return Functions(*cab, std::move(changes), station);
  }
  if (!second && b >= kGroupF9First && b < kGroupF9End) {
    return extended ? Functions(*cab, Group(b, 9, 4), station) : Report(station, *cab);
  }
  if (!second && b >= kGroupTwoFirst && b < kGroupTwoEnd) return Functions(*cab, Group(b, 5, 4), station);
  // BYTE2 holds eight functions from bit 0 on: 223 with 3 turns F21 and F22 on and F23 to F28 off.
  if (second && (b == kGroupF13 || b == kGroupF21)) {
    return extended ? Functions(*cab, Group(*byte2, b == kGroupF13 ? 13 : 21, 8), station) : Report(station, *cab);
  }
  return Refuse();
}

// <a ADDRESS SUBADDRESS ACTIVATE> or <a LINEAR ACTIVATE>: a turnout's output.
Response Accessory(const Words& p) {
  if (p.size() != 2 && p.size() != 3) return Refuse();
  // back() needs at least one word, which the count check above ensures.
  const std::optional<bool> activate = Bit(p.back());
  std::optional<int> user_address;
  if (p.size() == 3) {
    const std::optional<int> address = InRange(p[0], 1, kHighestAccessoryDecoder);
    const std::optional<int> sub = InRange(p[1], 0, kHighestSubaddress);
    // Four outputs per decoder, counted from 1: address 1 with subaddress 0 gives 1, and address
    // 510 with subaddress 3 gives 509 * 4 + 3 + 1 = 2040.
    if (address && sub) user_address = (*address - 1) * 4 + *sub + 1;
  } else {
    user_address = InRange(p[0], extended::kLowestTurnout, extended::kHighestTurnout);
  }
  if (!activate || !user_address) return Refuse();
  return Order(extended::TurnoutOrder{*user_address, *activate ? 1 : 0});
}

// <w CAB CV VALUE>: a configuration write on the main.
Response WriteOnMain(const Words& p, const StationView& station) {
  if (p.size() != 3) return Refuse();
  const std::optional<int> cab = Cab(p[0], station);
  const std::optional<int> cv = InRange(p[1], extended::kLowestCv, extended::kHighestCv);
  const std::optional<int> value = InRange(p[2], 0, extended::kHighestCvValue);
  if (!cab || !cv || !value) return Refuse();
  // The CV number is passed on as sent, counted from 1. There is no reply here, as the order can
  // still be refused when it is carried out.
  return Order(extended::CvOrder{*cab, *cv, *value});
}

Response Power(char opcode, const Words& p) {
  if (p.size() > 1 || (p.size() == 1 && p[0] != "MAIN")) return Refuse();  // PROG, JOIN
  // The result is only a request; no power state is answered here because the caller must first
  // see whether anything changed.
  return PowerResponse(opcode == '1' ? PowerRequest::Start : PowerRequest::Stop);
}

// A name or label between the protocol's quotes. The roster refuses '"', '<' and '>'
// and control characters; should one come through all the same, it must neither end the
// quoted text nor the frame.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '\'';
    else if (c == '<') quoted += '(';
    else if (c == '>') quoted += ')';
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) quoted += ' ';
    else quoted += c;
  }
  return quoted + '"';
}

Response RosterReply(const Words& p, const StationView& station) {
  static const roster::Roster kEmpty;
  const roster::Roster& roster = station.roster ? *station.roster : kEmpty;
  if (p.size() == 1) {
    std::string reply = "<jR";
    for (const roster::Entry& entry : roster.entries) reply.append(" ").append(std::to_string(entry.number));
    return Reply(reply + ">");
  }
  const std::optional<int> number = Number(p[1]);
  const roster::Entry* entry = number ? roster.Find(*number) : nullptr;
  if (entry == nullptr) return Refuse();
  return Reply("<jR " + std::to_string(entry->number) + " " + Quoted(entry->name) + " " +
               Quoted(roster::LabelsText(*entry)) + ">");
}

// <JT>: the turnouts ordered so far; <JT ID>: one's last ordered state (C closed, T
// thrown, X never ordered: the station has no feedback).
Response TurnoutReply(const Words& p, const StationView& station) {
  const std::map<int, bool> turnouts = station.extended && station.turnouts ? station.turnouts() : std::map<int, bool>{};
  if (p.size() == 1) {
    std::string reply = "<jT";
    for (const auto& [number, thrown] : turnouts) reply += " " + std::to_string(number);
    return Reply(reply + ">");
  }
  const std::optional<int> number = InRange(p[1], extended::kLowestTurnout, extended::kHighestTurnout);
  if (!number) return Refuse();
  const std::string id = std::to_string(*number);
  const auto found = turnouts.find(*number);
  if (found == turnouts.end()) return Reply("<jT " + id + " X>");
  return Reply("<jT " + id + (found->second ? " T" : " C") + " " + Quoted("Turnout " + id) + ">");
}

Response Lists(const Words& p, const StationView& station) {
  if (!p.empty() && p[0] == "R" && p.size() <= 2) return RosterReply(p, station);
  if (!p.empty() && p[0] == "T" && p.size() <= 2) return TurnoutReply(p, station);
  if (p.size() == 1 && p[0] == "A") return Reply("<jA>");
  return Refuse();
}

// <- CAB> or <->: forget a locomotive or all. The station keeps refreshing every
// locomotive the files know, so there is nothing to forget.
Response Forget(const Words& p, const StationView& station) {
  if (p.empty()) return Response{};
  if (p.size() == 1 && Cab(p[0], station)) return Response{};
  return Refuse();
}

// Gives two replies in a fixed order, first the power state and then the identification line.
Response Status(const Words& p, const StationView& station) {
  if (!p.empty()) return Refuse();
  Response response = Reply(PowerReport(station.running));
  response.replies.push_back("<i" + std::string(kProtocolVersion) + " / " + station.name + " / " +
                             std::string(kMotor) + " G-" + station.version + ">");
  return response;
}

}  // namespace

std::string PowerReport(bool running) { return running ? "<p1>" : "<p0>"; }

Response HandleFrame(const Frame& frame, const StationView& station) {
  if (frame.too_long || frame.text.empty()) return Refuse();
  const char opcode = frame.text.front();
  const Words p = SplitBlanks(std::string_view(frame.text).substr(1));
  switch (opcode) {
    case 's': return Status(p, station);
    case 't': return Throttle(p, station);
    case 'F': return Function(p, station);
    case 'f': return FunctionGroup(p, station);
    case '!': {
      if (!p.empty()) return Refuse();
      Response response;
      response.stop_all = true;
      return response;
    }
    case 'c': return p.empty() ? Reply(std::string(kCurrentReply)) : Refuse();
    case '-': return Forget(p, station);
    case '0':
    case '1': return Power(opcode, p);
    case '#':
      return p.empty() ? Reply("<# " + std::to_string(station.extended ? kExtendedLocoSlots : kLocoSlots) + ">")
                       : Refuse();
    case 'a': return station.extended ? Accessory(p) : Refuse();
    case 'w': return station.extended ? WriteOnMain(p, station) : Refuse();
    case 'J': return Lists(p, station);
    default: return Refuse();
  }
}

}  // namespace dcc::dccex
