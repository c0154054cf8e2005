// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/station_error.h"

#include <array>
#include <string>

namespace dcc {
namespace {

struct MessageRow {
  StationError::Kind kind;
  std::string_view before;  // text before the subject
  std::string_view after;   // text after the subject
  std::string_view unit;    // text after the limit, for a message that carries one
};

// clang-format off
constexpr std::array kMessages = std::to_array<MessageRow>({
  {StationError::Kind::CannotOpen,   "Datei ", " kann nicht geöffnet werden",      ""},
  {StationError::Kind::CannotCreate, "Datei ", " kann nicht erstellt werden",      ""},
  {StationError::Kind::TooLarge,     "Datei ", " ist größer als ",                 " Bytes"},
  {StationError::Kind::NotAnInteger, "'",      "' ist kein gültiger Integerwert", ""},
});
// clang-format on

}  // namespace

std::string StationMessage(StationError::Kind kind, std::string_view subject,
                           std::size_t limit) {
  subject = subject.substr(0, subject.find('\0'));
  for (const MessageRow& row : kMessages) {
    if (row.kind == kind) {
      std::string message;
      message.reserve(row.before.size() + subject.size() + row.after.size());
      message.append(row.before).append(subject).append(row.after);
      if (!row.unit.empty()) message.append(std::to_string(limit)).append(row.unit);
      return message;
    }
  }
  return std::string(subject);  // every kind has a row; kept for the compiler
}

StationError::StationError(Kind kind, std::string_view subject, std::size_t limit)
    : std::runtime_error(StationMessage(kind, subject, limit)), kind_(kind) {}

}  // namespace dcc
