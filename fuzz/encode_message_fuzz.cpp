// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: EncodeMessage on messages of any length, two and three bytes above all.
//
// Promises held:
//   - fewer than two bytes: EncodeError TooShort;
//   - two bytes: always encoded, and the line monitor reads exactly the packet back
//     (10 or 11 preamble "1" bits, the packet's bits, then only "1" bits);
//   - three bytes: encoded exactly as above, or EncodeError NoLeaf, or EncodeError
//     Diagnostic carrying one of the diagnostic texts, which is also the one line
//     written to the diagnostic stream;
//   - four or more: the encoding of the first three, failure included (the error text
//     names the message given).
#include <cstdint>
#include <sstream>
#include <string>

#include "encoder/encode_message.h"
#include "fuzz/fuzz_support.h"
#include "verify/encoding_check.h"

namespace {

struct Outcome {
  bool encoded = false;
  dcc::ByteString line;
  dcc::EncodeError::Kind kind{};
  std::string what;
  std::string diagnostic;
  std::string written;  // what went to the diagnostic stream
};

Outcome Encode(const dcc::ByteString& message) {
  Outcome outcome;
  std::ostringstream diagnostics;
  try {
    outcome.line = dcc::EncodeMessage(message, diagnostics);
    outcome.encoded = true;
  } catch (const dcc::EncodeError& e) {
    outcome.kind = e.kind();
    outcome.what = e.what();
    outcome.diagnostic = e.diagnostic();
  }
  outcome.written = diagnostics.str();
  return outcome;
}

bool IsDiagnosticText(std::string_view text) {
  for (const std::string_view known : {"Fehler1", "Fehler2", "Fehler3", "Fehler4", "Fehler 11"}) {
    if (text == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dcc;
  static EncodingChecker checker;
  const ByteString message(fuzz::AsText(data, size));
  const std::string shown = "message '" + fuzz::Shown(message) + "'";
  const Outcome outcome = Encode(message);

  if (message.size() < 2) {
    FUZZ_CHECK(!outcome.encoded && outcome.kind == EncodeError::Kind::TooShort,
               shown + ": " + outcome.what);
    return 0;
  }
  if (outcome.encoded) {
    FUZZ_CHECK(outcome.written.empty(),
               shown + ": diagnostics written on success: " + outcome.written);
    const EncodingCheck check = checker.Judge(message, outcome.line);
    FUZZ_CHECK(check.outcome == EncodingCheck::Outcome::Exact,
               shown + ": line '" + fuzz::Shown(outcome.line) + "' reads " + check.bits +
                   ", first difference at bit " + std::to_string(check.firstDifference));
  } else {
    FUZZ_CHECK(message.size() >= 3, shown + ": a two-byte message failed: " + outcome.what);
    if (outcome.kind == EncodeError::Kind::Diagnostic) {
      FUZZ_CHECK(IsDiagnosticText(outcome.diagnostic),
                 shown + ": diagnostic '" + outcome.diagnostic + "'");
      FUZZ_CHECK(outcome.written == outcome.diagnostic + "\n",
                 shown + ": wrote '" + outcome.written + "'");
    } else {
      FUZZ_CHECK(outcome.kind == EncodeError::Kind::NoLeaf, shown + ": " + outcome.what);
      FUZZ_CHECK(outcome.written.empty(), shown + ": wrote '" + outcome.written + "'");
    }
  }

  if (message.size() > 3) {
    const Outcome first_three = Encode(message.substr(0, 3));
    // The error text names the whole message; kind and diagnostic must agree.
    FUZZ_CHECK(first_three.encoded == outcome.encoded && first_three.line == outcome.line &&
                   first_three.kind == outcome.kind && first_three.diagnostic == outcome.diagnostic,
               shown + ": differs from the encoding of its first three bytes");
  }
  return 0;
}
