// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccline/hex_text.h"

#include "common/hex_text.h"

namespace dcc::dccline {

namespace {

// Converts between bytes and hex words for the dccline commands. ParseHexBytes splits the text at
// blanks, builds each word through DigitValue, where -1 marks a character that is no hex digit,
// and appends each finished byte. AppendHex and HexText leave the layout to the shared SpacedHex.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The carriage return counts as a blank because std::getline can leave one at the end of a CRLF
// line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Built by appending: GCC 12 at -O3 warns (-Wrestrict) about "literal" + std::string.
std::string WordError(std::string_view word, std::string_view why) {
  std::string text = "'";
  text += word;
  text += "' ";
  text += why;
  return text;
}

}  // namespace

bool ParseHexBytes(std::string_view text, ByteString& bytes, std::string& error) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    unsigned value = 0;
    for (const char c : word) {
      const int digit = DigitValue(c);
      if (digit < 0) {
        error = WordError(word, "is not a hex byte");
        return false;
      }
      value = value * 16 + static_cast<unsigned>(digit);
      // Tested after each digit, so value never passes 255 * 16 + 15 = 4095 and a long word cannot
      // overflow it. Leading zeros are allowed: "007F" gives 7F.
      if (value > 0xFF) {
        error = WordError(word, "is over FF");
        return false;
      }
    }
    bytes += static_cast<char>(value);
    i = end;
  }
  return true;
}

void AppendHex(std::string& out, std::string_view bytes) { out += SpacedHex(bytes); }

std::string HexText(std::string_view bytes) { return SpacedHex(bytes); }

}  // namespace dcc::dccline
