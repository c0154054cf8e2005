// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/encode_message.h"

#include <iostream>

#include "encoder/line_encoder.h"

namespace dcc {

ByteString EncodeMessage(const ByteString& message, std::ostream& diagnostics) {
  LineEncoder encoder(diagnostics);  // one of its own per call: calls share nothing
  return encoder.LineOf(message);
}

ByteString EncodeMessage(const ByteString& message) { return EncodeMessage(message, std::cout); }

}  // namespace dcc
