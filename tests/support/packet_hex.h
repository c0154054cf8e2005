// A decoded packet as the standard writes it: "81 F9", its bytes without the error byte.
#pragma once

#include <cstdio>
#include <string>

#include "common/byte_string.h"

namespace dcc::test {

inline std::string PacketHex(const ByteString& packet) {
  std::string text;
  for (std::size_t i = 0; i + 1 < packet.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", static_cast<unsigned char>(packet[i]));
    text += byte;
  }
  return text;
}

}  // namespace dcc::test
