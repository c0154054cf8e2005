// SPDX-License-Identifier: GPL-3.0-or-later
#include "roster/line_spans.h"

namespace dcc::roster {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::vector<LineSpan> LineSpans(std::string_view bytes) {
  std::vector<LineSpan> spans;
  // The mark lies outside every span, so positions still count from the file's first byte.
  std::size_t at = bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (at < bytes.size()) {
    LineSpan span;
    span.begin = at;
    const std::size_t stop = bytes.find_first_of("\r\n", at);
    span.text_end = stop == std::string_view::npos ? bytes.size() : stop;
    span.end = span.text_end;
    if (span.end < bytes.size()) {
      // compare clamps its count at the end of the bytes, so a final CR alone takes 1. For
      // "a\r\nb" the spans (begin, text_end, end) are 0,1,3 and 3,4,4.
      span.end += bytes.compare(span.end, 2, "\r\n") == 0 ? 2 : 1;
    }
    spans.push_back(span);
    at = span.end;
  }
  return spans;
}

std::string_view LineEndOf(std::string_view bytes) {
  const std::size_t stop = bytes.find_first_of("\r\n");
  if (stop == std::string_view::npos) return "\r\n";
  if (bytes[stop] == '\n') return "\n";
  // Only a CR reaches this point.
  return bytes.compare(stop, 2, "\r\n") == 0 ? "\r\n" : "\r";
}

}  // namespace dcc::roster
