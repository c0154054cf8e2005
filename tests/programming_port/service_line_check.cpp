// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/programming_port/service_line_check.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "monitor/line_monitor.h"

namespace dcc::test {

namespace {

// Checks a recorded programming line against the service-mode rules by decoding it again.
// ReadCaptureEvents turns capture text into events; CheckServiceLine walks them, starts a monitor
// with a fresh sink when DTR rises and feeds it the bytes sent; when that stretch ends, CheckCycle
// goes over the packets collected. A broken rule is noted as text and the walk goes on, so one run
// can show several. Events must come in the order they happened, since DTR, baud rate and opening
// are carried from one to the next.
bool IsReset(const ByteString& b) { return b == ByteString("\0\0\0", 3); }
// The size is tested first, which also guarantees the bytes IsWrite reads; a first byte of 0x7C
// passes.
bool IsService(const ByteString& b) { return b.size() == 4 && (static_cast<std::uint8_t>(b[0]) & 0xF0) == 0x70; }
// Call it only on a packet that passed IsService, as b[2] is read unchecked. Bits 3 and 2 of the
// first byte pick the operation: 0x7C gives 3, a write; 0x74 gives 1, a verify; 0x78 gives 2, a
// bit operation, where bit 4 of the third byte tells write (1) from verify (0).
bool IsWrite(const ByteString& b) {
  const auto b0 = static_cast<std::uint8_t>(b[0]);
  const auto b2 = static_cast<std::uint8_t>(b[2]);
  const int cc = (b0 >> 2) & 3;
  return cc == 3 || (cc == 2 && ((b2 >> 4) & 1) == 1);
}

struct Collect : MonitorSink {
  std::vector<Packet> packets;
  int bitErrors = 0;
  int broken = 0;
  void OnPacket(const Packet& packet) override { packets.push_back(packet); }
  void OnFault(const Fault& fault) override {
    if (fault.kind == FaultKind::BitError) ++bitErrors;
    if (fault.kind == FaultKind::PacketBroken) ++broken;
  }
};

// One powered stretch: its packets held to the rules.
void CheckCycle(const std::vector<Packet>& packets, int cycle, ServiceLineReport& report) {
  const auto where = [cycle](std::size_t k) {
    return "power cycle " + std::to_string(cycle) + ", packet " + std::to_string(k);
  };
  std::size_t k = 0;
  int resets = 0;
  bool seenService = false;
  bool afterWrite = false;
  int recovery = 0;
  while (k < packets.size()) {
    const Packet& p = packets[k];
    if (!p.valid) {
      report.faults.push_back(where(k) + ": invalid packet");
      ++k;
      continue;
    }
    if (!IsService(p.bytes)) {
      if (afterWrite) {
        if (IsReset(p.bytes)) ++recovery;
      }
      // The resets must stand directly before the row, so another valid packet starts the count
      // again.
      resets = IsReset(p.bytes) ? resets + 1 : 0;
      ++k;
      continue;
    }
    if (afterWrite && recovery < 6) report.faults.push_back(where(k) + ": " + std::to_string(recovery) + " recovery packets after a write");
    afterWrite = false;
    // k counts from zero and so equals the number of packets before this one: 19 is too early, 20
    // is allowed.
    if (!seenService && k < 20) report.faults.push_back(where(k) + ": a service-mode packet before 20 packets");
    seenService = true;
    if (resets < 3) report.faults.push_back(where(k) + ": " + std::to_string(resets) + " resets before a row");
    std::size_t end = k;
    // Packet k matches itself, so end moves on by at least one and the outer loop cannot stall. An
    // invalid packet ends the row; identical ones behind it count as a new row.
    while (end < packets.size() && packets[end].valid && packets[end].bytes == p.bytes) {
      const int preamble = packets[end].preamble;
      ++report.servicePackets;
      if (report.shortestServicePreamble == 0 || preamble < report.shortestServicePreamble)
        report.shortestServicePreamble = preamble;
      if (preamble < 20) report.faults.push_back(where(end) + ": preamble " + std::to_string(preamble));
      ++end;
    }
    if (end - k < 5) report.faults.push_back(where(k) + ": a row of " + std::to_string(end - k));
    if (IsWrite(p.bytes)) {
      ++report.writeRows;
      afterWrite = true;
      recovery = 0;
    } else {
      ++report.verifyRows;
    }
    resets = 0;
    k = end;
  }
  // The track may be switched off within the recovery only when the operation failed;
  // a finished write is always followed by its verify, so nothing is checked here.
}

}  // namespace

ServiceLineReport CheckServiceLine(const std::vector<LineEvent>& events) {
  ServiceLineReport report;
  bool dtr = false;
  bool enabledThisOpening = false;
  std::uint32_t baud = 19200;
  std::unique_ptr<Collect> sink;
  std::unique_ptr<LineMonitor> monitor;
  // Finish runs before the sink is read, so that whatever it still reports is counted. The monitor
  // was given a reference to the sink and is therefore destroyed first. Without a monitor nothing
  // happens, so a Close after DTR has fallen does not check the stretch twice.
  const auto endCycle = [&] {
    if (!monitor) return;
    monitor->Finish();
    report.bitErrors += sink->bitErrors;
    report.brokenPackets += sink->broken;
    CheckCycle(sink->packets, report.powerCycles, report);
    monitor.reset();
    sink.reset();
  };
  for (const LineEvent& e : events) {
    switch (e.What) {
      case LineEvent::Kind::Open:
        enabledThisOpening = false;
        baud = e.Value;
        break;
      case LineEvent::Kind::Baud:
        baud = e.Value;
        break;
      case LineEvent::Kind::Close:
        endCycle();
        dtr = false;
        break;
      case LineEvent::Kind::Dtr:
        if (e.Value == 1 && !dtr) {
          ++report.powerCycles;
          enabledThisOpening = true;
          sink = std::make_unique<Collect>();
          // The rate is fixed here for the whole stretch; a later Baud event only reaches the next
          // monitor.
          monitor = std::make_unique<LineMonitor>(*sink, static_cast<double>(baud));
        } else if (e.Value == 0 && dtr) {
          endCycle();
        }
        dtr = e.Value == 1;
        break;
      case LineEvent::Kind::Tx:
        if (!dtr || !monitor) {
          if (!enabledThisOpening) ++report.framesBeforeEnable;
        } else {
          monitor->Feed(static_cast<std::uint8_t>(e.Value), std::chrono::duration<double, std::micro>(e.Time).count());
        }
        break;
      case LineEvent::Kind::Rts:
        break;
    }
  }
  // A recording may stop with DTR still high; its last stretch is checked too.
  endCycle();
  return report;
}

std::vector<LineEvent> ReadCaptureEvents(const std::string& file) {
  std::vector<LineEvent> events;
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream line(text);
    long long us = 0;
    std::string what, value;
    // Lines that do not begin with a time and a word are passed over, not reported.
    if (!(line >> us >> what)) continue;
    line >> value;
    LineEvent e{LineEvent::Kind::Tx, 0, std::chrono::microseconds(us), {}};
    if (what == "TX") {
      e.Value = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
    } else if (what == "OPEN" || what == "BAUD") {
      e.What = what == "OPEN" ? LineEvent::Kind::Open : LineEvent::Kind::Baud;
      e.Value = static_cast<std::uint32_t>(std::stoul(value));
    } else if (what == "CLOSE") {
      e.What = LineEvent::Kind::Close;
    } else if (what == "DTR" || what == "RTS") {
      e.What = what == "DTR" ? LineEvent::Kind::Dtr : LineEvent::Kind::Rts;
      e.Value = value == "1" ? 1 : 0;
    } else {
      continue;
    }
    events.push_back(e);
  }
  return events;
}

}  // namespace dcc::test
