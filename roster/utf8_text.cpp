// SPDX-License-Identifier: GPL-3.0-or-later
#include "roster/utf8_text.h"

#include <array>
#include <cstdint>

namespace dcc::roster {
namespace {

// One row per range of lead bytes: how many continuation bytes follow, the bits the
// lead byte gives, and the range the first continuation byte must lie in (the others
// are always 0x80..0xBF). The narrow first ranges keep out overlong forms, surrogates
// and code points above U+10FFFF.
struct LeadRow {
  std::uint8_t lowest, highest;  // lead byte range
  int continuation;              // bytes after the lead
  std::uint8_t mask;             // bits of the lead that belong to the code point
  std::uint8_t first_low, first_high;
};

// clang-format off
constexpr std::array kLeads = std::to_array<LeadRow>({
  {0x00, 0x7F, 0, 0x7F, 0x00, 0x00},  // ASCII
  {0xC2, 0xDF, 1, 0x1F, 0x80, 0xBF},  // U+0080..U+07FF
  {0xE0, 0xE0, 2, 0x0F, 0xA0, 0xBF},  // U+0800..U+0FFF
  {0xE1, 0xEC, 2, 0x0F, 0x80, 0xBF},  // U+1000..U+CFFF
  {0xED, 0xED, 2, 0x0F, 0x80, 0x9F},  // U+D000..U+D7FF, no surrogates
  {0xEE, 0xEF, 2, 0x0F, 0x80, 0xBF},  // U+E000..U+FFFF
  {0xF0, 0xF0, 3, 0x07, 0x90, 0xBF},  // U+10000..U+3FFFF
  {0xF1, 0xF3, 3, 0x07, 0x80, 0xBF},  // U+40000..U+FFFFF
  {0xF4, 0xF4, 3, 0x07, 0x80, 0x8F},  // U+100000..U+10FFFF
});
// clang-format on

const LeadRow* LeadOf(std::uint8_t byte) {
  for (const LeadRow& row : kLeads) {
    if (byte >= row.lowest && byte <= row.highest) return &row;
  }
  return nullptr;  // 0x80..0xC1 and 0xF5..0xFF never lead
}

}  // namespace

std::optional<std::u32string> DecodeUtf8(std::string_view text) {
  std::u32string decoded;
  decoded.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    const LeadRow* row = LeadOf(lead);
    if (row == nullptr || text.size() - at < 1u + row->continuation) return std::nullopt;
    char32_t c = lead & row->mask;
    for (int k = 1; k <= row->continuation; ++k) {
      const auto next = static_cast<std::uint8_t>(text[at + k]);
      const std::uint8_t low = k == 1 ? row->first_low : 0x80;
      const std::uint8_t high = k == 1 ? row->first_high : 0xBF;
      if (next < low || next > high) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    decoded.push_back(c);
    at += 1 + row->continuation;
  }
  return decoded;
}

}  // namespace dcc::roster
