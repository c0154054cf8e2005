// SPDX-License-Identifier: GPL-3.0-or-later
// One opened port, as the component sees it: the tty backend (tty_device.h) and the
// simulated line (simulated_line.h) both implement this interface.
//
// A PortDevice exists for exactly as long as the port is open: the backend's open
// function returns it open and configured, and its destructor releases the device
// (restoring what it found) without failing. Every failing member throws
// ComSystemError with the ComFailure named at that member; what it leaves is said there.
//
// Threads: the owner thread (the one that opened the port) calls ApplyLine, AppliedRate,
// SetDtr, SetRts, Drain and Purge; the event thread calls WriteSome, OutputQueued, WaitForRoom
// and WaitQueueLow; Wake may be called from any thread. ReadModemInputs may be called from
// any thread, WaitModemEdge from one thread at a time (a modem watch, modem_watch.h), both
// alongside everything else. Implementations make these safe to call concurrently.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "serial/com_types.h"
#include "serial/modem_inputs.h"

namespace dcc {

enum class WaitResult {
  Ready,     // the condition waited for holds
  Woken,     // Wake() was called (since the last wait returned Woken)
  TimedOut,  // the deadline passed
};

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

class PortDevice {
 public:
  virtual ~PortDevice() = default;

  // Applies new line settings at once. SetCommState on failure; the line keeps what it had.
  virtual void ApplyLine(const LineSettings& settings) = 0;

  // The rate in baud the device runs at, as the driver reports it after the opening or
  // the last ApplyLine: a driver may round a rate it cannot make exactly. Never fails.
  virtual std::uint32_t AppliedRate() const = 0;

  // Sets one modem line to the level given. EscapeCommFunction on failure.
  virtual void SetDtr(bool high) = 0;
  virtual void SetRts(bool high) = 0;

  // Hands as many bytes as the driver's output queue has room for, without blocking;
  // returns how many it took (0 when the queue is full). WriteFile on failure.
  virtual std::size_t WriteSome(std::string_view bytes) = 0;

  // Bytes in the driver's output queue, not counting those in the UART's own FIFO.
  // WriteFile on failure.
  virtual std::size_t OutputQueued() = 0;

  // Waits until the output queue has room (Ready), Wake() is called or the deadline
  // passes. WriteFile on failure.
  virtual WaitResult WaitForRoom(Deadline deadline) = 0;

  // Waits until the bytes in the output queue take at most `reserve` of line time to send
  // (Ready; with 0, until the queue is empty), while the UART may still hold up to a FIFO
  // of bytes; or until Wake() is called or the deadline passes. WriteFile on failure.
  virtual WaitResult WaitQueueLow(std::chrono::nanoseconds reserve, Deadline deadline) = 0;

  // Waits until every byte handed over has left the UART. WriteFile on failure.
  virtual WaitResult Drain(Deadline deadline) = 0;

  // Discards every byte not yet sent. PurgeComm on failure.
  virtual void Purge() = 0;

  // Ends the current or next wait early with Woken (not WaitModemEdge: its stop token does).
  virtual void Wake() = 0;

  // The modem inputs now (modem_inputs.h). GetCommModemStatus on failure; a device without
  // modem lines (a pseudo-terminal) fails with ENOTTY, code 1 (NoModemLines, com_error.h).
  virtual ModemSample ReadModemInputs() = 0;

  // Waits until an input of `watch` has more edges than `seen` counts (Edge, with the
  // sample after the first such edge), `stop` is stopped (Stopped) or the deadline passes
  // (TimedOut). WaitCommEvent on failure, ENOTTY (code 1) without modem lines. How closely
  // a stop or deadline ends it depends on the backend (tty_device.h: within about 1 ms).
  virtual ModemWait WaitModemEdge(ModemInputSet watch, const ModemCounts& seen, std::stop_token stop,
                                  Deadline deadline) = 0;
};

}  // namespace dcc
