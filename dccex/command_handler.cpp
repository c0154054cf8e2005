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

using Words = std::vector<std::string_view>;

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
  if (digits == 0 || digits > 9) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<int> Cab(std::string_view word) {
  const std::optional<int> n = Number(word);
  if (!n || *n < throttle::kLowestNumber || *n > throttle::kHighestNumber) return std::nullopt;
  return n;
}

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
Response Report(const StationView& station, int cab) { return Reply(LocoReport(station.loco(cab))); }

Response Throttle(const Words& p, const StationView& station) {
  if (p.size() == 1) {
    const std::optional<int> cab = Cab(p[0]);
    return cab ? Report(station, *cab) : Refuse();
  }
  if (p.size() != 3 && p.size() != 4) return Refuse();
  const bool with_register = p.size() == 4;
  const std::size_t first = with_register ? 1 : 0;
  const std::optional<int> reg = with_register ? Number(p[0]) : std::optional<int>(0);
  const std::optional<int> cab = Cab(p[first]);
  const std::optional<int> speed = Number(p[first + 1]);
  const std::optional<bool> forward = Bit(p[first + 2]);
  if (!reg || !cab || !speed || !IsProtocolSpeed(*speed) || !forward) return Refuse();

  throttle::LocoCommand command;
  command.number = *cab;
  command.speed_value = SpeedValueOfProtocolSpeed(*speed);
  command.direction = *forward ? throttle::Direction::Forward : throttle::Direction::Reverse;
  Response response = Command(std::move(command));
  if (with_register)
    response.replies.push_back("<T " + std::string(p[0]) + " " + std::string(p[2]) + " " +
                               std::string(p[3]) + ">");
  return response;
}

Response Function(const Words& p, const StationView& station) {
  if (p.size() != 3) return Refuse();
  const std::optional<int> cab = Cab(p[0]);
  const std::optional<int> function = Number(p[1]);
  const std::optional<bool> on = Bit(p[2]);
  if (!cab || !function || *function < 0 || *function > kHighestFunction || !on) return Refuse();
  if (*function >= throttle::kFunctionCount) return Report(station, *cab);  // cannot be sent
  return Command(throttle::LocoCommand{.number = *cab,
                                       .speed_value = std::nullopt,
                                       .direction = std::nullopt,
                                       .functions = {{*function, *on}}});
}

// A function group's instruction byte: the functions it sets, from bit `low` on.
Response Group(int cab, int byte, int first_function, int count, int low) {
  throttle::LocoCommand command;
  command.number = cab;
  for (int i = 0; i < count; ++i)
    command.functions.push_back({first_function + i, (byte >> (low + i) & 1) != 0});
  return Command(std::move(command));
}

Response FunctionGroup(const Words& p, const StationView& station) {
  if (p.size() != 2 && p.size() != 3) return Refuse();
  const std::optional<int> cab = Cab(p[0]);
  const std::optional<int> byte1 = Number(p[1]);
  const std::optional<int> byte2 = p.size() == 3 ? Number(p[2]) : std::optional<int>(0);
  if (!cab || !byte1 || !byte2 || *byte2 < 0 || *byte2 > 255) return Refuse();
  const bool second = p.size() == 3;
  const int b = *byte1;
  if (!second && b >= kGroupOneFirst && b < kGroupF9First) {
    // 100 F0 F4 F3 F2 F1: F1..F4 from bit 0, F0 (FL) in bit 4.
    Response response = Group(*cab, b, 1, 4, 0);
    response.command->functions.push_back({0, (b >> 4 & 1) != 0});
    return response;
  }
  if (!second && b >= kGroupF9First && b < kGroupTwoFirst) return Report(station, *cab);
  if (!second && b >= kGroupTwoFirst && b < kGroupTwoFirst + 16) return Group(*cab, b, 5, 4, 0);
  if (second && (b == kGroupF13 || b == kGroupF21)) return Report(station, *cab);
  return Refuse();
}

Response Power(char opcode, const Words& p) {
  if (p.size() > 1 || (p.size() == 1 && p[0] != "MAIN")) return Refuse();  // PROG, JOIN
  return PowerResponse(opcode == '1' ? PowerRequest::Start : PowerRequest::Stop);
}

Response Lists(const Words& p) {
  if (p.size() != 1) return Refuse();
  if (p[0] == "R" || p[0] == "T" || p[0] == "A") return Reply("<j" + std::string(p[0]) + ">");
  return Refuse();
}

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
    case '!': return p.empty() ? PowerResponse(PowerRequest::Stop) : Refuse();
    case '0':
    case '1': return Power(opcode, p);
    case '#': return p.empty() ? Reply("<# " + std::to_string(kLocoSlots) + ">") : Refuse();
    case 'J': return Lists(p);
    default: return Refuse();
  }
}

}  // namespace dcc::dccex
