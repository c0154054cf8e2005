// Reading one station text file whole, under an exclusive lock (see locked_file.h).
#pragma once

#include <string>

#include "common/byte_string.h"
#include "station/text_lines.h"

namespace dcc {

struct TextFile {
  ByteString bytes;  // the file as read, byte for byte
  TextLines lines;   // SplitLines(bytes)
};

// Reads `name` in the working directory. Failure: StationError of kind CannotOpen,
// "Datei %s kann nicht geöffnet werden" with `name`, when the file is missing, held
// locked by another program, not a regular file, or cannot be read.
TextFile ReadTextFile(const std::string& name);

}  // namespace dcc
