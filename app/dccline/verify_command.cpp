// SPDX-License-Identifier: GPL-3.0-or-later
// dccline verify: every message through the encoder and back through the line monitor.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/dccline/commands.h"
#include "app/dccline/hex_text.h"
#include "encoder/encode_stretched.h"
#include "verify/encoding_sweep.h"
#include "verify/loco_packet_sweep.h"
#include "verify/stretched_sweep.h"

namespace dcc::dccline {

namespace {

// Runs whole sets of messages through an encoder and the line monitor, then prints counts and a
// verdict. RunVerify checks the options and picks one of three runs: the line code, the stretched
// encoder or the locomotive packets. The sweeps do the work and return a tally; Report or
// ReportStretched prints it and says whether it shows a fault. Those answers are joined into one
// flag for Finish, which prints the time and picks the exit status.
constexpr std::string_view kHelp =
    "usage: dccline verify [--three] [--threads N]\n"
    "       dccline verify --stretch [--preamble N] [--random COUNT] [--seed S] [--threads N]\n"
    "       dccline verify --loco-packets [--preamble N] [--threads N]\n"
    "\n"
    "Encodes all 65536 two-byte messages (with --three also all 16777216 three-byte\n"
    "messages, on every core) and reads each line back through the line monitor,\n"
    "which judges the serial frames by the NMRA timing alone. Prints how many are\n"
    "encoded exactly (10 or 11 preamble \"1\" bits, exactly the packet's bits, then only\n"
    "\"1\" bits), the preamble lengths, the \"1\" bits after the end bit, and the\n"
    "messages the encoder cannot encode.\n"
    "\n"
    "With --stretch it checks the stretched encoder instead (preamble of at least N\n"
    "\"1\" bits, default 14): all two- and three-byte messages and COUNT random four-\n"
    "and five-byte ones each (default 2000000, drawn from seed S, default 1). A line is\n"
    "exact when the monitor reads it without a fault as the packet, behind at least\n"
    "N \"1\" bits, with every \"1\" half one line bit and every \"0\" half two line bits\n"
    "or more inside the decoder band. A packet the encoder finds no framing for is\n"
    "searched exhaustively to confirm that none exists. Prints the counts, the\n"
    "packets without a framing, the preambles, the longest \"0\" half and the line\n"
    "bytes per packet.\n"
    "\n"
    "With --loco-packets it checks the stretched encoder the same way on every speed\n"
    "and function packet of every address in both forms (short 1-127, long 1-10239):\n"
    "14 steps with the headlight on and off, 28 and 128 steps, every speed code in\n"
    "both directions, every value of the groups F0-F4, F5-F8, F9-F12, F13-F20 and\n"
    "F21-F28 (956 packets per address).\n"
    "\n"
    "Exit status: 0 when every two-byte message is encoded exactly without the byte\n"
    "F0 and every three-byte message is encoded exactly or refused by the encoder\n"
    "(with --stretch: every message is encoded exactly or has no framing; with\n"
    "--loco-packets: every packet is encoded exactly); 1\n"
    "otherwise; 2 on wrong use.\n";

// messages is a sample and total the full count. With 3 messages kept out of 10, the line lists
// the 3 and ends in "..."; with an empty sample nothing is printed.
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
  // The index is itself the preamble length, so t.preamble[10] counts the lines with 10 "1" bits.
  // Lengths that did not occur are left out.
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
  // A three-byte report shows these counts even when they are zero; a two-byte report shows them
  // only when there is something to tell.
  if (length == 3 || t.noLeaf > 0 || t.diagnosticCount() > 0) {
    out << "  reaching a leaf that encodes nothing: " << t.noLeaf << '\n';
    PrintMessages("first of them", t.noLeafMessages, t.noLeaf, out);
    out << "  reaching a diagnostic leaf: " << t.diagnosticCount() << '\n';
    for (const auto& [text, count] : t.diagnostics) out << "    \"" << text << "\": " << count << '\n';
  }
  // The two lengths are judged differently. Each two-byte message must be exact and no line may
  // hold F0, so a single message without an encoding already fails: 65535 is not 65536. With three
  // bytes the encoder may refuse a message, and only a line that was encoded wrongly counts.
  if (length == 2) {
    return t.exact == t.messages && t.withF0 == 0;
  }
  return t.inexact == 0;
}

// Prints the stretched tally; true when it shows no fault.
bool ReportStretched(const std::string& name, const StretchedTally& t, std::ostream& out) {
  out << name << " messages: " << t.messages << '\n';
  out << "  encoded exactly: " << t.exact << '\n';
  // Guards the division below as well as the extremes, which mean nothing without an exact line.
  // The mean is taken over the exact messages: 2600 line bytes over 200 of them print as 13.00.
  if (t.exact > 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "    preamble %d to %d \"1\" bits; longest \"0\" half %.2f us; line bytes %.2f mean, %zu most\n",
                  t.minPreamble, t.maxPreamble, t.longestZeroHalfUs,
                  static_cast<double>(t.lineBytes) / static_cast<double>(t.exact), t.maxLineBytes);
    out << text;
  }
  out << "  no framing exists (confirmed by an exhaustive search): " << t.noFraming << '\n';
  PrintMessages("first of them", t.noFramingMessages, t.noFraming, out);
  // Kept apart from noFraming because here the exhaustive search contradicts the encoder. The
  // lines are printed only when this happened.
  if (t.framingMissed > 0) {
    out << "  no framing found, but the exhaustive search finds one: " << t.framingMissed << '\n';
    PrintMessages("first of them", t.framingMissedMessages, t.framingMissed, out);
  }
  out << "  encoded, but not exactly: " << t.inexact << '\n';
  // One index runs through both vectors, so inexactFaults needs a text for every kept message, in
  // the same order.
  for (std::size_t i = 0; i < t.inexactMessages.size(); ++i) {
    out << "    " << HexText(t.inexactMessages[i]) << ": " << t.inexactFaults[i] << '\n';
  }
  if (t.refused > 0) {
    out << "  refused: " << t.refused << '\n';
    PrintMessages("first of them", t.refusedMessages, t.refused, out);
  }
  // noFraming is no part of the verdict: where the exhaustive search confirms that no framing
  // exists, the encoder was right to give none.
  return t.inexact == 0 && t.framingMissed == 0 && t.refused == 0;
}

// The last two lines of every verify report: the time taken and the verdict.
int Finish(std::chrono::duration<double> took, unsigned threads, bool clean, std::ostream& out) {
  char timing[64];
  std::snprintf(timing, sizeof timing, "%.1f s on %u threads", took.count(), threads);
  out << "time: " << timing << '\n';
  out << (clean ? "result: ok" : "result: FAULT") << '\n';
  return clean ? kExitOk : kExitFailed;
}

int VerifyStretched(int preamble, std::uint64_t randomCount, std::uint64_t seed, unsigned threads,
                    std::ostream& out) {
  // The steady clock never runs backwards, so a change of the system time during a long sweep does
  // not spoil the duration.
  const auto start = std::chrono::steady_clock::now();
  out << "stretched encoder, preamble of at least " << preamble << " \"1\" bits\n";
  bool clean = ReportStretched("two-byte", SweepStretched(2, preamble, threads), out);
  // The report stands to the left of && so that this sweep runs and prints even after an earlier
  // fault; with clean first, a false value would skip it.
  clean = ReportStretched("three-byte", SweepStretched(3, preamble, threads), out) && clean;
  // Four bytes already allow 4294967296 messages, so these lengths are sampled, with randomCount
  // messages for each of the two.
  for (const int length : {4, 5}) {
    const std::string name = "random " + std::to_string(length) + "-byte";
    clean = ReportStretched(name, SweepStretchedRandom(length, randomCount, seed, preamble, threads), out) && clean;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return Finish(took, threads, clean, out);
}

int VerifyLocoPackets(int preamble, unsigned threads, std::ostream& out) {
  const auto start = std::chrono::steady_clock::now();
  out << "speed and function packets of every address, stretched encoder, preamble of at least " << preamble
      << " \"1\" bits\n";
  const StretchedTally t = SweepLocoPackets(EveryLocoAddress(), preamble, threads);
  // Stricter than the stretched run: ReportStretched accepts a packet without a framing, but here
  // it leaves exact below messages and fails the run. The report comes first in the condition, so
  // it is printed either way.
  const bool clean = ReportStretched("locomotive", t, out) && t.exact == t.messages;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return Finish(took, threads, clean, out);
}

}  // namespace

int RunVerify(Args args, std::ostream& out, std::ostream& err) {
  bool three = false;
  bool stretch = false;
  bool locoPackets = false;
  int preamble = kStretchedPreambleDefault;
  bool preambleGiven = false;
  long long randomCount = 2000000;
  long long seed = 1;
  // Set by --seed as well as by --random. Both concern only the random messages, so the checks
  // after the loop treat them as one.
  bool randomGiven = false;
  // hardware_concurrency() may return 0 when the number is unknown; the sweeps then still get one
  // thread.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out << kHelp;
      return kExitOk;
    }
    if (arg == "--three") {
      three = true;
    } else if (arg == "--stretch") {
      stretch = true;
    } else if (arg == "--loco-packets") {
      locoPackets = true;
    } else if ((arg == "--preamble" || arg == "--random" || arg == "--seed") && i + 1 < args.size()) {
      const std::string value(args[++i]);
      const long long n = std::atoll(value.c_str());
      const bool isPreamble = arg == "--preamble";
      // Writing the number back as text refuses what atoll reads only in part or in another form:
      // "7x", "007" and "+7" all give 7 but differ from "7". Negative numbers are refused for all
      // three options, so the later casts to unsigned keep the value; the range applies to the
      // preamble alone.
      if (std::to_string(n) != value || n < 0 ||
          (isPreamble && (n < kStretchedPreambleMin || n > kStretchedPreambleMax))) {
        err << "dccline verify: '" << value << "' is no value for " << arg << '\n';
        return kExitUsage;
      }
      if (isPreamble) {
        preamble = static_cast<int>(n);
        preambleGiven = true;
      } else if (arg == "--random") {
        randomCount = n;
        randomGiven = true;
      } else {
        seed = n;
        randomGiven = true;
      }
    } else if (arg == "--threads" && i + 1 < args.size()) {
      const std::string value(args[++i]);
      const int n = std::atoi(value.c_str());
      // The same comparison with the text as above, here with a limit of 1 to 256 threads.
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

  if (locoPackets) {
    // Combinations are judged after the loop, so the order of the arguments does not matter.
    // preambleGiven is not tested, because this run uses the stretched encoder and takes a
    // preamble too.
    if (stretch || three || randomGiven) {
      err << "dccline verify: --loco-packets takes only --preamble and --threads\n";
      return kExitUsage;
    }
    return VerifyLocoPackets(preamble, threads, out);
  }
  // The locomotive run has already returned, so without --stretch only the line code is left, and
  // it takes none of these values.
  if ((preambleGiven || randomGiven) && !stretch) {
    err << "dccline verify: --preamble, --random and --seed are accepted only with --stretch\n";
    return kExitUsage;
  }
  if (stretch && three) {
    err << "dccline verify: --stretch checks the three-byte messages anyway; leave out --three\n";
    return kExitUsage;
  }
  if (stretch) return VerifyStretched(preamble, static_cast<std::uint64_t>(randomCount),
                                      static_cast<std::uint64_t>(seed), threads, out);

  const auto start = std::chrono::steady_clock::now();
  // Two bytes give 256 * 256 = 65536 messages, which are always swept in this run; the 256 times
  // larger three-byte sweep has to be asked for.
  bool clean = Report("two-byte", 2, SweepMessages(2, threads), out);
  // Report is called before clean is tested, so a fault among the two-byte messages does not
  // suppress the three-byte report.
  if (three) clean = Report("three-byte", 3, SweepMessages(3, threads), out) && clean;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  // Printed whatever the result, because the short preamble belongs to the line code and does not
  // count as a fault in Report.
  out << "NMRA S-9.2 asks command stations for a preamble of at least 14 \"1\" bits; this\n"
         "line code gives 10 or 11, the least a decoder must accept.\n";
  return Finish(took, threads, clean, out);
}

}  // namespace dcc::dccline
