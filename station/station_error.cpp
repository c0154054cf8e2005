#include "station/station_error.h"

#include <array>

namespace dcc {
namespace {

struct MessageRow {
  StationError::Kind kind;
  std::string_view before;  // text before the subject
  std::string_view after;   // text after the subject
};

// clang-format off
constexpr std::array kMessages = std::to_array<MessageRow>({
  {StationError::Kind::CannotOpen,   "Datei ", " kann nicht geöffnet werden"},
  {StationError::Kind::CannotCreate, "Datei ", " kann nicht erstellt werden"},
  {StationError::Kind::NotAnInteger, "'",      "' ist kein gültiger Integerwert"},
});
// clang-format on

}  // namespace

std::string StationMessage(StationError::Kind kind, std::string_view subject) {
  subject = subject.substr(0, subject.find('\0'));
  for (const MessageRow& row : kMessages) {
    if (row.kind == kind) {
      std::string message;
      message.reserve(row.before.size() + subject.size() + row.after.size());
      message.append(row.before).append(subject).append(row.after);
      return message;
    }
  }
  return std::string(subject);  // every kind has a row; kept for the compiler
}

StationError::StationError(Kind kind, std::string_view subject)
    : std::runtime_error(StationMessage(kind, subject)), kind_(kind) {}

}  // namespace dcc
