// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/shown_file.h"

namespace dcc {

std::string_view ShownPart(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, kShownBytes);
  std::size_t next = 0;  // where the next line begins
  for (std::size_t lines = 0; next < head.size(); ++lines) {
    if (lines == kShownLines) return bytes.substr(0, next);
    const std::size_t end = head.find_first_of("\r\n", next);
    if (end == std::string_view::npos) break;
    const bool crlf = head[end] == '\r' && end + 1 < head.size() && head[end + 1] == '\n';
    next = end + (crlf ? 2 : 1);
  }
  if (head.size() == bytes.size()) return bytes;
  // Cut inside a line: not inside a UTF-8 character (at most three continuation bytes).
  std::size_t cut = head.size();
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  return bytes.substr(0, cut);
}

ShownFile CutForShowing(std::string_view bytes) {
  const std::string_view shown = ShownPart(bytes);
  return {ByteString(shown), bytes.size() - shown.size()};
}

}  // namespace dcc
