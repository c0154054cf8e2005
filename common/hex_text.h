// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes as the standard and our messages write them: upper-case hex, a blank between
// bytes ("81 F9"). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace dcc {

inline std::string SpacedHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return text;
}

}  // namespace dcc
