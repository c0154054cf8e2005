// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/control_protocol.h"

#include <charconv>
#include <limits>

namespace dcc::local_control {
namespace {

// Turns protocol lines into values and back, keeping no state. StatusLine writes key=value words;
// ParseStatusLine splits them with Words and looks them up by key, so the two must change
// together. ParseRequest compares whole lines, while AnswerOf looks at the first word and passes
// the remainder through OneLine. The names here are the servers ParseStatusLine looks for, and
// their order is the order of its result.
constexpr std::string_view kServerNames[] = {"http", "dccex", "withrottle"};

// Runs of spaces give no empty words: "a  b" gives "a" and "b". The words are views into the line,
// whose text must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = line.find(' ', at);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > at) words.push_back(line.substr(at, stop - at));
    at = stop + 1;
  }
  return words;
}

std::optional<bool> YesNo(std::string_view text, std::string_view yes, std::string_view no) {
  if (text == yes) return true;
  if (text == no) return false;
  return std::nullopt;
}

}  // namespace

// The match is exact after one '\r' is taken off: "power off " with a space at its end is Unknown.
Request ParseRequest(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) return Request::Empty;
  if (line == kRequestStatus) return Request::Status;
  if (line == kRequestPowerOff) return Request::PowerOff;
  if (line == kRequestPowerOn) return Request::PowerOn;
  if (line == kRequestStopAll) return Request::StopAll;
  return Request::Unknown;
}

std::string StatusLine(const StationStatus& status) {
  std::string line = "status pid=" + std::to_string(status.Pid);
  line += status.Extended ? " extended=yes" : " extended=no";
  line += status.QuickCycle ? " cycle=quick" : " cycle=standard";
  line += " signal=" + status.Signal;
  line += status.PowerOnAllowed ? " power-on=allowed" : " power-on=not-allowed";
  // A space in a name or an address would make ParseStatusLine see two words.
  for (const auto& [name, address] : status.Servers) line += " " + name + "=" + address;
  return line;
}

std::optional<StationStatus> ParseStatusLine(std::string_view line) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty() || words[0] != "status") return std::nullopt;
  std::map<std::string_view, std::string_view> fields;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::size_t equals = words[i].find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    // The split is at the first '=', so a value may hold more of them. A key given twice, as in
    // "pid=1 pid=2", refuses the whole line, so neither value wins silently.
    if (!fields.emplace(words[i].substr(0, equals), words[i].substr(equals + 1)).second) return std::nullopt;
  }
  StationStatus status;
  const auto field = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto found = fields.find(name);
    if (found == fields.end()) return std::nullopt;
    return found->second;
  };
  const std::optional<std::string_view> pid = field("pid");
  long value = 0;
  if (!pid) return std::nullopt;
  // from_chars stops at the first character that is no digit: "12ab" reads as 12 with ptr at 'a',
  // which is why ptr is compared with the end as well.
  const std::from_chars_result read = std::from_chars(pid->data(), pid->data() + pid->size(), value);
  // A process id is a pid_t: a number beyond it is no process of this machine.
  if (read.ec != std::errc() || read.ptr != pid->data() + pid->size() || value <= 0 ||
      value > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  status.Pid = static_cast<pid_t>(value);
  // A missing field becomes "", which matches neither word, so it refuses the line just as a
  // misspelt value does.
  const std::optional<bool> extended = YesNo(field("extended").value_or(""), "yes", "no");
  const std::optional<bool> quick = YesNo(field("cycle").value_or(""), "quick", "standard");
  const std::optional<bool> powerOn = YesNo(field("power-on").value_or(""), "allowed", "not-allowed");
  const std::optional<std::string_view> signal = field("signal");
  if (!extended || !quick || !powerOn || !signal || signal->empty()) return std::nullopt;
  status.Extended = *extended;
  status.QuickCycle = *quick;
  status.PowerOnAllowed = *powerOn;
  status.Signal = std::string(*signal);
  // Servers are optional, and keys that nobody asks for are ignored, so an additional field does
  // not make the line unreadable.
  for (const std::string_view name : kServerNames)
    if (const std::optional<std::string_view> address = field(name))
      status.Servers.emplace_back(std::string(name), std::string(*address));
  return status;
}

std::string OneLine(std::string_view text) {
  std::string line(text);
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 letters
  // would turn into spaces.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = ' ';
  return line;
}

Answer AnswerOf(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t space = line.find(' ');
  // Without a space, the count is npos and the whole line is the first word.
  const std::string_view first = line.substr(0, space);
  Answer answer;
  answer.Rest = space == std::string_view::npos ? std::string() : OneLine(line.substr(space + 1));
  // A first word that matches none of these leaves Kind at its default, Unreadable.
  if (first == "ok") answer.Kind = AnswerKind::Ok;
  else if (first == "refused") answer.Kind = AnswerKind::Refused;
  else if (first == "failed") answer.Kind = AnswerKind::Failed;
  else if (first == "error") answer.Kind = AnswerKind::Error;
  else if (first == "status") answer.Kind = AnswerKind::Status;
  return answer;
}

}  // namespace dcc::local_control
