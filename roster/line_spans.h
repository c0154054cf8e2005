// SPDX-License-Identifier: GPL-3.0-or-later
// Where the lines of a text file lie, for the roster's reader and its editor: the same
// line rule as the station's files (command_files/text_lines.h: CR LF, a CR alone and an
// LF alone each end a line; text after the last line end is one more line), with the
// byte positions kept so that an edit can change one line and leave every other byte.
//
// Pure function; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace dcc::roster {

struct LineSpan {
  std::size_t begin = 0;     // first byte of the line's text
  std::size_t text_end = 0;  // one past its text, where its line end starts
  std::size_t end = 0;       // one past its line end (text_end at the end of the file)

  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

// The lines of `bytes` in order. A UTF-8 byte order mark at the very start is not part
// of line 1's text (editors on Windows write one).
std::vector<LineSpan> LineSpans(std::string_view bytes);

// "\r\n", "\r" or "\n": the first line end in `bytes`; "\r\n" when there is none.
std::string_view LineEndOf(std::string_view bytes);

}  // namespace dcc::roster
