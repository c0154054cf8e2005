// SPDX-License-Identifier: GPL-3.0-or-later
// What a text box shows of a command file: its beginning, cut on the line thread, so
// that neither the copy posted to the window nor the window's layout grows with the file.
//
// Laying text out in a box costs the window's thread about a microsecond per character
// (measured: 1 MB of short lines took a second); the bounds below keep it to a
// millisecond or two whatever the file holds. A mailbox naming all 99 locomotives and
// "Notaus" (100 lines, 701 bytes) is shown whole.
//
// Pure functions and a value type; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/byte_string.h"

namespace dcc {

inline constexpr std::size_t kShownBytes = 2048;  // the most bytes of a file a box shows
inline constexpr std::size_t kShownLines = 128;   // the most lines of a file a box shows

// The beginning of `bytes` that a box shows: all of it when it has at most kShownBytes
// bytes and kShownLines lines; else it ends after line kShownLines or after byte
// kShownBytes, whichever comes first, the latter moved back to the start of a UTF-8
// character that it would cut.
std::string_view ShownPart(std::string_view bytes);

// A file as a box is to show it: the shown part and how many bytes were left out.
struct ShownFile {
  ByteString Bytes;
  std::size_t LeftOut = 0;
  friend bool operator==(const ShownFile&, const ShownFile&) = default;
};

// `bytes` cut to ShownPart.
ShownFile CutForShowing(std::string_view bytes);

}  // namespace dcc
