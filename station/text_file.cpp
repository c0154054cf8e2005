/*
 * Turns a named file into its bytes and split lines, or throws without a partial result.
 */
#include "station/text_file.h"

#include "station/locked_file.h"
#include "station/station_error.h"

namespace dcc {

TextFile ReadTextFile(const std::string& name) {
  std::error_code error;
  const LockedFile file = LockedFile::Open(name, LockedFile::Access::Read, error);
  TextFile text;
  // An open error short-circuits, so ReadAll runs only after a successful open.
  if (error || file.ReadAll(text.bytes)) throw StationError(StationError::Kind::CannotOpen, name);
  text.lines = SplitLines(text.bytes);
  return text;
}

}  // namespace dcc
