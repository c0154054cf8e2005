// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/frame_reader.h"

namespace dcc::dccex {

// Runs a small state machine over the bytes, one at a time; state_ and text_ outlive the call, so
// a frame split between two calls resumes where it stopped.
void FrameReader::Feed(std::string_view bytes, std::vector<Frame>& frames) {
  for (const char c : bytes) {
    if (c == '<') {
      state_ = State::Inside;
      text_.clear();
      continue;
    }
    switch (state_) {
      case State::Outside:
        break;
      case State::Skipping:
        if (c == '>') state_ = State::Outside;
        break;
      case State::Inside:
        if (c == '>') {
          frames.push_back(Frame{std::move(text_), false});
          text_.clear();
          state_ = State::Outside;
        } else if (text_.size() == kMaxFrameText) {
          // Reached with 254 characters held and a 255th arriving; a ">" there would still have
          // completed the frame, being tested first.
          frames.push_back(Frame{{}, true});
          text_.clear();
          state_ = State::Skipping;
        } else {
          text_.push_back(c);
        }
        break;
    }
  }
}

}  // namespace dcc::dccex
