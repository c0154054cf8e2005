// SPDX-License-Identifier: GPL-3.0-or-later
#include "withrottle/line_framer.h"

namespace dcc::withrottle {

// Cuts the stream at each CR or LF, carrying an unfinished line over in text_ and using skipping_
// to drop the rest of an overlong one.
void LineFramer::Feed(std::string_view bytes, std::vector<Line>& lines) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find_first_of("\r\n");
    const std::string_view piece = bytes.substr(0, end);
    if (!skipping_) {
      // Tested before appending, so text_ cannot outgrow the bound; exactly 256 bytes still pass.
      if (text_.size() + piece.size() > kMaxLineLength) {
        lines.push_back(Line{{}, true});
        text_.clear();
        skipping_ = true;
      } else {
        text_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    if (!skipping_ && !text_.empty()) lines.push_back(Line{std::move(text_), false});
    text_.clear();
    skipping_ = false;
    bytes.remove_prefix(end + 1);
  }
}

}  // namespace dcc::withrottle
