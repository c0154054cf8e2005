// SPDX-License-Identifier: GPL-3.0-or-later
#include "announce/station_name.h"

#include <unistd.h>

#include <array>
#include <climits>

namespace dcc::announce {
namespace {

// The length of a UTF-8 sequence from its first byte; 0 for a byte that cannot start one.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The length of the longest prefix of `text`, at most `limit` bytes, that ends on a
// whole UTF-8 sequence; npos when some sequence in `text` is broken.
std::size_t WholeUtf8Prefix(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  std::size_t prefix = 0;
  while (at < text.size()) {
    const std::size_t length = SequenceLength(static_cast<unsigned char>(text[at]));
    if (length == 0 || at + length > text.size()) return std::string_view::npos;
    for (std::size_t i = 1; i < length; ++i)
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return std::string_view::npos;
    at += length;
    if (at <= limit) prefix = at;
  }
  return prefix;
}

}  // namespace

std::string DefaultStationName() {
  std::array<char, HOST_NAME_MAX + 1> host{};
  if (gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') return "dccstation";
  const std::string_view name(host.data());
  const std::size_t keep = WholeUtf8Prefix(name, kMaxNameBytes);
  if (keep == std::string_view::npos || keep == 0) return "dccstation";
  return std::string(name.substr(0, keep));
}

std::string StationNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > kMaxNameBytes)
    return "the name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
  if (WholeUtf8Prefix(name, name.size()) == std::string_view::npos) return "the name is not UTF-8";
  return "";
}

}  // namespace dcc::announce
