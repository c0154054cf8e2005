// SPDX-License-Identifier: GPL-3.0-or-later
// The modem inputs of a serial port that a detector can drive: CTS, DSR and DCD, as the
// port layer reads and waits on them (PortDevice::ReadModemInputs, WaitModemEdge).
//
// RI is left out on purpose: a 16550 reports only its trailing edge (TERI), so neither
// the start of a pulse nor its length can be read from it.
//
// Counts. Every port counts the edges of each input since the device was created (the
// tty backend reads the driver's interrupt counters, TIOCGICOUNT; the simulated line
// counts the edges a model drives). A waiter passes the counts it has seen, so an edge
// that comes between two waits is never lost: the next wait returns at once.
//
// Times are std::chrono::steady_clock. `Exact` says whether a sample's time is the edge's
// own (the simulated line: model time; a tty: the moment the wait woke on that one edge)
// or only when the port noticed it (more edges than one since the counts passed in: a
// pulse shorter than the wake-up, or edges that came between two waits).
//
// Plain values; nothing here has state. Every function may be called from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dcc {

enum class ModemInput : std::uint8_t { Cts, Dsr, Dcd };
inline constexpr std::array<ModemInput, 3> kModemInputs = {ModemInput::Cts, ModemInput::Dsr, ModemInput::Dcd};

constexpr std::size_t IndexOf(ModemInput input) { return static_cast<std::size_t>(input); }

// "CTS", "DSR", "DCD".
std::string_view ModemInputName(ModemInput input);
// The input named, in any case ("cts", "DSR"); none for anything else, RI included.
std::optional<ModemInput> ParseModemInput(std::string_view name);

// A set of inputs to wait on.
class ModemInputSet {
 public:
  constexpr ModemInputSet() = default;
  constexpr ModemInputSet(ModemInput input) : bits_(Bit(input)) {}  // NOLINT: one input is a set
  static constexpr ModemInputSet All() {
    ModemInputSet all;
    for (ModemInput input : kModemInputs) all.bits_ |= Bit(input);
    return all;
  }
  constexpr bool Has(ModemInput input) const { return (bits_ & Bit(input)) != 0; }
  constexpr ModemInputSet With(ModemInput input) const {
    ModemInputSet s = *this;
    s.bits_ |= Bit(input);
    return s;
  }
  constexpr bool Empty() const { return bits_ == 0; }

 private:
  static constexpr std::uint8_t Bit(ModemInput input) { return static_cast<std::uint8_t>(1u << IndexOf(input)); }
  std::uint8_t bits_ = 0;
};

// Edges of each input since the device was created.
struct ModemCounts {
  std::array<std::uint64_t, 3> Edges{};
  std::uint64_t Of(ModemInput input) const { return Edges[IndexOf(input)]; }
  friend bool operator==(const ModemCounts&, const ModemCounts&) = default;
};

struct ModemSample {
  std::array<bool, 3> Levels{};  // true: the input is asserted (high)
  ModemCounts Counts;            // edges up to and including the time At
  std::chrono::steady_clock::time_point At{};
  bool Exact = true;             // At is the time of the edge itself (see above)
  bool Level(ModemInput input) const { return Levels[IndexOf(input)]; }
};

enum class ModemWaitEnd : std::uint8_t {
  Edge,      // an input waited on has a count above the one passed in
  Stopped,   // the stop token was stopped
  TimedOut,  // the deadline passed
};

struct ModemWait {
  ModemWaitEnd End;
  ModemSample Sample;  // after the edge; for Stopped and TimedOut the inputs at that moment
};

}  // namespace dcc
