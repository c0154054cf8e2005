// SPDX-License-Identifier: GPL-3.0-or-later
// Hand-built timed lines for the simulated decoder's tests: packets written as bytes,
// each carried on its own frames (found from the DCC bits by the monitor tests' frame
// search, not by the station's encoder), timed back to back at 19200 baud 8N1 as the
// simulated line times them, with DTR, OPEN and CLOSE where a test puts them.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/simulated_line.h"
#include "tests/monitor/test_lines.h"

namespace dcc::test {

// The packet with its error byte appended.
inline std::string WithErrorByte(std::string bytes) {
  std::uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<std::uint8_t>(c);
  return bytes + static_cast<char>(x);
}

inline const std::string kReset = WithErrorByte(std::string(2, '\0'));  // 00 00 00 on the line
inline const std::string kIdle = WithErrorByte(std::string("\xFF\x00", 2));

// Direct mode: 0111CCAA AAAAAAAA DDDDDDDD.
inline std::string Direct(int cc, int cv, std::uint8_t data) {
  const int a = cv - 1;
  return WithErrorByte(std::string{static_cast<char>(0x70 | (cc << 2) | ((a >> 8) & 3)), static_cast<char>(a & 0xFF),
                                   static_cast<char>(data)});
}
inline std::string VerifyByte(int cv, std::uint8_t value) { return Direct(1, cv, value); }
inline std::string WriteByte(int cv, std::uint8_t value) { return Direct(3, cv, value); }
inline std::string VerifyBit(int cv, int bit, bool value) {
  return Direct(2, cv, static_cast<std::uint8_t>(0xE0 | (value ? 0x08 : 0) | bit));
}
inline std::string WriteBit(int cv, int bit, bool value) {
  return Direct(2, cv, static_cast<std::uint8_t>(0xF0 | (value ? 0x08 : 0) | bit));
}

class TimedLine {
 public:
  static constexpr double kBaud = 19200.0;

  // Frame start times in nanoseconds, exact at the rate.
  std::chrono::nanoseconds Now() const {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(frames_) * 1e10 / kBaud) + offset_);
  }

  void Open() { Add(LineEvent::Kind::Open, 19200); }
  void Close() { Add(LineEvent::Kind::Close, 0); }
  void Dtr(bool high) { Add(LineEvent::Kind::Dtr, high ? 1 : 0); }
  // The "1" bits after the last packet's end bit: the next packet's preamble has them.
  int Trailing() const { return trailing_; }
  // The line rests for `pause` (at the mark level) before the next frame.
  void Pause(std::chrono::nanoseconds pause) { offset_ += pause.count(); }

  // `count` times the packet with exactly `preamble` "1" bits before it; returns the time
  // its last end bit ends. A packet's frames may end with a few "1" bits after its end
  // bit, so that frames can carry it; they count towards the next packet's preamble,
  // which is shortened by as many. Throws when no frames carry the bits (a test's mistake).
  std::chrono::nanoseconds Packet(const std::string& bytes, int count = 1, int preamble = 22) {
    std::chrono::nanoseconds end{};
    for (int k = 0; k < count; ++k) {
      const int own = preamble - trailing_;
      if (own < 0) throw std::logic_error("the preamble is shorter than the ones before it");
      std::string line;
      int trailing = 0;
      for (; trailing < 12 && line.empty(); ++trailing)
        line = LineForBits(std::string(static_cast<std::size_t>(own), '1') + PacketBits(bytes) +
                           std::string(static_cast<std::size_t>(trailing), '1'));
      if (line.empty()) throw std::logic_error("no frames carry this packet");
      trailing_ = trailing - 1;
      for (char c : line) {
        events_.push_back({LineEvent::Kind::Tx, static_cast<std::uint8_t>(c), Now(), Frame()});
        ++frames_;
      }
      // A "1" is one line bit of space and one of mark.
      end = Now() - std::chrono::nanoseconds(static_cast<std::int64_t>(2.0 * trailing_ * 1e9 / kBaud));
    }
    return end;
  }

  const std::vector<LineEvent>& Events() const { return events_; }

 private:
  static std::chrono::nanoseconds Frame() { return std::chrono::nanoseconds(static_cast<std::int64_t>(1e10 / kBaud)); }
  void Add(LineEvent::Kind what, std::uint32_t value) { events_.push_back({what, value, Now(), {}}); }

  std::vector<LineEvent> events_;
  std::uint64_t frames_ = 0;
  std::int64_t offset_ = 0;
  int trailing_ = 0;  // "1" bits after the last packet's end bit
};

}  // namespace dcc::test
