// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's lines out of a TCP byte stream.
//
// Principles of operation
//   A CR, an LF or CR LF ends a line; empty lines are skipped (so CR LF is simply a CR
//   and an empty line). A line may arrive in any number of pieces and several in one
//   piece: the framer keeps what it has of an unfinished line between calls.
//   Bound: a line longer than kMaxLineLength bytes is handed out once as "too long" (to
//   be answered with an HM message, nothing else done) as soon as it passes the bound;
//   the rest of it up to its line end is skipped, so the framer never holds more than
//   the bound. Bytes are not interpreted: the parser checks what a line says.
//
// Plain value type; any thread, one at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dcc::withrottle {

// The longest line the protocol needs is an acquire by roster name: "MT+L10239<;>E" and
// a name of 32 characters of up to four bytes, 141 bytes. Device names and ids fit too.
inline constexpr std::size_t kMaxLineLength = 256;

struct Line {
  std::string text;       // without its line end; empty when too_long
  bool too_long = false;  // the line passed kMaxLineLength and was dropped

  friend bool operator==(const Line&, const Line&) = default;
};

class LineFramer {
 public:
  // Reads `bytes` and appends each line completed in them to `lines`, in order.
  void Feed(std::string_view bytes, std::vector<Line>& lines);

 private:
  std::string text_;      // of the unfinished line; at most kMaxLineLength bytes
  bool skipping_ = false; // inside a line already handed out as too long
};

}  // namespace dcc::withrottle
