// SPDX-License-Identifier: GPL-3.0-or-later
#include "throttle/mailbox_text.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "extended/order_line.h"
#include "command_files/mailbox.h"
#include "command_files/station_error.h"

namespace dcc::throttle {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The locomotive `line` names, or -1 when it names none.
int NamedLoco(std::string_view line) {
  try {
    const MailboxLine examined = ExamineMailboxLine(line);
    return examined.kind == MailboxLine::Kind::Locomotive ? examined.number : -1;
  } catch (const StationError&) {
    return -1;  // the station will report it; it names nothing this writer could supersede
  }
}

// The order `line` gives ("Dcc 7", "Weiche 12 1", ...), or nothing for any other line.
std::optional<extended::Order> OrderOf(std::string_view line) {
  const extended::ReadLine read = extended::ReadOrderLine(line);
  if (read.kind != extended::ReadLine::Kind::Order) return std::nullopt;
  return read.order;
}

bool IsOneShot(std::string_view line) {
  const std::optional<extended::Order> order = OrderOf(line);
  return order && extended::IsOneShot(*order);
}

// A lone line gets company, for the station examines only two or more lines: a
// locomotive line or "Notaus" itself again, a one-shot line an empty line (a second
// copy would run it twice).
TextLines Padded(TextLines lines) {
  if (lines.size() == 1) lines.emplace_back(IsOneShot(lines.front()) ? ByteString() : lines.front());
  return lines;
}

}  // namespace

ByteString TakenMailboxText() { return ByteString(kMarkerLine).append(kLineEnd); }

std::string LocoLine(int number) {
  char line[8] = {};
  std::snprintf(line, sizeof line, "Lok%02d", number);
  return line;
}

std::string ExtendedLocoLine(int number) { return extended::OrderLine(extended::LocoOrder{number}); }

TextLines PendingLines(std::string_view mailbox) {
  if (mailbox == TakenMailboxText()) return {};
  return SplitLines(mailbox);
}

bool SaysSame(std::string_view line, std::string_view entry) {
  if (entry == kEmergencyStopLine) return line == kEmergencyStopLine;
  if (const std::optional<extended::Order> order = OrderOf(entry)) {
    if (extended::IsOneShot(*order)) return line == entry;
    return OrderOf(line) == order;
  }
  const int number = NamedLoco(entry);
  return number >= 0 && NamedLoco(line) == number;
}

TextLines WithEntry(TextLines pending, std::string_view entry) {
  const bool one_shot = IsOneShot(entry);
  if (entry != kEmergencyStopLine && !one_shot) {
    std::erase_if(pending, [&](const ByteString& line) { return SaysSame(line, entry); });
  }
  pending.emplace_back(entry);
  return Padded(std::move(pending));
}

TextLines WithoutStops(TextLines pending) {
  std::erase_if(pending, [](const ByteString& line) { return line == kEmergencyStopLine; });
  return Padded(std::move(pending));
}

TextLines WithoutLines(const TextLines& pending, const std::vector<std::size_t>& numbers) {
  TextLines kept;
  for (std::size_t i = 0; i < pending.size(); ++i)
    if (!std::binary_search(numbers.begin(), numbers.end(), i + 1)) kept.push_back(pending[i]);
  return Padded(std::move(kept));
}

ByteString MailboxText(const TextLines& lines) {
  if (lines.empty()) return TakenMailboxText();
  ByteString text;
  for (const ByteString& line : lines) text.append(line).append(kLineEnd);
  return text;
}

}  // namespace dcc::throttle
