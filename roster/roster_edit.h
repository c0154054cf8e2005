// SPDX-License-Identifier: GPL-3.0-or-later
// One locomotive's line of the roster changed in the file's text, every other byte left
// as it was: the text the roster's writer (roster_file.h) puts in place.
//
// The locomotive's line is the one that holds its number (roster_text.h: the first line
// of the format with it): it is replaced by EntryLine of the new entry, or removed with
// its line end when the name is empty (and so is every later line with the number,
// which would be taken once the first is gone). A locomotive without such a line gets one at the end, in the file's line end
// (its first; CR LF in a file without one). Comments, skipped lines, blanks and line
// ends elsewhere stay.
//
// Refused, with the reason and no text: a number outside 1..10239, a name or labels the
// reader would refuse (its reasons), a name another locomotive has, and a result larger
// than kMaxFileBytes.
//
// Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace dcc::roster {

struct RosterEdit {
  bool ok = false;
  std::string bytes;   // when ok: the file's new text
  std::string reason;  // when not
};

// `labels` in the file's convention: "Lights/Bell/*Horn//Coupler".
RosterEdit EditedRoster(std::string_view bytes, int number, std::string_view name,
                        std::string_view labels);

}  // namespace dcc::roster
