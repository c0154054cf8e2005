// dccline verify: every message through the encoder and back through the line monitor.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app/dccline/commands.h"
#include "app/dccline/hex_text.h"
#include "verify/encoding_sweep.h"

namespace dcc::dccline {

namespace {

constexpr std::string_view kHelp =
    "usage: dccline verify [--three] [--threads N]\n"
    "\n"
    "Encodes all 65536 two-byte messages (with --three also all 16777216 three-byte\n"
    "messages, on every core) and reads each line back through the line monitor,\n"
    "which judges the serial frames by the NMRA timing alone. Prints how many are\n"
    "encoded exactly (10 or 11 preamble \"1\" bits, exactly the packet's bits, then only\n"
    "\"1\" bits), the preamble lengths, the \"1\" bits after the end bit, and the\n"
    "messages the encoder cannot encode.\n"
    "\n"
    "Exit status: 0 when every two-byte message is encoded exactly without the byte\n"
    "F0 and every three-byte message is encoded exactly or refused by the encoder;\n"
    "1 otherwise; 2 on wrong use.\n";

void PrintMessages(const char* title, const std::vector<ByteString>& messages, std::uint64_t total,
                   std::ostream& out) {
  if (messages.empty()) return;
  out << "    " << title << ':';
  for (const ByteString& m : messages) out << "  " << HexText(m);
  if (total > messages.size()) out << "  ...";
  out << '\n';
}

// Prints the tally; true when it shows no fault.
bool Report(const char* name, int length, const SweepTally& t, std::ostream& out) {
  out << name << " messages: " << t.messages << '\n';
  out << "  encoded exactly: " << t.exact << '\n';
  for (int p = 0; p < SweepTally::kCountedLengths; ++p) {
    if (t.preamble[p] > 0) out << "    with a preamble of " << p << " \"1\" bits: " << t.preamble[p] << '\n';
  }
  out << "    \"1\" bits after the end bit:";
  for (int n = 0; n < SweepTally::kCountedLengths; ++n) {
    if (t.trailingOnes[n] > 0) out << "  " << n << ": " << t.trailingOnes[n];
  }
  out << '\n';
  out << "  lines holding the byte F0: " << t.withF0 << '\n';
  out << "  encoded, but not exactly: " << t.inexact << '\n';
  PrintMessages("first of them", t.inexactMessages, t.inexact, out);
  if (length == 3 || t.noLeaf > 0 || t.diagnosticCount() > 0) {
    out << "  reaching a leaf that encodes nothing: " << t.noLeaf << '\n';
    PrintMessages("first of them", t.noLeafMessages, t.noLeaf, out);
    out << "  reaching a diagnostic leaf: " << t.diagnosticCount() << '\n';
    for (const auto& [text, count] : t.diagnostics) out << "    \"" << text << "\": " << count << '\n';
  }
  if (length == 2) {
    return t.exact == t.messages && t.withF0 == 0;
  }
  return t.inexact == 0;
}

}  // namespace

int RunVerify(Args args, std::ostream& out, std::ostream& err) {
  bool three = false;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out << kHelp;
      return kExitOk;
    }
    if (arg == "--three") {
      three = true;
    } else if (arg == "--threads" && i + 1 < args.size()) {
      const std::string value(args[++i]);
      const int n = std::atoi(value.c_str());
      if (n < 1 || n > 256 || std::to_string(n) != value) {
        err << "dccline verify: '" << value << "' is no thread count\n";
        return kExitUsage;
      }
      threads = static_cast<unsigned>(n);
    } else {
      err << "dccline verify: unknown argument '" << arg << "' (try dccline verify --help)\n";
      return kExitUsage;
    }
  }

  const auto start = std::chrono::steady_clock::now();
  bool clean = Report("two-byte", 2, SweepMessages(2, threads), out);
  if (three) clean = Report("three-byte", 3, SweepMessages(3, threads), out) && clean;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  out << "NMRA S-9.2 asks command stations for a preamble of at least 14 \"1\" bits; this\n"
         "line code gives 10 or 11, the least a decoder must accept.\n";
  char timing[64];
  std::snprintf(timing, sizeof timing, "%.1f s on %u threads", took.count(), threads);
  out << "time: " << timing << '\n';
  out << (clean ? "result: ok" : "result: FAULT") << '\n';
  return clean ? kExitOk : kExitFailed;
}

}  // namespace dcc::dccline
