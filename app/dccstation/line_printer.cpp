#include "app/dccstation/line_printer.h"

#include <optional>
#include <string>
#include <utility>

#include "monitor/line_monitor.h"
#include "monitor/packet_meaning.h"

namespace dcc {
namespace {

constexpr double kMicrosPerSecond = 1e6;

// Writes what the monitor finds; owned by the printer's thread.
class PrintingSink : public MonitorSink {
 public:
  explicit PrintingSink(std::FILE* out) : out_(out) {}

  void Line(double us, const std::string& what) {
    std::fprintf(out_, "%12.6f  %s\n", us / kMicrosPerSecond, what.c_str());
  }

  void OnPacket(const Packet& packet) override {
    std::string what = MeaningText(DescribePacket(packet.bytes));
    if (!packet.errorByteOk) what += " (error byte does not check)";
    Line(packet.span.startUs, what);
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
};

const char* HighLow(std::uint32_t value) { return value != 0 ? "high" : "low"; }

}  // namespace

LinePrinter::LinePrinter(std::FILE* out) : out_(out) {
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
  PrintingSink sink(out_);
  std::optional<LineMonitor> monitor;
  const auto finish = [&] {
    if (monitor) monitor->Finish();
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
      switch (e.What) {
        case LineEvent::Kind::Tx:
          if (!monitor)
            monitor.emplace(sink);  // bytes before any opening: assume the station's rate
          monitor->Feed(static_cast<std::uint8_t>(e.Value), us);
          break;
        case LineEvent::Kind::Open:
        case LineEvent::Kind::Baud:
          finish();
          monitor.emplace(sink, static_cast<double>(e.Value));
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
