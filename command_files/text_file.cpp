// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/text_file.h"

#include "command_files/locked_file.h"
#include "command_files/station_error.h"

namespace dcc {

TextFile ReadTextFile(const std::string& name, std::size_t limit, std::size_t most_lines) {
  std::error_code error;
  const LockedFile file = LockedFile::Open(name, LockedFile::Access::Read, error);
  TextFile text;
  // Skipped when opening failed, so the open error reaches the checks below unchanged.
  if (!error) error = file.ReadAll(text.bytes, limit);
  if (error == std::errc::file_too_large) {
    throw StationError(StationError::Kind::TooLarge, name, limit);
  }
  if (error) throw StationError(StationError::Kind::CannotOpen, name);
  // Each line is a copy of its bytes, not a view, so the lines stay valid when the result is
  // handed on.
  text.lines = SplitLines(text.bytes, most_lines);
  return text;
}

}  // namespace dcc
