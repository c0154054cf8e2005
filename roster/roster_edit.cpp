// SPDX-License-Identifier: GPL-3.0-or-later
#include "roster/roster_edit.h"

#include <optional>
#include <vector>

#include "roster/line_spans.h"
#include "roster/roster_text.h"

namespace dcc::roster {
namespace {

RosterEdit Refused(std::string reason) {
  RosterEdit edit;
  edit.reason = std::move(reason);
  return edit;
}

// The line that holds `number` (roster_text.h): the first of the format with it, taken
// or skipped for its name only.
std::optional<LineSpan> HolderOf(std::string_view bytes, int number) {
  for (const LineSpan& span : LineSpans(bytes)) {
    const LineRead read = ReadRosterLine(bytes.substr(span.begin, span.text_end - span.begin));
    if (read.kind == LineRead::Kind::Entry && read.entry.number == number) return span;
  }
  return std::nullopt;
}

}  // namespace

RosterEdit EditedRoster(std::string_view bytes, int number, std::string_view name,
                        std::string_view labels) {
  if (number < kLowestNumber || number > kHighestNumber) {
    return Refused("Lok-Nummer 1 bis 10239 erwartet");
  }
  const Roster roster = ReadRoster(bytes).roster;
  const Entry* const old = roster.Find(number);

  std::string line;  // the new line; empty to remove the old one
  if (!name.empty()) {
    // Always three fields, so that a ";" in the name or the labels makes a fourth.
    const std::string composed =
        std::to_string(number) + ";" + std::string(name) + ";" + std::string(labels);
    const LineRead read = ReadRosterLine(composed);
    if (read.kind != LineRead::Kind::Entry) {
      return Refused(read.kind == LineRead::Kind::Refused ? read.reason : "Name fehlt");
    }
    if (const Entry* same = roster.FindName(read.entry.name); same != nullptr && same != old) {
      return Refused("Name steht schon in Zeile " + std::to_string(same->line) + " (Lok " +
                     std::to_string(same->number) + ")");
    }
    line = EntryLine(read.entry);
  }

  RosterEdit edit;
  edit.ok = true;
  edit.bytes = std::string(bytes);
  if (line.empty()) {
    // Every line holding the number goes: a later one would be taken once the first is gone.
    while (const std::optional<LineSpan> span = HolderOf(edit.bytes, number)) {
      edit.bytes.erase(span->begin, span->end - span->begin);
    }
  } else if (const std::optional<LineSpan> span = HolderOf(bytes, number)) {
    edit.bytes.replace(span->begin, span->text_end - span->begin, line);
  } else {
    const std::vector<LineSpan> spans = LineSpans(bytes);
    const std::string_view line_end = LineEndOf(bytes);
    if (!spans.empty() && spans.back().end == spans.back().text_end) edit.bytes += line_end;
    edit.bytes += line;
    edit.bytes += line_end;
  }
  if (edit.bytes.size() > kMaxFileBytes) {
    return Refused(std::string(kFileName) + " wäre größer als " + std::to_string(kMaxFileBytes) +
                   " Bytes");
  }
  return edit;
}

}  // namespace dcc::roster
