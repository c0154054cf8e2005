// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers for command files of any size: a file of an exact size and shape written
// piece by piece (a 16 MB file is never held in memory), and the bytes this thread has
// read, so that a test can bound what the station reads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace dcc::test {

// What fills a file between its head and its tail.
enum class Shape {
  ShortLines,  // "Hallo" CR LF again and again: many lines, as from a writer that appends
  LongLine,    // "x" again and again: one line as long as the file
  Binary,      // the byte values 0 to 255 again and again
};

inline constexpr Shape kShapes[] = {Shape::ShortLines, Shape::LongLine, Shape::Binary};

inline const char* ShapeName(Shape shape) {
  switch (shape) {
    case Shape::ShortLines:
      return "short lines";
    case Shape::LongLine:
      return "one long line";
    case Shape::Binary:
      return "binary";
  }
  return "?";
}

// Writes `name` with exactly `size` bytes: `head`, the body of `shape`, then `tail`
// (size must leave room for both).
inline void WriteShapedFile(const std::string& name, std::size_t size, Shape shape,
                            std::string_view head, std::string_view tail) {
  std::string piece;
  switch (shape) {
    case Shape::ShortLines:
      for (int i = 0; i < 9362; ++i) piece += "Hallo\r\n";  // 65534 bytes
      break;
    case Shape::LongLine:
      piece.assign(65536, 'x');
      break;
    case Shape::Binary:
      for (int i = 0; i < 65536; ++i) piece += static_cast<char>(i & 0xFF);
      break;
  }
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  std::size_t body = size - head.size() - tail.size();
  while (body > 0) {
    const std::size_t n = std::min(body, piece.size());
    out.write(piece.data(), static_cast<std::streamsize>(n));
    body -= n;
  }
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
}

// The bytes that read system calls of the calling thread have returned so far (rchar of
// /proc/thread-self/io). A difference of two calls includes the first call's own read
// of that file, about a hundred bytes.
inline std::uint64_t BytesReadByThisThread() {
  char text[512] = {};
  const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  const std::string_view view(text, static_cast<std::size_t>(got));
  const std::size_t at = view.find("rchar:");
  return at == std::string_view::npos ? 0 : std::strtoull(text + at + 6, nullptr, 10);
}

// Slack for BytesReadByThisThread differences: the reads of the counter itself.
inline constexpr std::uint64_t kCounterReads = 1024;

}  // namespace dcc::test
