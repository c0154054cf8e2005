// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol's frames out of a byte stream: a command is "<", its text, ">".
//
// Principles of operation
//   Bytes outside "<...>" are ignored (line ends, stray text, noise). A "<" starts a
//   frame, also inside an unfinished one, whose text is then dropped without a word: a
//   frame is only ever taken whole. ">" ends the frame; its text (what lies between the
//   brackets, blanks and line ends included) is handed out. A command may arrive in any
//   number of pieces, and several in one piece: the reader keeps what it has of an
//   unfinished frame between calls.
//   Bound: a command longer than kMaxCommandLength characters, brackets included, is
//   handed out once as "too long" (to be answered as a bad command) as soon as it
//   passes the bound; the rest of it up to its ">" (or the next "<") is skipped, so
//   the reader never holds more than the bound.
//
// Plain value type; any thread, one at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dcc::dccex {

inline constexpr std::size_t kMaxCommandLength = 256;             // "<", text, ">"
inline constexpr std::size_t kMaxFrameText = kMaxCommandLength - 2;  // the text alone

struct Frame {
  std::string text;       // between "<" and ">"; empty when too_long
  bool too_long = false;  // the command passed kMaxCommandLength and was dropped

  friend bool operator==(const Frame&, const Frame&) = default;
};

class FrameReader {
 public:
  // Reads `bytes` and appends each frame completed in them to `frames`, in order.
  void Feed(std::string_view bytes, std::vector<Frame>& frames);

 private:
  enum class State { Outside, Inside, Skipping };
  State state_ = State::Outside;
  std::string text_;  // of the unfinished frame; at most kMaxFrameText characters
};

}  // namespace dcc::dccex
