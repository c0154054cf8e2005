// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccstation/line_printer.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "monitor/line_monitor.h"
#include "monitor/packet_meaning.h"

namespace dcc {
namespace {

constexpr double kMicrosPerSecond = 1e6;

std::string Number(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Where the halves seen lie against a band: "inside the decoder band 52-64 us"; else
// below it, above it, or partly outside it.
std::string Position(const SeenRange& seen, const char* name, const HalfBand& band) {
  const char* where = "partly outside";
  if (InBand(seen.min, band) && InBand(seen.max, band))
    where = "inside";
  else if (seen.max < band.minUs)
    where = "below";
  else if (seen.min > band.maxUs)
    where = "above";
  return std::string(where) + " the " + name + " band " + Number("%g", band.minUs) + "-" +
         Number("%g", band.maxUs) + " us";
}

// "52.08 to 52.08 us: inside the decoder band 52-64 us, below the command-station band
// 55-61 us (--baud 16457 or 17241 gives that band)": the figures as information; where
// an option gives the command-station band, it is named.
std::string Halves(const SeenRange& seen, const HalfBand& decoder, const HalfBand& station,
                   const char* stationOption) {
  std::string text = Number("%.2f", seen.min) + " to " + Number("%.2f", seen.max) +
                     " us: " + Position(seen, "decoder", decoder) + ", " +
                     Position(seen, "command-station", station);
  const bool inStation = InBand(seen.min, station) && InBand(seen.max, station);
  if (!inStation && stationOption != nullptr)
    text += std::string(" (") + stationOption + " gives that band)";
  return text;
}

// The rates that put the "1" halves inside the command-station band (README, "Signal
// options"); no option moves the "0" halves, which every rate the station takes puts
// inside both bands.
constexpr const char* kOneHalvesOption = "--baud 16457 or 17241";

// Writes what the monitor finds; owned by the printer's thread.
class PrintingSink : public MonitorSink {
 public:
  PrintingSink(std::FILE* out, const std::string& prefix) : out_(out), prefix_(prefix) {}

  void Line(double us, const std::string& what) {
    std::fprintf(out_, "%s%12.6f  %s\n", prefix_.c_str(), us / kMicrosPerSecond, what.c_str());
  }

  void OnPacket(const Packet& packet) override {
    std::string what = "preamble " + std::to_string(packet.preamble) + "  " +
                       MeaningText(DescribePacket(packet.bytes));
    if (!packet.errorByteOk) what += " (error byte does not check)";
    Line(packet.span.startUs, what);
  }

  // One line for what a monitor saw: packets, faults, preambles, and the half-bits
  // against the bands of NMRA S-9.1.
  void Summary(double us, const MonitorStats& s) {
    std::string what = "summary: " + std::to_string(s.packets) + " packets (" +
                       std::to_string(s.invalidPackets) + " invalid), " +
                       std::to_string(s.bitErrors) + " bit errors";
    if (s.preamble.count > 0)
      what +=
          ", preambles " + Number("%.0f", s.preamble.min) + " to " + Number("%.0f", s.preamble.max);
    if (s.oneHalfUs.count > 0)
      what += "; \"1\" halves " + Halves(s.oneHalfUs, kDecoderBands.one, kCommandStationBands.one,
                                             kOneHalvesOption);
    if (s.zeroHalfUs.count > 0)
      what +=
          "; \"0\" halves " + Halves(s.zeroHalfUs, kDecoderBands.zero, kCommandStationBands.zero,
                                nullptr);
    Line(us, what);
  }

  void OnFault(const Fault& fault) override {
    switch (fault.kind) {
      case FaultKind::BitError:
        Line(fault.span.startUs, "bit error");
        break;
      case FaultKind::PacketBroken:
        Line(fault.span.startUs, "packet broken off");
        break;
      case FaultKind::NoPreamble:
        Line(fault.span.startUs,
             std::to_string(fault.skippedBits) + " bits skipped before a preamble");
        break;
    }
  }

 private:
  std::FILE* out_;
  const std::string& prefix_;
};

const char* HighLow(std::uint32_t value) { return value != 0 ? "high" : "low"; }

}  // namespace

LinePrinter::LinePrinter(std::FILE* out, std::string prefix) : out_(out), prefix_(std::move(prefix)) {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

LinePrinter::~LinePrinter() {
  thread_.request_stop();
  thread_.join();
}

void LinePrinter::Take(const LineEvent& event) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(event);
  }
  changed_.notify_one();
}

void LinePrinter::Run(std::stop_token stop) {
  PrintingSink sink(out_, prefix_);
  std::unique_ptr<LineMonitor> monitor;  // of the current opening
  double lastUs = 0.0;
  // The line ends (closed, a new rate, the program's end): what the monitor saw.
  const auto finish = [&] {
    if (!monitor) return;
    monitor->Finish();
    if (monitor->stats().bytes > 0) sink.Summary(lastUs, monitor->stats());
    monitor.reset();
  };

  for (;;) {
    std::deque<LineEvent> events;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [&] { return !pending_.empty(); });
      events.swap(pending_);
    }
    for (const LineEvent& e : events) {
      const double us = std::chrono::duration<double, std::micro>(e.Time).count();
      lastUs = us;
      switch (e.What) {
        case LineEvent::Kind::Tx:
          if (!monitor)  // bytes before any opening: assume the station's rate
            monitor = std::make_unique<LineMonitor>(sink);
          monitor->Feed(static_cast<std::uint8_t>(e.Value), us);
          break;
        case LineEvent::Kind::Open:
        case LineEvent::Kind::Baud:
          finish();
          monitor = std::make_unique<LineMonitor>(sink, static_cast<double>(e.Value));
          sink.Line(us, (e.What == LineEvent::Kind::Open ? "line opened at " : "baud rate ") +
                            std::to_string(e.Value) + " baud");
          break;
        case LineEvent::Kind::Close:
          finish();
          sink.Line(us, "line closed");
          break;
        case LineEvent::Kind::Dtr:
          sink.Line(us, std::string("DTR ") + HighLow(e.Value));
          break;
        case LineEvent::Kind::Rts:
          sink.Line(us, std::string("RTS ") + HighLow(e.Value));
          break;
      }
    }
    std::fflush(out_);
    if (stop.stop_requested()) {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) break;
    }
  }
  finish();
  std::fflush(out_);
}

}  // namespace dcc
