// SPDX-License-Identifier: GPL-3.0-or-later
#include "extended/order_line.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "extended/extended_limits.h"

namespace dcc::extended {
namespace {

// Recognises four kinds of order in a line of text and writes them back as text. ReadOrderLine
// finds the word in kForms, splits the line at spaces, checks each number against its Range and
// lets Built make the order; a wrong count or number gives a malformed result with a message. A
// line that begins with none of the words comes back as NotAnOrder. OrderLine checks no ranges and
// spells the words itself, so a change to kForms has to be made there and in Built too.
constexpr std::size_t kShownLineChars = 40;  // a message shows at most this much of the line
constexpr int kMaxDigits = 9;                // more digits than any range needs, and no overflow

struct Range {
  int lowest;
  int highest;
  const char* what;  // the field's name in messages
};

// clang-format off
constexpr Range kLocoNumber   {kLowestLoco,    kHighestLoco,    "Lok-Nummer"};
constexpr Range kTurnout      {kLowestTurnout, kHighestTurnout, "Weichenadresse"};
constexpr Range kOutput       {0,              1,               "Ausgang"};
constexpr Range kSignal       {kLowestSignal,  kHighestSignal,  "Signaladresse"};
constexpr Range kAspect       {0,              kHighestAspect,  "Signalbild"};
constexpr Range kCv           {kLowestCv,      kHighestCv,      "CV"};
constexpr Range kCvValue      {0,              kHighestCvValue, "Wert"};
// clang-format on

// The words, the fields each takes, and how the line looks.
struct Form {
  std::string_view word;
  // Entries past count are null, so a loop over the fields has to stop at count.
  std::array<const Range*, 3> fields;
  int count;
  const char* usage;
};
// The fields stand in their order on the line, which is also the order in which Built reads the
// values.
constexpr std::array kForms{
    Form{"Dcc", {&kLocoNumber}, 1, "Dcc N"},
    Form{"Weiche", {&kTurnout, &kOutput}, 2, "Weiche ADRESSE 0|1"},
    Form{"Signal", {&kSignal, &kAspect}, 2, "Signal ADRESSE BILD"},
    Form{"CV", {&kLocoNumber, &kCv, &kCvValue}, 3, "CV LOK CV WERT"},
};

// The line as a message shows it: printable ASCII, others as '?', cut after a while.
std::string Shown(std::string_view line) {
  std::string shown;
  for (char c : line.substr(0, kShownLineChars)) {
    // The bytes of a UTF-8 umlaut fail this test whether char is signed or not, so an "ü" shows as
    // two question marks.
    shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  if (line.size() > kShownLineChars) shown += "...";
  return shown;
}

ReadLine Malformed(std::string_view line, const std::string& reason) {
  ReadLine read;
  read.kind = ReadLine::Kind::Malformed;
  read.message = "Zeile \"" + Shown(line) + "\" übersprungen: " + reason;
  return read;
}

// Only the space separates. A tab or CR stays in its field, so "Dcc 3\t" yields "3\t", which
// Digits refuses.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// Decimal digits only; nullopt for anything else or a value past any range.
std::optional<int> Digits(std::string_view field) {
  while (field.size() > 1 && field.front() == '0') field.remove_prefix(1);
  // Leading zeros are gone by now, so "0000000012" counts as two digits. Nine digits give at most
  // 999999999, which fits a 32-bit int.
  if (field.empty() || field.size() > kMaxDigits) return std::nullopt;
  int value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string RangeText(const Range& range) {
  return std::string(range.what) + " " + std::to_string(range.lowest) + " bis " + std::to_string(range.highest) +
         " erwartet";
}

Order Built(std::string_view word, const std::array<int, 3>& v) {
  if (word == "Dcc") return LocoOrder{v[0]};
  if (word == "Weiche") return TurnoutOrder{v[0], v[1]};
  if (word == "Signal") return SignalOrder{v[0], v[1]};
  // Whatever is left is taken as CV, so a new word in kForms needs its own branch above.
  return CvOrder{v[0], v[1], v[2]};
}

}  // namespace

ReadLine ReadOrderLine(std::string_view line) {
  for (const Form& form : kForms) {
    // The size is compared first, so the character after the word is read only when there is one.
    // "Dcc" alone begins here and then fails the field count, while "Dcc3" matches no form.
    const bool begins = line.substr(0, form.word.size()) == form.word &&
                        (line.size() == form.word.size() || line[form.word.size()] == ' ');
    if (!begins) continue;

    const std::vector<std::string_view> fields = Fields(line);
    if (static_cast<int>(fields.size()) != form.count + 1) {
      return Malformed(line, std::string("erwartet \"") + form.usage + "\"");
    }
    std::array<int, 3> values{};
    for (int i = 0; i < form.count; ++i) {
      const Range& range = *form.fields[static_cast<std::size_t>(i)];
      const std::optional<int> value = Digits(fields[static_cast<std::size_t>(i) + 1]);
      // The first bad field decides the message: "Weiche 0 7" complains about the address, not the
      // output.
      if (!value || *value < range.lowest || *value > range.highest) return Malformed(line, RangeText(range));
      values[static_cast<std::size_t>(i)] = *value;
    }
    ReadLine read;
    read.kind = ReadLine::Kind::Order;
    read.order = Built(form.word, values);
    return read;
  }
  return {};
}

std::string OrderLine(const Order& order) {
  struct Writer {
    std::string operator()(const LocoOrder& o) const { return "Dcc " + std::to_string(o.number); }
    std::string operator()(const TurnoutOrder& o) const {
      return "Weiche " + std::to_string(o.userAddress) + " " + std::to_string(o.output);
    }
    std::string operator()(const SignalOrder& o) const {
      return "Signal " + std::to_string(o.userAddress) + " " + std::to_string(o.aspect);
    }
    std::string operator()(const CvOrder& o) const {
      return "CV " + std::to_string(o.loco) + " " + std::to_string(o.cv) + " " + std::to_string(o.value);
    }
  };
  // A new alternative in Order does not compile here until Writer can take it.
  return std::visit(Writer{}, order);
}

}  // namespace dcc::extended
