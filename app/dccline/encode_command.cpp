// SPDX-License-Identifier: GPL-3.0-or-later
// dccline encode: messages to line bytes, one at a time or a stream of them.
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "app/dccline/commands.h"
#include "app/dccline/hex_text.h"
#include "encoder/encode_message.h"
#include "encoder/encode_stretched.h"

namespace dcc::dccline {

namespace {

// Encodes DCC messages given as hex text and prints the line bytes as hex. RunEncode settles the
// options, then encodes the bytes of the command line as one message or hands standard input to
// EncodeStream. Both ways go through EncodeText, which picks the encoder and turns parse errors, a
// wrong length and encoder failures into one form: false and a reason. A failed message leads to
// exit status 1, a wrong option to 2.
constexpr std::string_view kHelp =
    "usage: dccline encode [--stretch [--preamble N]] [BYTE...]\n"
    "\n"
    "Encodes a DCC message, given as two or three hex bytes without the error byte,\n"
    "into the line bytes that carry the whole packet, preamble included, and prints\n"
    "them as upper-case hex:\n"
    "  dccline encode 03 7F   ->   55 55 C6 C6 C6 78 E1 78 55 E1 5C 95 78\n"
    "\n"
    "Without bytes it reads one message per line from standard input and prints one\n"
    "line per input line, in order: the line bytes, or 'error: ' and the reason.\n"
    "Diagnostic lines of the encoder go to standard error.\n"
    "\n"
    "--stretch uses the stretched encoder instead of the line code: it takes two to\n"
    "five bytes (long addresses, 128 speed steps, F13-F28, accessories, CV writes on\n"
    "the main), stretches the \"0\" bits so that the packet fills whole serial frames\n"
    "in the least line time, and begins the line with at least N preamble \"1\" bits\n"
    "(--preamble, 10 to 30, default 14). A packet whose bits no framing can carry\n"
    "is refused with 'no framing exists'.\n"
    "  dccline encode --stretch 03 3F C0\n"
    "\n"
    "Exit status: 0 when every message was encoded, 1 when one failed, 2 on wrong use.\n";

// Longer messages would be encoded from their first three bytes: the packet would lose
// the rest without a word, so the tool refuses them.
constexpr std::size_t kMaxMessageBytes = 3;
// Output is gathered to about this size, so that a long stream does not cost one write per
// message.
constexpr std::size_t kFlushBytes = 64 * 1024;

// Which encoder, and its preamble.
struct EncodeOptions {
  bool stretch = false;
  int preamble = kStretchedPreambleDefault;
};

// Encodes one message text; the line bytes or the reason it failed.
bool EncodeText(std::string_view text, const EncodeOptions& options, std::ostream& diagnostics,
                ByteString& line, std::string& reason) {
  ByteString message;
  if (!ParseHexBytes(text, message, reason)) return false;
  // Blank text parses without an error, so it has to be caught here. In a stream a blank line thus
  // still gives its one output line.
  if (message.empty()) {
    reason = "empty message";
    return false;
  }
  if (options.stretch) {
    // This encoder returns its failure in the result instead of throwing. The three-byte limit
    // below belongs to the line code alone.
    StretchedLine encoded = EncodeStretched(message, options.preamble);
    if (!encoded.ok()) {
      reason = encoded.error().message;
      return false;
    }
    line = std::move(encoded.line());
    return true;
  }
  if (message.size() > kMaxMessageBytes) {
    reason = "a message has two or three bytes, not " + std::to_string(message.size()) +
             " (a DCC packet would lose the bytes after the third; --stretch takes up to five)";
    return false;
  }
  // Only EncodeError becomes a reason; other exceptions travel up to main and end the run.
  try {
    line = EncodeMessage(message, diagnostics);
  } catch (const EncodeError& e) {
    reason = e.what();
    return false;
  }
  return true;
}

int EncodeStream(const EncodeOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string text;
  std::string output;
  // The spare 256 bytes leave room for the line that takes the buffer over the limit.
  output.reserve(kFlushBytes + 256);
  ByteString line;
  std::string reason;
  bool failed = false;
  while (std::getline(in, text)) {
    if (EncodeText(text, options, err, line, reason)) {
      AppendHex(output, line);
    } else {
      output += "error: ";
      output += reason;
      failed = true;
    }
    output += '\n';
    // Tested after a whole line, so each write ends at a line break. Diagnostics go to err without
    // this buffer and can therefore appear before the output line they belong to.
    if (output.size() >= kFlushBytes) {
      out.write(output.data(), static_cast<std::streamsize>(output.size()));
      output.clear();
    }
  }
  out.write(output.data(), static_cast<std::streamsize>(output.size()));
  out.flush();
  return failed ? kExitFailed : kExitOk;
}

}  // namespace

int RunEncode(Args args, std::istream& in, std::ostream& out, std::ostream& err) {
  EncodeOptions options;
  bool preambleGiven = false;
  std::string text;
  bool haveBytes = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out << kHelp;
      return kExitOk;
    }
    if (arg == "--stretch") {
      options.stretch = true;
      continue;
    }
    if (arg == "--preamble") {
      // A missing value becomes an empty string, which fails the test below and gives the usage
      // error.
      const std::string value = i + 1 < args.size() ? std::string(args[++i]) : std::string();
      const int n = std::atoi(value.c_str());
      // Turning the number back into text catches what atoi lets pass: "14x" and "014" both read
      // as 14, but neither equals "14".
      if (std::to_string(n) != value || n < kStretchedPreambleMin || n > kStretchedPreambleMax) {
        err << "dccline encode: --preamble takes 10 to 30 \"1\" bits, not '" << value << "'\n";
        return kExitUsage;
      }
      options.preamble = n;
      preambleGiven = true;
      continue;
    }
    // A lone "-" is no option here; it joins the message text and fails there as no hex byte.
    if (arg.size() > 1 && arg[0] == '-') {
      err << "dccline encode: unknown option '" << arg << "' (try dccline encode --help)\n";
      return kExitUsage;
    }
    // The blank keeps arguments apart: 03 and 7F become "03 7F ". One quoted argument with several
    // bytes works as well.
    text += arg;
    text += ' ';
    haveBytes = true;
  }
  // Tested after the loop, so that --stretch may follow --preamble.
  if (preambleGiven && !options.stretch) {
    err << "dccline encode: --preamble is accepted only with --stretch\n";
    return kExitUsage;
  }
  // An empty quoted argument sets haveBytes too, so it fails as an empty message instead of
  // waiting for standard input.
  if (!haveBytes) return EncodeStream(options, in, out, err);

  ByteString line;
  std::string reason;
  if (!EncodeText(text, options, err, line, reason)) {
    err << "dccline encode: " << reason << "\n";
    return kExitFailed;
  }
  out << HexText(line) << '\n';
  return kExitOk;
}

}  // namespace dcc::dccline
