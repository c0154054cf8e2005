// SPDX-License-Identifier: GPL-3.0-or-later
// A decoded packet as the standard writes it: "81 F9", its bytes without the error byte.
#pragma once

#include <string>
#include <string_view>

#include "common/byte_string.h"
#include "common/hex_text.h"

namespace dcc::test {

inline std::string PacketHex(const ByteString& packet) {
  return SpacedHex(std::string_view(packet).substr(0, packet.empty() ? 0 : packet.size() - 1));
}

}  // namespace dcc::test
