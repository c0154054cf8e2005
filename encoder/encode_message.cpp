#include "encoder/encode_message.h"

#include <iostream>

namespace dcc {

// Placeholder so that dependent targets link; the encoder follows.
ByteString EncodeMessage(const ByteString& message, std::ostream& /*diagnostics*/) {
  if (message.size() < 2) {
    throw EncodeError(EncodeError::Kind::TooShort, "message too short");
  }
  throw EncodeError(EncodeError::Kind::NoLeaf, "encoder not built yet");
}

ByteString EncodeMessage(const ByteString& message) { return EncodeMessage(message, std::cout); }

}  // namespace dcc
