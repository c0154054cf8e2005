// dccline encode: messages to line bytes, one at a time or a stream of them.
#include <iostream>
#include <string>

#include "app/dccline/commands.h"
#include "app/dccline/hex_text.h"
#include "encoder/encode_message.h"

namespace dcc::dccline {

namespace {

constexpr std::string_view kHelp =
    "usage: dccline encode [BYTE...]\n"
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
    "Exit status: 0 when every message was encoded, 1 when one failed, 2 on wrong use.\n";

// Longer messages would be encoded from their first three bytes: the packet would lose
// the rest without a word, so the tool refuses them.
constexpr std::size_t kMaxMessageBytes = 3;
constexpr std::size_t kFlushBytes = 64 * 1024;

// Encodes one message text; the line bytes or the reason it failed.
bool EncodeText(std::string_view text, std::ostream& diagnostics, ByteString& line,
                std::string& reason) {
  ByteString message;
  if (!ParseHexBytes(text, message, reason)) return false;
  if (message.empty()) {
    reason = "empty message";
    return false;
  }
  if (message.size() > kMaxMessageBytes) {
    reason = "a message has two or three bytes, not " + std::to_string(message.size()) +
             " (a DCC packet would lose the bytes after the third)";
    return false;
  }
  try {
    line = EncodeMessage(message, diagnostics);
  } catch (const EncodeError& e) {
    reason = e.what();
    return false;
  }
  return true;
}

int EncodeStream(std::istream& in, std::ostream& out, std::ostream& err) {
  std::string text;
  std::string output;
  output.reserve(kFlushBytes + 256);
  ByteString line;
  std::string reason;
  bool failed = false;
  while (std::getline(in, text)) {
    if (EncodeText(text, err, line, reason)) {
      AppendHex(output, line);
    } else {
      output += "error: ";
      output += reason;
      failed = true;
    }
    output += '\n';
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
  std::string text;
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << kHelp;
      return kExitOk;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      err << "dccline encode: unknown option '" << arg << "' (try dccline encode --help)\n";
      return kExitUsage;
    }
    text += arg;
    text += ' ';
  }
  if (args.empty()) return EncodeStream(in, out, err);

  ByteString line;
  std::string reason;
  if (!EncodeText(text, err, line, reason)) {
    err << "dccline encode: " << reason << "\n";
    return kExitFailed;
  }
  out << HexText(line) << '\n';
  return kExitOk;
}

}  // namespace dcc::dccline
