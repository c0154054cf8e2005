#include "announce/station_name.h"

#include <unistd.h>

#include <array>
#include <climits>

namespace dcc::announce {
namespace {

// The length of the longest prefix of `text` that ends on a whole UTF-8 sequence, or
// npos when some sequence is not valid UTF-8.
std::size_t WholeUtf8Prefix(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                               : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return std::string_view::npos;
    for (std::size_t i = 1; i < length; ++i)
      if ((static_cast<unsigned char>(text[at + i]) >> 6) != 0x2) return std::string_view::npos;
    if (at + length > limit) return at;
    at += length;
  }
  return at;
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
