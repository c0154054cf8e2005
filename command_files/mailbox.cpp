// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/mailbox.h"

#include <string>

#include "command_files/locked_file.h"
#include "command_files/number_conversion.h"
#include "command_files/station_error.h"

namespace dcc {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kNumberPosition = 4;  // the number stands at positions 4 and 5

}  // namespace

MailboxLine ExamineMailboxLine(std::string_view line) {
  if (line == kEmergencyStopLine) return {MailboxLine::Kind::EmergencyStop, 0};
  if (CharAt(line, 1) != 'L') return {};
  const char field[] = {CharAt(line, kNumberPosition), CharAt(line, kNumberPosition + 1)};
  const int number = ConvertNumber(std::string_view(field, sizeof field));
  if (number < 0) return {};
  return {MailboxLine::Kind::Locomotive, number};
}

ByteString MarkerText(const TextLines& marker_box_lines) {
  ByteString text;
  text.append(kMarkerLine).append(kLineEnd);
  for (std::size_t i = 1; i < marker_box_lines.size(); ++i) {
    text.append(marker_box_lines[i]).append(kLineEnd);
  }
  return text;
}

RewriteOutcome RewriteMailbox(std::string_view bytes_read, std::string_view marker_text) {
  const std::string name(kMailboxName);
  std::error_code error;
  const LockedFile file = LockedFile::Open(name, LockedFile::Access::ReadWrite, error);
  if (error == std::errc::no_such_file_or_directory) return RewriteOutcome::LeftVanished;
  if (error) throw StationError(StationError::Kind::CannotCreate, name);

  // Read no more than one byte past what the poll read: a mailbox that holds more has
  // changed, however large it has grown meanwhile.
  ByteString bytes_now;
  const std::error_code read_error = file.ReadAll(bytes_now, bytes_read.size());
  if (read_error == std::errc::file_too_large) return RewriteOutcome::LeftChanged;
  if (read_error) return RewriteOutcome::LeftUnread;
  if (bytes_now != bytes_read) return RewriteOutcome::LeftChanged;
  // Writing the bytes it holds already would change nothing but the modification time,
  // and would cost a truncation and a flush to disk at every cycle of the stored path.
  if (bytes_now == marker_text) return RewriteOutcome::AlreadyMarked;
  if (file.Replace(marker_text)) throw StationError(StationError::Kind::CannotCreate, name);
  return RewriteOutcome::Rewritten;
}

}  // namespace dcc
