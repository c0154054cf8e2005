#include "throttle/mailbox_text.h"

#include <algorithm>
#include <cstdio>

#include "station/mailbox.h"
#include "station/station_error.h"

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

}  // namespace

ByteString TakenMailboxText() { return ByteString(kMarkerLine).append(kLineEnd); }

std::string LocoLine(int number) {
  char line[8] = {};
  std::snprintf(line, sizeof line, "Lok%02d", number);
  return line;
}

TextLines PendingLines(std::string_view mailbox) {
  if (mailbox == TakenMailboxText()) return {};
  return SplitLines(mailbox);
}

bool SaysSame(std::string_view line, std::string_view entry) {
  if (entry == kEmergencyStopLine) return line == kEmergencyStopLine;
  const int number = NamedLoco(entry);
  return number >= 0 && NamedLoco(line) == number;
}

TextLines WithEntry(TextLines pending, std::string_view entry) {
  if (entry != kEmergencyStopLine) {
    std::erase_if(pending, [&](const ByteString& line) { return SaysSame(line, entry); });
  }
  pending.emplace_back(entry);
  if (pending.size() < 2) pending.emplace_back(entry);
  return pending;
}

TextLines WithoutStops(TextLines pending) {
  std::erase_if(pending, [](const ByteString& line) { return line == kEmergencyStopLine; });
  return pending;
}

ByteString MailboxText(const TextLines& lines) {
  if (lines.empty()) return TakenMailboxText();
  ByteString text;
  for (const ByteString& line : lines) text.append(line).append(kLineEnd);
  return text;
}

}  // namespace dcc::throttle
