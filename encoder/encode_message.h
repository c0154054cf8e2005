// SPDX-License-Identifier: GPL-3.0-or-later
// Public entry of the line encoder: a two- or three-byte DCC message becomes the line
// bytes that put the whole packet, preamble included, on a serial transmit line at
// 19200 baud 8N1.
//
// Thread safety: every call works on an encoder of its own, so calls from different
// threads share no state.
//
// Failures: EncodeError. A message shorter than two bytes is refused; a message whose
// bits reach a leaf of the run-pattern table that encodes nothing ends the encoding with
// an error saying it cannot be encoded; a diagnostic leaf ("Fehler1" ... "Fehler 11")
// writes its line to the diagnostic stream first and then fails the same way, carrying
// its text. A message of four or more bytes is encoded from its first three.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/byte_string.h"

namespace dcc {

class EncodeError : public std::runtime_error {
 public:
  enum class Kind {
    TooShort,    // fewer than two message bytes
    NoLeaf,      // the run-pattern table has no leaf for the bits at the current position
    Diagnostic,  // a diagnostic leaf was reached; diagnostic() holds its text
  };
  EncodeError(Kind kind, const std::string& what, std::string diagnostic = {})
      : std::runtime_error(what), kind_(kind), diagnostic_(std::move(diagnostic)) {}
  Kind kind() const { return kind_; }
  const std::string& diagnostic() const { return diagnostic_; }

 private:
  Kind kind_;
  std::string diagnostic_;
};

// Diagnostic lines go to standard output.
ByteString EncodeMessage(const ByteString& message);
// Diagnostic lines go to `diagnostics`.
ByteString EncodeMessage(const ByteString& message, std::ostream& diagnostics);

}  // namespace dcc
