// SPDX-License-Identifier: GPL-3.0-or-later
// Settings of the serial-port component: line settings, modem-line control, the event
// set, queue sizes and timeouts, with the names and defaults the station uses.
//
// Plain values only; TComPort (com_port.h) holds one of each and decides when they are
// applied. The backends receive a LineSettings and never see the component.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>

namespace dcc {

// The underlying value of each named rate is the rate in baud, so any other rate is a
// custom one: TBaudRate{16457}. The tty backend sets the rates termios names directly
// and others through termios2, where the driver takes them; the simulated line paces at
// any rate above zero.
enum class TBaudRate : std::uint32_t {
  br110 = 110,
  br300 = 300,
  br600 = 600,
  br1200 = 1200,
  br2400 = 2400,
  br4800 = 4800,
  br9600 = 9600,
  br14400 = 14400,
  br19200 = 19200,
  br38400 = 38400,
  br56000 = 56000,
  br57600 = 57600,
  br115200 = 115200,
  br128000 = 128000,
  br256000 = 256000,
};

constexpr std::uint32_t BaudOf(TBaudRate rate) { return static_cast<std::uint32_t>(rate); }

enum class TDataBits { dbFive = 5, dbSix = 6, dbSeven = 7, dbEight = 8 };
enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TParityBits { prNone, prOdd, prEven, prMark, prSpace };

// What the driver does with DTR and RTS. Only the "Disable" (line low) and "Enable"
// (line high) modes are supported; the handshake and toggle modes are refused when applied.
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

// The ten events a port can wait for. Of these the component reports only evTxEmpty
// (as OnTxEmpty); the others are accepted and kept, and never raised.
enum class TComEvent : unsigned {
  evRxChar,
  evTxEmpty,
  evRxFlag,
  evRing,
  evBreak,
  evCTS,
  evDSR,
  evError,
  evRLSD,
  evRx80Full,
};
inline constexpr unsigned kComEventCount = 10;

// A set of TComEvent values.
class TComEvents {
 public:
  constexpr TComEvents() = default;
  constexpr TComEvents(std::initializer_list<TComEvent> events) {
    for (TComEvent e : events) bits_ |= Bit(e);
  }
  static constexpr TComEvents All() {
    TComEvents all;
    all.bits_ = (1u << kComEventCount) - 1;
    return all;
  }
  constexpr bool Contains(TComEvent e) const { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TComEvents&) const = default;

 private:
  static constexpr unsigned Bit(TComEvent e) { return 1u << static_cast<unsigned>(e); }
  unsigned bits_ = 0;
};

// Everything a backend needs to set up the line. Defaults are those of the form the
// station loads at program start.
struct LineSettings {
  TBaudRate BaudRate = TBaudRate::br9600;
  TDataBits DataBits = TDataBits::dbEight;
  TStopBits StopBits = TStopBits::sbOneStopBit;
  TParityBits Parity = TParityBits::prNone;
  TDTRFlowControl ControlDTR = TDTRFlowControl::dtrDisable;
  TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
  bool OutCTSFlow = false;
  bool OutDSRFlow = false;
  bool XonXoffOut = false;
  bool XonXoffIn = false;

  bool operator==(const LineSettings&) const = default;
};

// Line bits of one frame, in half bits so that 1.5 stop bits stay exact:
// start bit, data bits, parity bit if any, stop bits.
constexpr unsigned FrameHalfBits(const LineSettings& s) {
  const unsigned data = static_cast<unsigned>(s.DataBits);
  const unsigned parity = s.Parity == TParityBits::prNone ? 0 : 1;
  const unsigned stopHalves = s.StopBits == TStopBits::sbOneStopBit    ? 2
                              : s.StopBits == TStopBits::sbOne5StopBits ? 3
                                                                         : 4;
  return 2 * (1 + data + parity) + stopHalves;
}

// Time one frame takes on the wire: 10 line bits at 19200 baud are 520.8 microseconds.
constexpr std::chrono::nanoseconds FrameTime(const LineSettings& s) {
  const std::uint64_t baud = BaudOf(s.BaudRate) == 0 ? 1 : BaudOf(s.BaudRate);
  return std::chrono::nanoseconds{FrameHalfBits(s) * 500'000'000ull / baud};
}
static_assert(FrameTime(LineSettings{.BaudRate = TBaudRate::br19200}) ==
              std::chrono::nanoseconds{520'833});

// Driver queue sizes requested at opening.
struct TComBuffer {
  std::uint32_t InputSize = 1024;
  std::uint32_t OutputSize = 1024;
  bool operator==(const TComBuffer&) const = default;
};

// Timeouts. A synchronous write of n bytes may take WriteTotalMultiplier * n +
// WriteTotalConstant; both zero means no limit. The read timeouts are kept for
// completeness: the component never reads.
struct TComTimeouts {
  std::chrono::milliseconds ReadTotalMultiplier{0};
  std::chrono::milliseconds ReadTotalConstant{0};
  std::chrono::milliseconds WriteTotalMultiplier{100};  // per byte
  std::chrono::milliseconds WriteTotalConstant{1000};
  bool operator==(const TComTimeouts&) const = default;
};

}  // namespace dcc
