// SPDX-License-Identifier: GPL-3.0-or-later
// ServiceDecoder: a DCC decoder on a programming track, as a model. It reads the line a
// serial port sends (frames timed by their start bits) back into DCC packets the way a
// real decoder does, through the line monitor (monitor/: frames -> line bits -> half-bit
// lengths -> DCC bits -> packets, by NMRA S-9.1 and S-9.2), and answers service mode in
// direct mode as NMRA S-9.2.3 describes it, by a pulse of its acknowledgement.
//
// What it takes as service mode (every number below is a field of ServiceRules):
//   - power: it hears nothing while the track is off. The track is on while the port's
//     DTR is high (the programming track's enable line); DTR low or the port's closing
//     cuts it, and each power-on starts the decoder afresh;
//   - after power comes on, at least 20 valid packets (any packets) before the first
//     service-mode packet is acted on;
//   - a direct-mode packet `0111CCAA AAAAAAAA DDDDDDDD EEEEEEEE` (CC 01 verify byte,
//     11 write byte, 10 bit manipulation `111KDBBB`) with a preamble of at least 20 "1"
//     bits, right after at least 3 reset packets (00 00 00);
//   - acted on when the 5th identical such packet in a row has arrived, once per row.
//     Stricter than a real decoder (which may act at the 2nd), so that a station that
//     sends too few is caught. A different packet, a broken or invalid one, or one with
//     a short preamble ends the row; a row that did not begin right after the resets,
//     or began too early after power-on, is not acted on.
// Acting: a byte verify that matches, a bit verify whose bit matches, and every write
// (which changes the CV first) are answered by the acknowledgement: the detector's
// output goes to its active level for AckLength (6 ms), starting AckDelay after the end
// bit of the packet acted on. Only CVs the decoder has are answered; CV 7 and CV 8 are
// read-only (a write to them is not answered and changes nothing).
//
// Default CVs: CV1 = 3 (short address 3), CV7 = 1 (version), CV8 = 13 (manufacturer 13,
// "DIY"), CV17 = 0xC3 and CV18 = 0xE8 (long address 1000, used only with CV29 bit 5),
// CV29 = 0x06 (28/128 speed steps, analogue operation). It has CVs 1 to 256, 0 unless
// named above.
//
// Misbehaviour (Behaviour): Absent (no decoder: nothing ever answers), NeverAcknowledges
// (acts, writes, but no pulse), StuckDetector (the detector's output at the active level
// from the start, whatever happens), Slow (the pulse begins SlowDelay, 10 ms, late),
// Motor (a pulse of MotorPulse, 100 ms: a motor starting).
//
// Interface: Take(event) for each line event in time order (SimulatedLine's observer
// gets them so); the detector's output leaves through the Output callback as edges
// (level, model time). Cv / SetCv for the CVs; Stats for what it did.
// Threads: none of its own; one thread at a time (SimulatedDecoder guards it with a
// mutex). The callback is called from inside Take. Failures: none; any line is valid.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/byte_string.h"
#include "monitor/line_monitor.h"
#include "serial/simulated_line.h"

namespace dcc::sim {

enum class Behaviour : std::uint8_t { Normal, Absent, NeverAcknowledges, StuckDetector, Slow, Motor };

struct ServiceRules {
  int PowerOnPackets = 20;  // valid packets after power-on before service mode is acted on
  int ResetsBefore = 3;     // reset packets right before a row
  int PacketsToAct = 5;     // identical packets in a row
  int LongPreamble = 20;    // "1" bits before a service-mode packet
  std::chrono::nanoseconds AckLength = std::chrono::milliseconds(6);
  std::chrono::nanoseconds AckDelay{0};
  std::chrono::nanoseconds SlowDelay = std::chrono::milliseconds(10);
  std::chrono::nanoseconds MotorPulse = std::chrono::milliseconds(100);
  bool ActiveLow = false;  // a detector that pulls its output low on current
};

// Why the last row of service-mode packets was not acted on.
enum class Refusal : std::uint8_t {
  None,
  PowerOff,        // the track was off (reported when a packet is heard with power off)
  TooEarly,        // fewer than PowerOnPackets valid packets since power-on
  TooFewResets,    // the row did not follow ResetsBefore resets
  ShortPreamble,   // a service-mode packet with fewer than LongPreamble "1" bits
  RowBroken,       // a different, broken or invalid packet before PacketsToAct
};

struct DecoderStats {
  std::uint64_t Packets = 0;       // valid packets heard with power on
  std::uint64_t Acknowledged = 0;  // pulses given (or that would be, NeverAcknowledges)
  std::uint64_t Writes = 0;        // CVs written
  std::uint64_t PowerOns = 0;
  Refusal LastRefusal = Refusal::None;
};

class ServiceDecoder : private MonitorSink {
 public:
  static constexpr int kCvCount = 256;
  // An edge of the detector's output at a model time.
  using Output = std::function<void(bool level, std::chrono::nanoseconds at)>;

  ServiceDecoder(Behaviour behaviour, ServiceRules rules, Output output);
  ~ServiceDecoder() override;

  // The detector's output level when nothing draws current (and for StuckDetector, the
  // level it is stuck at is the other one). Called once by the owner to set the input.
  bool IdleLevel() const { return rules_.ActiveLow; }
  void Begin(std::chrono::nanoseconds at);  // drives the output's starting level

  void Take(const LineEvent& event);

  std::optional<std::uint8_t> Cv(int number) const;  // none: no such CV
  void SetCv(int number, std::uint8_t value);        // ignored for a CV it does not have
  const DecoderStats& Stats() const { return stats_; }

 private:
  void OnPacket(const Packet& packet) override;
  void OnFault(const Fault& fault) override;
  void PowerOn();
  void PowerOff();
  void EndRow(Refusal why);
  void Act(const ByteString& bytes, double endUs);
  void Acknowledge(double endUs);

  const Behaviour behaviour_;
  const ServiceRules rules_;
  const Output output_;
  std::unique_ptr<LineMonitor> monitor_;  // for the current opening, at its rate
  std::uint32_t baud_ = 19200;
  bool powered_ = false;
  int validSincePower_ = 0;
  int resetsInRow_ = 0;
  // The row of identical service-mode packets being counted.
  ByteString row_;
  int rowCount_ = 0;
  bool rowActed_ = false;
  bool rowAllowed_ = false;
  std::chrono::nanoseconds lastFall_{0};
  std::array<std::uint8_t, kCvCount> cvs_{};
  DecoderStats stats_;
};

}  // namespace dcc::sim
