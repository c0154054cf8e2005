// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_files/text_lines.h"

namespace dcc {

TextLines SplitLines(std::string_view bytes, std::size_t most) {
  TextLines lines;
  std::size_t start = 0;
  // A line end that closes the text leaves start at the size, which stops the loop without an
  // empty line.
  while (start < bytes.size() && lines.size() < most) {
    const std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    // The bounds test comes before the look at the next byte, since a CR may be the last one. In
    // "a\r\nb" the end is 1 and the next line starts at 3; "\n\r" counts as two line ends.
    const bool crlf = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
    start = end + (crlf ? 2 : 1);
  }
  return lines;
}

char CharAt(std::string_view line, std::size_t position) {
  return position >= 1 && position <= line.size() ? line[position - 1] : '\0';
}

// The view points into `lines`, which must outlive it unchanged.
std::string_view LineAt(const TextLines& lines, std::size_t number) {
  return number >= 1 && number <= lines.size() ? std::string_view(lines[number - 1])
                                               : std::string_view();
}

}  // namespace dcc
