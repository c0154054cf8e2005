// SPDX-License-Identifier: GPL-3.0-or-later
// Reading one station text file whole, under an exclusive lock (see locked_file.h), up
// to a size limit.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "common/byte_string.h"
#include "command_files/text_lines.h"

namespace dcc {

struct TextFile {
  ByteString bytes;  // the file as read, byte for byte
  TextLines lines;   // SplitLines(bytes, most_lines)
};

// Reads `name` in the working directory, if it holds at most `limit` bytes; splits off
// its first `most_lines` lines (all by default). A larger file is refused whole: at most
// `limit` + 1 bytes of it are read and nothing of it is returned.
// Failures: StationError of kind TooLarge, "Datei %s ist größer als %u Bytes" with
// `name` and `limit`, for a larger file; of kind CannotOpen, "Datei %s kann nicht
// geöffnet werden" with `name`, when the file is missing, held locked by another
// program, not a regular file, or cannot be read.
TextFile ReadTextFile(const std::string& name, std::size_t limit,
                      std::size_t most_lines = std::numeric_limits<std::size_t>::max());

}  // namespace dcc
