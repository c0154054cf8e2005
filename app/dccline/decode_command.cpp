// dccline decode: line bytes back to packets, as a decoder on the track would read them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "app/dccline/commands.h"
#include "app/dccline/hex_text.h"
#include "monitor/line_monitor.h"
#include "monitor/packet_meaning.h"

namespace dcc::dccline {

namespace {

constexpr std::string_view kHelp =
    "usage: dccline decode [--raw FILE] [--baud N]\n"
    "\n"
    "Reads line bytes, as hex words on standard input or as the binary bytes of FILE,\n"
    "sent back to back at N baud (default 19200), and prints one line per packet:\n"
    "where it starts, its preamble length, its bytes, whether the error byte checks\n"
    "and what it means. Bit errors, broken packets and bits skipped until a preamble\n"
    "are printed where they occur; a summary with the half-bit times seen ends the\n"
    "output. Positions count bytes from 1; a line bit counts from 0 (the start bit).\n"
    "Bits are judged by the decoder limits of NMRA S-9.1: each half of a \"1\" 52 to\n"
    "64 us, each half of a \"0\" 90 to 10000 us.\n"
    "\n"
    "Exit status: 0 for a clean line, 1 when it holds a fault or an invalid packet,\n"
    "2 on wrong use or unreadable input.\n";

constexpr std::size_t kReadChunk = 64 * 1024;

std::string Format(const char* format, double a, double b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

std::string BytePos(std::uint64_t byteIndex) { return "byte " + std::to_string(byteIndex + 1); }

const char* FaultReason(HalfFault fault) {
  switch (fault) {
    case HalfFault::SpaceOutOfBand:
      return "the space half fits no band";
    case HalfFault::MarkOutOfBand:
      return "the mark half fits no band";
    case HalfFault::BothOutOfBand:
      return "neither half fits a band";
    case HalfFault::HalvesDiffer:
      return "one half of a \"1\", the other of a \"0\"";
    case HalfFault::None:
      break;
  }
  return "";
}

class Printer : public MonitorSink {
 public:
  explicit Printer(std::ostream& out) : out_(out) {}

  void OnPacket(const Packet& p) override {
    if (!p.valid) faulty = true;
    out_ << BytePos(p.span.firstByte) << ": preamble " << p.preamble << ", " << HexText(p.bytes)
         << ", error byte " << (p.errorByteOk ? "ok" : "wrong");
    if (p.errorByteOk && !p.valid) out_ << ", too short";
    out_ << ": " << MeaningText(DescribePacket(p.bytes)) << '\n';
  }

  void OnFault(const Fault& f) override {
    faulty = true;
    switch (f.kind) {
      case FaultKind::BitError:
        out_ << BytePos(f.bit.byteIndex) << ", line bit " << int{f.bit.lineBit}
             << ": bit error, " << Format("space %.2f us, mark %.2f us", f.bit.spaceUs, f.bit.markUs)
             << ": " << FaultReason(f.bit.fault) << '\n';
        return;
      case FaultKind::PacketBroken:
        out_ << BytePos(f.span.firstByte) << ": packet broken";
        if (!f.partial.empty()) out_ << " after " << HexText(f.partial);
        switch (f.cause) {
          case BreakCause::BitError:
            out_ << " by a bit error";
            break;
          case BreakCause::TooLong:
            out_ << ": longer than " << kMaxPacketBytes << " bytes";
            break;
          case BreakCause::EndOfInput:
            out_ << ": the input ends";
            break;
          case BreakCause::None:
            break;
        }
        out_ << '\n';
        return;
      case FaultKind::NoPreamble:
        out_ << BytePos(f.span.firstByte) << ": " << f.skippedBits
             << " bits skipped until a preamble (a \"0\" after " << f.ones << " \"1\" bits)\n";
        return;
    }
  }

  void OnTrailer(const Trailer& t) override {
    if (t.end == Trailer::End::EndOfInput) {
      out_ << "end: " << t.ones << " \"1\" bits after the last end bit\n";
    }
  }

  bool faulty = false;

 private:
  std::ostream& out_;
};

std::string BandNote(const SeenRange& seen, const HalfBand& decoder, const HalfBand& station) {
  auto inside = [&seen](const HalfBand& band) {
    return InBand(seen.min, band) && InBand(seen.max, band) ? "inside" : "outside";
  };
  return Format("%.2f to %.2f us", seen.min, seen.max) +
         Format(" (decoder band %g-%g us: ", decoder.minUs, decoder.maxUs) + inside(decoder) +
         Format("; command-station band %g-%g us: ", station.minUs, station.maxUs) + inside(station) + ")";
}

void PrintSummary(const MonitorStats& s, std::ostream& out) {
  out << "summary: " << s.bytes << " bytes, " << s.packets << " packets (" << s.invalidPackets
      << " invalid), " << s.bitErrors << " bit errors, " << s.brokenPackets << " broken packets, "
      << s.skippedBits << " bits skipped\n";
  if (s.oneHalfUs.count > 0) {
    out << "\"1\" halves: " << BandNote(s.oneHalfUs, kDecoderBands.one, kCommandStationBands.one) << '\n';
  }
  if (s.zeroHalfUs.count > 0) {
    out << "\"0\" halves: " << BandNote(s.zeroHalfUs, kDecoderBands.zero, kCommandStationBands.zero) << '\n';
  }
  if (s.preamble.count > 0) {
    out << "preambles: " << s.preamble.min << " to " << s.preamble.max
        << " \"1\" bits (decoders need " << kMinPreambleOnes
        << "; NMRA S-9.2 asks command stations for at least 14)\n";
  }
}

}  // namespace

int RunDecode(Args args, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string rawPath;
  bool raw = false;
  double baud = kDefaultBaud;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out << kHelp;
      return kExitOk;
    }
    if ((arg == "--raw" || arg == "--baud") && i + 1 >= args.size()) {
      err << "dccline decode: " << arg << " needs a value\n";
      return kExitUsage;
    }
    if (arg == "--raw") {
      raw = true;
      rawPath = args[++i];
    } else if (arg == "--baud") {
      const std::string value(args[++i]);
      std::size_t used = 0;
      try {
        baud = std::stod(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != value.size() || !(baud > 0.0) || baud > 1e7) {
        err << "dccline decode: '" << value << "' is no baud rate\n";
        return kExitUsage;
      }
    } else {
      err << "dccline decode: unknown argument '" << arg << "' (try dccline decode --help)\n";
      return kExitUsage;
    }
  }

  Printer printer(out);
  LineMonitor monitor(printer, baud);
  if (raw) {
    std::ifstream file(rawPath, std::ios::binary);
    if (!file) {
      err << "dccline decode: cannot open '" << rawPath << "'\n";
      return kExitUsage;
    }
    std::string chunk(kReadChunk, '\0');
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
      monitor.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(file.gcount())));
    }
    if (file.bad()) {
      err << "dccline decode: cannot read '" << rawPath << "'\n";
      return kExitUsage;
    }
  } else {
    std::string text;
    ByteString bytes;
    std::string error;
    for (std::uint64_t lineNumber = 1; std::getline(in, text); ++lineNumber) {
      bytes.clear();
      if (!ParseHexBytes(text, bytes, error)) {
        out.flush();
        err << "dccline decode: line " << lineNumber << ": " << error << "\n";
        return kExitUsage;
      }
      monitor.Feed(bytes);
    }
  }
  monitor.Finish();
  PrintSummary(monitor.stats(), out);
  return printer.faulty ? kExitFailed : kExitOk;
}

}  // namespace dcc::dccline
