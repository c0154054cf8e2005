// SPDX-License-Identifier: GPL-3.0-or-later
#include "roster/roster_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "roster/line_spans.h"
#include "roster/utf8_text.h"

namespace dcc::roster {
namespace {

// Turns the roster's text into entries and messages, and entries back into text. ReadRosterLine
// checks one line in a fixed order and stops at the first broken rule, so a refused line carries
// one reason. ReadRoster runs it over a whole file and adds the checks that need earlier lines:
// distinct numbers and distinct names. The helpers pass views into the caller's bytes, which are
// copied into strings only when an entry is built.
enum class Fault {
  NotUtf8,
  TooManyFields,
  BadNumber,
  NoName,
  SlashInName,
  ForbiddenInName,
  LongName,
  TooManyLabels,
  ForbiddenInLabel,
  LongLabel,
};

struct FaultRow {
  Fault fault;
  std::string_view text;  // a label's faults follow "Funktion Fn "
};

// clang-format off
constexpr std::array kFaults = std::to_array<FaultRow>({
  {Fault::NotUtf8,          "kein gültiges UTF-8"},
  {Fault::TooManyFields,    "mehr als drei Felder (Nummer;Name;Funktionen): ; ist in Namen und Funktionen nicht erlaubt"},
  {Fault::BadNumber,        "Lok-Nummer 1 bis 10239 erwartet"},
  {Fault::NoName,           "Name fehlt"},
  {Fault::SlashInName,      "/ ist im Namen nicht erlaubt"},
  {Fault::ForbiddenInName,  "Name enthält ein Steuerzeichen, \", <, >, ]\\[ oder }|{"},
  {Fault::LongName,         "Name länger als 32 Zeichen"},
  {Fault::TooManyLabels,    "mehr als 29 Funktionen (F0 bis F28)"},
  {Fault::ForbiddenInLabel, "enthält ein Steuerzeichen, \", <, >, ]\\[ oder }|{"},
  {Fault::LongLabel,        "länger als 32 Zeichen"},
});
// clang-format on
static_assert(kFaults.size() == static_cast<std::size_t>(Fault::LongLabel) + 1);

std::string Reason(Fault fault) {
  for (const FaultRow& row : kFaults) {
    if (row.fault == fault) return std::string(row.text);
  }
  return {};  // every fault has a row (static_assert above)
}

// `function` is the label's index from 0, so a fault in the third label reads "Funktion F2 ...".
std::string LabelReason(std::size_t function, Fault fault) {
  return "Funktion F" + std::to_string(function) + " " + Reason(fault);
}

constexpr std::string_view kBlanks = " \t";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  // Without this return, text of blanks only would reach substr with npos as its start, which
  // throws.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Gives one part more than there are separators, empty ones included: "a//b" gives "a", "" and
// "b", and empty text gives one empty part. So the result always has a first element.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<int> NumberOf(std::string_view field) {
  // At most eight digits (99999999) fit an int, so from_chars below cannot overflow and its result
  // needs no check. The digit test keeps out "-5" and "12x", which from_chars would read as -5 and
  // 12. Leading zeros pass: "0003" is 3.
  if (field.empty() || field.size() > 8 ||
      !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int number = 0;
  std::from_chars(field.data(), field.data() + field.size(), number);
  if (number < kLowestNumber || number > kHighestNumber) return std::nullopt;
  return number;
}

// Whether `text` (with its code points) may stand in a name or label.
bool Allowed(std::string_view text, const std::u32string& code_points) {
  // Tested on code points, since the bytes 0x80 to 0x9F also occur inside ordinary characters: "Ä"
  // is C3 84.
  if (std::any_of(code_points.begin(), code_points.end(), IsControl)) return false;
  if (text.find_first_of("\"<>") != std::string_view::npos) return false;
  return text.find("]\\[") == std::string_view::npos && text.find("}|{") == std::string_view::npos;
}

// A name or label's faults past the separators: characters and length. `text` is
// well-formed UTF-8 (the whole line was checked).
std::optional<Fault> TextFault(std::string_view text, Fault forbidden, Fault too_long) {
  // Trimming and splitting cut only at ASCII bytes, so a piece of a checked line still decodes and
  // the fallback is not used.
  const std::u32string code_points = DecodeUtf8(text).value_or(std::u32string());
  if (!Allowed(text, code_points)) return forbidden;
  // Counts code points, not bytes: 32 times "ü" is 64 bytes and still fits.
  if (code_points.size() > kMaxTextLength) return too_long;
  return std::nullopt;
}

LineRead Refused(std::string reason) {
  LineRead read;
  read.kind = LineRead::Kind::Refused;
  read.reason = std::move(reason);
  return read;
}

}  // namespace

// The pointer leads into `entries` and holds only until that vector changes; null when no entry
// has the number.
const Entry* Roster::Find(int number) const {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [number](const Entry& e) { return e.number == number; });
  return it == entries.end() ? nullptr : &*it;
}

const Entry* Roster::FindName(std::string_view name) const {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [name](const Entry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

LineRead ReadRosterLine(std::string_view line) {
  const std::string_view content = Trimmed(line);
  // The default LineRead is of kind Skipped. This comes before the UTF-8 check, so a comment line
  // in another encoding gives no message.
  if (content.empty() || content.front() == '#') return {};
  if (!DecodeUtf8(line)) return Refused(Reason(Fault::NotUtf8));

  // Empty fields count: "7;Shunter;" has three and reads as an entry without labels, while
  // "7;Shunter;Bell;" has four and is refused.
  const std::vector<std::string_view> fields = Split(line, ';');
  if (fields.size() > 3) return Refused(Reason(Fault::TooManyFields));
  const std::optional<int> number = NumberOf(Trimmed(fields[0]));
  if (!number) return Refused(Reason(Fault::BadNumber));
  const std::string_view name = fields.size() > 1 ? Trimmed(fields[1]) : std::string_view();
  if (name.empty()) return Refused(Reason(Fault::NoName));
  if (name.find('/') != std::string_view::npos) return Refused(Reason(Fault::SlashInName));
  if (const auto fault = TextFault(name, Fault::ForbiddenInName, Fault::LongName)) {
    return Refused(Reason(*fault));
  }

  LineRead read;
  read.kind = LineRead::Kind::Entry;
  read.entry.number = *number;
  read.entry.name = std::string(name);
  const std::string_view labels = fields.size() > 2 ? Trimmed(fields[2]) : std::string_view();
  // Split would turn an empty field into one empty label, so it is left out here.
  if (!labels.empty()) {
    const std::vector<std::string_view> parts = Split(labels, '/');
    // Counted before the empty labels at the end are dropped: 29 slashes make 30 parts and are
    // refused even when the last part is empty.
    if (parts.size() > kMaxLabels) return Refused(Reason(Fault::TooManyLabels));
    for (std::size_t n = 0; n < parts.size(); ++n) {
      Label label;
      std::string_view text = Trimmed(parts[n]);
      // Only the first "*" is a mark: "* Horn" becomes a momentary "Horn", and "**Horn" a
      // momentary "*Horn". The length check below runs without the mark.
      if (text.starts_with('*')) {
        label.momentary = true;
        text = Trimmed(text.substr(1));
      }
      if (const auto fault = TextFault(text, Fault::ForbiddenInLabel, Fault::LongLabel)) {
        return Refused(LabelReason(n, *fault));
      }
      label.text = std::string(text);
      read.entry.labels.push_back(std::move(label));
    }
    while (!read.entry.labels.empty() && read.entry.labels.back() == Label{}) {
      read.entry.labels.pop_back();
    }
  }
  return read;
}

RosterRead ReadRoster(std::string_view bytes) {
  RosterRead read;
  // Number -> the first line of the format with it, taken or not: a line skipped only
  // for its name still holds its number, so that renaming one locomotive never lets a
  // skipped line take another one's number.
  std::map<int, std::size_t> holders;
  const std::vector<LineSpan> spans = LineSpans(bytes);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::size_t line = i + 1;
    LineRead one = ReadRosterLine(bytes.substr(spans[i].begin, spans[i].text_end - spans[i].begin));
    if (one.kind == LineRead::Kind::Skipped) continue;
    if (one.kind == LineRead::Kind::Entry) {
      const auto [holder, first] = holders.try_emplace(one.entry.number, line);
      if (!first) {
        one = Refused("Lok " + std::to_string(one.entry.number) + " steht schon in Zeile " +
                      std::to_string(holder->second));
      } else if (const Entry* same = read.roster.FindName(one.entry.name)) {
        one = Refused("Name steht schon in Zeile " + std::to_string(same->line));
      }
    }
    // Refusals from ReadRosterLine and the two made above meet here, so messages come out in line
    // order.
    if (one.kind == LineRead::Kind::Refused) {
      read.messages.push_back(SkippedLineMessage(line, one.reason));
      continue;
    }
    one.entry.line = line;
    read.roster.entries.push_back(std::move(one.entry));
  }
  return read;
}

// Empty labels still get their "/", which keeps the later ones at their function numbers.
std::string LabelsText(const Entry& entry) {
  std::string text;
  for (std::size_t n = 0; n < entry.labels.size(); ++n) {
    if (n > 0) text += '/';
    if (entry.labels[n].momentary) text += '*';
    text += entry.labels[n].text;
  }
  return text;
}

// Writes the entry unchecked, so reading it back gives the same entry only if it keeps the
// format's rules and has no empty label at the end. `line` is not written.
std::string EntryLine(const Entry& entry) {
  std::string line = std::to_string(entry.number) + ";" + entry.name;
  if (!entry.labels.empty()) line.append(";").append(LabelsText(entry));
  return line;
}

std::string SkippedLineMessage(std::size_t line, std::string_view reason) {
  return std::string(kFileName) + " Zeile " + std::to_string(line) + " übersprungen: " +
         std::string(reason);
}

}  // namespace dcc::roster
