// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the roster's reader and its one-line edit on any file contents.
//
// Input: two bytes choose a locomotive number (0..10299, so that out-of-range ones come
// too), then the file, a code 0, the new name, a code 0, the new labels.
//
// Promises held: the lines are those of the plain reference rule (a byte order mark at
// the start aside); every entry taken keeps the format's rules (number 1..10239, a name
// of 1 to 32 characters and at most 29 labels of at most 32, well-formed UTF-8, none of
// the forbidden characters; numbers and names distinct) and reads back from its own
// line as itself; every line that is not skipped is either taken or named by one
// message. The edit, when it succeeds, stays within the size bound, gives the
// locomotive exactly the entry its line says (or none when the name is empty) and keeps
// every other entry that was taken; when it is refused, it says why.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "roster/line_spans.h"
#include "roster/roster_edit.h"
#include "roster/roster_text.h"
#include "roster/utf8_text.h"

namespace {

using namespace dcc;
using namespace dcc::roster;

void CheckText(std::string_view text, std::size_t most) {
  const auto code_points = DecodeUtf8(text);
  FUZZ_CHECK(code_points.has_value(), "not UTF-8: '" + fuzz::Shown(text) + "'");
  FUZZ_CHECK(code_points->size() <= most, "too long: '" + fuzz::Shown(text) + "'");
  FUZZ_CHECK(std::none_of(code_points->begin(), code_points->end(), IsControl),
             "a control character in '" + fuzz::Shown(text) + "'");
  FUZZ_CHECK(text.find_first_of(";/\"<>") == std::string_view::npos &&
                 text.find("]\\[") == std::string_view::npos && text.find("}|{") == std::string_view::npos,
             "a forbidden character in '" + fuzz::Shown(text) + "'");
  FUZZ_CHECK(text.empty() || (text.front() != ' ' && text.back() != ' '), "blanks kept: '" + fuzz::Shown(text) + "'");
}

void CheckRoster(std::string_view bytes, const RosterRead& read) {
  // The lines, against the reference rule.
  const std::string_view body = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  const std::vector<std::string> expected = fuzz::ReferenceLines(body);
  const std::vector<LineSpan> spans = LineSpans(bytes);
  FUZZ_CHECK(spans.size() == expected.size(), "line count");
  std::size_t counted = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::string_view text = bytes.substr(spans[i].begin, spans[i].text_end - spans[i].begin);
    FUZZ_CHECK(text == expected[i], "line " + std::to_string(i + 1));
    if (ReadRosterLine(text).kind != LineRead::Kind::Skipped) ++counted;
  }
  FUZZ_CHECK(read.roster.entries.size() + read.messages.size() == counted,
             "taken and refused lines do not add up");

  std::set<int> numbers;
  std::set<std::string> names;
  for (const Entry& entry : read.roster.entries) {
    FUZZ_CHECK(entry.number >= kLowestNumber && entry.number <= kHighestNumber, "number");
    FUZZ_CHECK(!entry.name.empty(), "empty name");
    CheckText(entry.name, kMaxTextLength);
    FUZZ_CHECK(entry.labels.size() <= kMaxLabels, "labels");
    for (const Label& label : entry.labels) CheckText(label.text, kMaxTextLength);
    FUZZ_CHECK(entry.labels.empty() || entry.labels.back() != Label{}, "an empty last label");
    FUZZ_CHECK(numbers.insert(entry.number).second, "a number twice");
    FUZZ_CHECK(names.insert(entry.name).second, "a name twice");
    FUZZ_CHECK(entry.line >= 1 && entry.line <= spans.size(), "line number");
    Entry again = ReadRosterLine(EntryLine(entry)).entry;
    again.line = entry.line;
    FUZZ_CHECK(again == entry, "'" + fuzz::Shown(EntryLine(entry)) + "' does not read back");
  }
}

bool SameEntry(const Entry& a, const Entry& b) {
  return a.number == b.number && a.name == b.name && a.labels == b.labels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int number = ((data[0] << 8) | data[1]) % 10300;
  const std::string_view input = fuzz::AsText(data + 2, size - 2);
  const std::size_t first = input.find('\0');
  const std::string_view bytes = input.substr(0, first);
  std::string_view name, labels;
  if (first != std::string_view::npos) {
    const std::string_view rest = input.substr(first + 1);
    const std::size_t second = rest.find('\0');
    name = rest.substr(0, second);
    if (second != std::string_view::npos) labels = rest.substr(second + 1);
  }

  const RosterRead before = ReadRoster(bytes);
  CheckRoster(bytes, before);

  const RosterEdit edit = EditedRoster(bytes, number, name, labels);
  if (!edit.ok) {
    FUZZ_CHECK(!edit.reason.empty(), "refused without a reason");
    return 0;
  }
  FUZZ_CHECK(edit.bytes.size() <= kMaxFileBytes, "edit past the bound");
  const RosterRead after = ReadRoster(edit.bytes);
  CheckRoster(edit.bytes, after);
  const Entry* now = after.roster.Find(number);
  if (name.empty()) {
    FUZZ_CHECK(now == nullptr, "removed, but still there");
  } else {
    FUZZ_CHECK(now != nullptr, "set, but not there");
    const LineRead wanted =
        ReadRosterLine(std::to_string(number) + ";" + std::string(name) + ";" + std::string(labels));
    FUZZ_CHECK(wanted.kind == LineRead::Kind::Entry && SameEntry(*now, wanted.entry),
               "set to something else: '" + fuzz::Shown(EntryLine(*now)) + "'");
  }
  for (const Entry& entry : before.roster.entries) {
    if (entry.number == number) continue;
    const Entry* kept = after.roster.Find(entry.number);
    FUZZ_CHECK(kept != nullptr && SameEntry(*kept, entry), "lost " + std::to_string(entry.number));
  }
  return 0;
}
