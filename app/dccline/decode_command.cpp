// SPDX-License-Identifier: GPL-3.0-or-later
// dccline decode: line bytes back to packets, as a decoder on the track would read them.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "app/dccline/commands.h"
#include "app/dccline/hex_text.h"
#include "monitor/line_monitor.h"
#include "monitor/packet_meaning.h"

namespace dcc::dccline {

namespace {

// Turns line bytes into a printed report of packets and faults. RunDecode reads the options, then
// feeds a LineMonitor from hex text, from a binary file or, through DecodeCapture, from a timed
// event log. The monitor hands its findings to the one Printer, which writes each of them and
// remembers whether one was a fault. Finish follows the last Feed and comes before the statistics
// are read, and the summary goes out last. The Printer's faulty flag, not the statistics, decides
// between exit status 0 and 1.
constexpr std::string_view kHelp =
    "usage: dccline decode [--raw FILE | --capture FILE] [--baud N]\n"
    "\n"
    "Reads line bytes, as hex words on standard input or as the binary bytes of FILE,\n"
    "sent back to back at N baud (default 19200), and prints one line per packet:\n"
    "where it starts, its preamble length, its bytes, whether the error byte checks,\n"
    "the longest half of its \"0\" bits and what it means. Bit errors, broken packets and bits skipped until a preamble\n"
    "are printed where they occur; a summary with the half-bit times seen ends the\n"
    "output. Positions count bytes from 1; a line bit counts from 0 (the start bit).\n"
    "Bits are judged by the decoder limits of NMRA S-9.1: each half of a \"1\" 52 to\n"
    "64 us, each half of a \"0\" 90 to 10000 us.\n"
    "\n"
    "--capture FILE reads a capture of the simulated line (dccstation --capture):\n"
    "each opening of the line is decoded on its own at its baud rate, every frame at\n"
    "its recorded time, so a pause between frames is judged as the line had it (the\n"
    "times are whole microseconds: a frame within one of the end of the frame before\n"
    "follows it directly). Every output line then begins with its time,\n"
    "\"<microseconds> us: \", and the line's other events (OPEN, CLOSE, BAUD, DTR,\n"
    "RTS) are printed where they occur.\n"
    "\n"
    "Exit status: 0 for a clean line, 1 when it holds a fault or an invalid packet,\n"
    "2 on wrong use or unreadable input.\n";

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr double kCaptureResolutionUs = 1.0;  // a capture's times are whole microseconds

// The format must hold exactly two conversions for doubles, since snprintf takes it on trust. Text
// over 63 characters is cut, not written past the buffer.
std::string Format(const char* format, double a, double b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

std::string Format(const char* format, double a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

// The monitor counts bytes from 0 and the report from 1, so index 0 prints as "byte 1".
std::string BytePos(std::uint64_t byteIndex) { return "byte " + std::to_string(byteIndex + 1); }

// Rounds to whole microseconds: a frame fed at 520.83 prints as "521 us".
std::string TimePos(double us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f us", us);
  return text;
}

// There is no default label, so a compiler that checks switches can point at an enumerator added
// later; None ends at the empty string.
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

// Keeps a reference to the stream, which must outlive it. One Printer serves all monitors of a
// run, so faulty gathers over every opening of a capture.
class Printer : public MonitorSink {
 public:
  explicit Printer(std::ostream& out) : out_(out) {}

  // Positions as times (a capture's frames carry them) instead of byte counts.
  bool timed = false;

  void OnPacket(const Packet& p) override {
    // An invalid packet arrives here and not in OnFault, so the exit status has to be prepared
    // here too.
    if (!p.valid) faulty = true;
    out_ << Where(p.span.firstByte, p.span.startUs) << ": preamble " << p.preamble << ", " << HexText(p.bytes)
         << ", error byte " << (p.errorByteOk ? "ok" : "wrong");
    // A wrong error byte already explains why a packet is invalid; only one whose error byte
    // checks and is still invalid needs this reason.
    if (p.errorByteOk && !p.valid) out_ << ", too short";
    out_ << Format(", longest \"0\" half %.2f us", p.longestZeroHalfUs);
    out_ << ": " << MeaningText(DescribePacket(p.bytes)) << '\n';
  }

  // Sets faulty before looking at the kind, so even bits skipped for want of a preamble lead to
  // exit status 1.
  void OnFault(const Fault& f) override {
    faulty = true;
    switch (f.kind) {
      case FaultKind::BitError:
        out_ << Where(f.bit.byteIndex, f.bit.startUs) << ", line bit " << int{f.bit.lineBit}
             << ": bit error, " << Format("space %.2f us, mark %.2f us", f.bit.spaceUs, f.bit.markUs)
             << ": " << FaultReason(f.bit.fault) << '\n';
        return;
      case FaultKind::PacketBroken:
        out_ << Where(f.span.firstByte, f.span.startUs) << ": packet broken";
        // A packet can break before its first byte is complete; partial is then empty and the
        // "after" part is left out.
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
        out_ << Where(f.span.firstByte, f.span.startUs) << ": " << f.skippedBits
             << " bits skipped until a preamble (a \"0\" after " << f.ones << " \"1\" bits)\n";
        return;
    }
  }

  // Writes only for "1" bits that run up to the end of the input and passes over other trailers.
  // It leaves faulty alone, since trailing "1" bits are no fault.
  void OnTrailer(const Trailer& t) override {
    if (t.end == Trailer::End::EndOfInput) {
      if (timed) out_ << TimePos(t.span.endUs) << ": ";
      out_ << "end: " << t.ones << " \"1\" bits after the last end bit\n";
    }
  }

  // Once set it stays set; RunDecode reads it after the last monitor has finished.
  bool faulty = false;

 private:
  // Callers pass both positions and timed picks one, so timed has to be set before the first frame
  // is fed.
  std::string Where(std::uint64_t byteIndex, double us) const {
    return timed ? TimePos(us) : BytePos(byteIndex);
  }

  std::ostream& out_;
};

// An empty range is skipped because its bounds are no measurements and could widen the result.
// Otherwise 3 values of 57 to 58 and 2 of 52 to 60 become 5 values of 52 to 60.
void AddRange(SeenRange& into, const SeenRange& from) {
  if (from.count == 0) return;
  into.count += from.count;
  into.min = std::min(into.min, from.min);
  into.max = std::max(into.max, from.max);
}

// Lists the fields by hand: a counter added to MonitorStats stays out of a capture's summary until
// it is added here.
void AddStats(MonitorStats& into, const MonitorStats& from) {
  into.bytes += from.bytes;
  into.bits += from.bits;
  into.bitErrors += from.bitErrors;
  into.packets += from.packets;
  into.invalidPackets += from.invalidPackets;
  into.brokenPackets += from.brokenPackets;
  into.skippedBits += from.skippedBits;
  into.earlyStarts += from.earlyStarts;
  AddRange(into.oneHalfUs, from.oneHalfUs);
  AddRange(into.zeroHalfUs, from.zeroHalfUs);
  AddRange(into.preamble, from.preamble);
  AddRange(into.trailingOnes, from.trailingOnes);
}

// A capture as the simulated line writes it, one event a line: "<us> OPEN <baud>",
// "<us> CLOSE", "<us> BAUD <baud>", "<us> DTR 0|1", "<us> RTS 0|1", "<us> TX <hex>".
// Each opening gets a monitor of its own (frames before the first opening one at
// `baud`); the totals of all of them end in `total`. Returns false with `error` set
// on a line that is no capture event.
bool DecodeCapture(std::istream& in, double baud, Printer& printer, std::ostream& out,
                   MonitorStats& total, std::string& error) {
  std::optional<LineMonitor> monitor;
  bool fed = false;         // a frame has gone to `monitor`
  double frameEndUs = 0.0;  // the end of that frame, at the start it was fed at
  // Finish comes first, so that the last findings are printed and counted; the statistics are
  // copied before reset destroys them. Without a monitor it does nothing, which makes a CLOSE on a
  // closed line and the call at the end harmless. frameEndUs may keep its old value because it is
  // read only when fed is true.
  auto finish = [&] {
    if (!monitor) return;
    monitor->Finish();
    AddStats(total, monitor->stats());
    monitor.reset();
    fed = false;
  };
  std::string text;
  for (std::uint64_t lineNumber = 1; std::getline(in, text); ++lineNumber) {
    std::istringstream words(text);
    long long us = 0;
    std::string name, value, extra;
    // If the time is no number, the stream fails and name stays empty, so the line is refused
    // below as an unknown event. An empty line ends the same way.
    words >> us >> name;
    const bool hasValue = static_cast<bool>(words >> value);
    const bool tooMany = static_cast<bool>(words >> extra);
    const bool known = name == "OPEN" || name == "BAUD" || name == "TX" || name == "DTR" ||
                       name == "RTS" || name == "CLOSE";
    std::size_t used = 0;
    unsigned long number = 0;
    try {
      // stoul stops at the first character that is no digit: "192x" leaves used at 3 against a
      // size of 4 and is refused below. When it throws, used becomes 0, which never equals the
      // size of a word.
      if (hasValue) number = std::stoul(value, &used, name == "TX" ? 16 : 10);
    } catch (const std::exception&) {
      used = 0;
    }
    const bool wantsValue = name != "CLOSE";
    // Everything is checked before the line has any effect. A TX value over FF would lose its
    // upper bits in the cast to a byte, and a baud rate of 0 gives no bit time. After the return
    // RunDecode prints the error and no summary.
    if (!known || tooMany || hasValue != wantsValue || (hasValue && used != value.size()) ||
        (name == "TX" && number > 0xFF) || ((name == "OPEN" || name == "BAUD") && number == 0)) {
      error = "line " + std::to_string(lineNumber) + ": '" + text + "' is no capture event";
      return false;
    }
    if (name == "TX") {
      // Reached by a TX before the first OPEN, and also by one after a CLOSE.
      if (!monitor) monitor.emplace(printer, baud);
      // The capture cuts every time to whole microseconds: a frame that starts within one
      // of the end of the frame before followed it directly. Judged at its cut time, it
      // would stretch the last half-bit before it by up to a microsecond.
      double startUs = static_cast<double>(us);
      // At 19200 baud and ten line bits a frame, a frame fed at 0 ends at 520.83. A next frame
      // recorded at 520 lies below 521.83 and is moved to 520.83, while one at 530 keeps its time
      // and the pause counts. An earlier time is moved up as well, so frames do not overlap.
      if (fed && startUs < frameEndUs + kCaptureResolutionUs) startUs = frameEndUs;
      monitor->Feed(static_cast<std::uint8_t>(number), startUs);
      fed = true;
      // Built on the adjusted start, so a run of back-to-back frames adds up exact frame lengths
      // and not the cut times.
      frameEndUs = startUs + kLineBitsPerFrame * monitor->lineBitUs();
      continue;
    }
    // Finishing before the event is printed puts the monitor's last findings above the event that
    // ended it. DTR and RTS carry no line data, so a packet may run on across them.
    if (name != "DTR" && name != "RTS") finish();
    out << TimePos(static_cast<double>(us)) << ": " << text.substr(text.find(name)) << '\n';
    // A change of rate starts afresh just as an opening does: a packet under way is not carried
    // into the new rate.
    if (name == "OPEN" || name == "BAUD") monitor.emplace(printer, static_cast<double>(number));
  }
  // A capture may stop without a CLOSE; the last monitor still has to report and be counted.
  finish();
  return true;
}

// Needs a range with at least one value. A band has no gaps, so checking the two ends covers all
// values between: 52.08 to 65 is outside a band of 52 to 64 because of its upper end.
std::string BandNote(const SeenRange& seen, const HalfBand& decoder, const HalfBand& station) {
  auto inside = [&seen](const HalfBand& band) {
    return InBand(seen.min, band) && InBand(seen.max, band) ? "inside" : "outside";
  };
  return Format("%.2f to %.2f us", seen.min, seen.max) +
         Format(" (decoder band %g-%g us: ", decoder.minUs, decoder.maxUs) + inside(decoder) +
         Format("; command-station band %g-%g us: ", station.minUs, station.maxUs) + inside(station) + ")";
}

// A range line is left out when nothing was counted, because its bounds would then be no measured
// values.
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

// All arguments are checked before any input is opened. kExitFailed is kept for input that could
// be read but holds a fault; bad options, files and text give kExitUsage.
int RunDecode(Args args, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string rawPath;
  bool raw = false;
  std::string capturePath;
  bool capture = false;
  double baud = kDefaultBaud;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out << kHelp;
      return kExitOk;
    }
    // Tested once for the three options that take a value, so that no ++i below runs past the end.
    if ((arg == "--raw" || arg == "--capture" || arg == "--baud") && i + 1 >= args.size()) {
      err << "dccline decode: " << arg << " needs a value\n";
      return kExitUsage;
    }
    if (arg == "--raw") {
      raw = true;
      rawPath = args[++i];
    } else if (arg == "--capture") {
      capture = true;
      capturePath = args[++i];
    } else if (arg == "--baud") {
      const std::string value(args[++i]);
      std::size_t used = 0;
      try {
        baud = std::stod(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // Written as !(baud > 0.0) so that NaN, which stod accepts, is refused too; the upper limit
      // keeps out infinity.
      if (used != value.size() || !(baud > 0.0) || baud > 1e7) {
        err << "dccline decode: '" << value << "' is no baud rate\n";
        return kExitUsage;
      }
    } else {
      err << "dccline decode: unknown argument '" << arg << "' (try dccline decode --help)\n";
      return kExitUsage;
    }
  }

  if (raw && capture) {
    err << "dccline decode: --raw and --capture exclude each other\n";
    return kExitUsage;
  }
  Printer printer(out);
  if (capture) {
    std::ifstream file(capturePath);
    if (!file) {
      err << "dccline decode: cannot open '" << capturePath << "'\n";
      return kExitUsage;
    }
    printer.timed = true;
    MonitorStats total;
    std::string error;
    if (!DecodeCapture(file, baud, printer, out, total, error)) {
      // Flushed so that the lines already decoded come before the error message.
      out.flush();
      err << "dccline decode: " << error << "\n";
      return kExitUsage;
    }
    PrintSummary(total, out);
    return printer.faulty ? kExitFailed : kExitOk;
  }
  LineMonitor monitor(printer, baud);
  if (raw) {
    std::ifstream file(rawPath, std::ios::binary);
    if (!file) {
      err << "dccline decode: cannot open '" << rawPath << "'\n";
      return kExitUsage;
    }
    std::string chunk(kReadChunk, '\0');
    // The last read usually comes up short and makes the stream false although it delivered bytes;
    // gcount() lets them through. A file of 100000 bytes gives 65536, then 34464, then 0, which
    // ends the loop.
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
      monitor.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(file.gcount())));
    }
    // The loop ends alike at the end of the file and on a read error; only bad() tells them apart.
    if (file.bad()) {
      err << "dccline decode: cannot read '" << rawPath << "'\n";
      return kExitUsage;
    }
  } else {
    std::string text;
    ByteString bytes;
    std::string error;
    for (std::uint64_t lineNumber = 1; std::getline(in, text); ++lineNumber) {
      // ParseHexBytes appends, so without this the bytes of earlier lines would be fed again.
      bytes.clear();
      if (!ParseHexBytes(text, bytes, error)) {
        out.flush();
        err << "dccline decode: line " << lineNumber << ": " << error << "\n";
        return kExitUsage;
      }
      // Line breaks in the text mean nothing to the monitor: a packet may run over several input
      // lines.
      monitor.Feed(bytes);
    }
  }
  // The end of the input can itself break a packet, so this must run before the summary and the
  // faulty flag are read.
  monitor.Finish();
  PrintSummary(monitor.stats(), out);
  return printer.faulty ? kExitFailed : kExitOk;
}

}  // namespace dcc::dccline
