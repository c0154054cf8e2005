// SPDX-License-Identifier: GPL-3.0-or-later
// A serial line simulated inside the program: the port "sim".
//
// The SimulatedLine is the device. Its owner (the program or a test) creates it, hands it
// to the component through PortBackends (com_port.h), and keeps it for as long as any
// port may open it; openings come and go, the line stays. It paces the bytes written to
// it in real time at the set baud rate, records what happens on the line, and can be
// told to vanish like an unplugged USB adapter and to come back.
//
// Model: a 16550-type UART behind a driver's output queue.
//  - The driver queue holds up to Buffer.OutputSize bytes (1024 by default); a write
//    takes what fits and the rest waits for room, as with a real driver.
//  - The UART has a 16-byte transmit FIFO and a shift register. When the FIFO runs empty
//    (its last byte moves into the shift register) the UART raises its transmit
//    interrupt and the driver moves up to 16 bytes from the queue into the FIFO at once.
//    A write that finds the FIFO empty loads it at once.
//  - The shift register takes the next FIFO byte as soon as the frame before it has
//    ended, so frames follow each other without a gap while bytes are there. A frame is
//    a start bit, the data bits, a parity bit if any and the stop bits: 10 line bits at
//    8N1, 520.8 microseconds at 19200 baud.
//  - The driver queue runs empty at the interrupt that loads its last bytes. The FIFO
//    then still holds up to 16 bytes and the shift register one frame more: about 8.6 ms
//    at 19200 baud before the line goes idle. This is the moment the tty backend reports
//    too (TIOCOUTQ reaching 0), and the component raises OnTxEmpty on it.
//  - Every time is a model time computed from the moment each write happened, so late
//    scheduling of a thread never shifts a byte. While an observer or a capture file
//    is set, a thread of the line's own makes the frames visible as they start, a few
//    at a time (kVisibleBatch): an event is seen at most that much after its time.
//    A waiter (room in the queue, queue empty, line quiet) wakes by itself at the
//    model time its condition can change.
//  - Closing, or purging, discards the FIFO and the queue; a frame already on the wire
//    finishes. DTR and RTS are low whenever the port is closed; a new opening sets them
//    as FlowControl.ControlDTR and ControlRTS say (low for dtrDisable and rtsDisable).
//  - Flow control has nothing to act on here (there is no receiver): the flags are
//    accepted and change nothing. The handshake and toggle modes of DTR and RTS are
//    refused as SetCommState fails, as on the tty backend.
//
// Recording. Each thing that happens is a LineEvent, timed from the line's creation:
// OPEN <baud>, CLOSE, BAUD <baud> (a rate change on an open port), DTR 0|1 and RTS 0|1
// (each line change the program makes, also to the level the line has), TX <hex byte>
// (timed at its start bit). The capture file, if any, gets one line per event,
// "<microseconds since the capture began> <event>"; the capture begins when the line is
// created. A CaptureWriter puts the lines into the file on its own thread, so a slow disk
// holds up no port. The observer gets each event as it becomes visible, in time order.
//
// Unplug: from then on every operation on the line fails as on a vanished device:
// opening as a missing device (ENOENT, code 2), everything on an opening made before
// (writes, line changes, purge) with EIO (code 31), as a hung-up tty does on Linux.
// What was queued is lost; the line records CLOSE at that moment. Plug makes the line
// openable again; openings made before the unplug stay dead.
//
// Modem inputs (CTS, DSR, DCD; modem_inputs.h). A model of what is wired to them (the
// simulated decoder's current detector, sim_decoder/) drives them with DriveModemInput,
// each edge at a model time of its own, which may lie ahead (a pulse's end) or a little
// behind (an event seen up to kVisibleBatch late). The port reads and waits on them
// through PortDevice::ReadModemInputs and WaitModemEdge as on a tty: the level at a time
// is that of the last edge at or before it, a wait returns each edge by itself, exactly at
// its model time (Exact), so a consumer cannot tell the line from a 16550 that woke at
// once. Inputs are low until driven, are there whether or not the port is open, and are
// counted from the line's creation; the last 1024 edges of each are kept for waiters.
// They are not recorded in the capture file.
//
// Threads: every member may be called from any thread; one mutex guards the state.
// The observer runs with that mutex held, on whichever thread made the event visible:
// it must be quick and must not call back into the line, DriveModemInput excepted (the
// inputs have a mutex of their own, taken after the line's).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "serial/capture_writer.h"
#include "serial/com_types.h"
#include "serial/histogram.h"
#include "serial/modem_inputs.h"
#include "serial/port_device.h"

namespace dcc {

struct LineEvent {
  enum class Kind { Open, Close, Baud, Dtr, Rts, Tx };
  Kind What;
  std::uint32_t Value;        // baud for Open and Baud, 0 or 1 for Dtr and Rts, the byte for Tx
  std::chrono::nanoseconds Time;  // since the line was created; for Tx the start bit
  std::chrono::nanoseconds Frame; // for Tx the frame's duration, else 0
};

// One capture line without its newline: "1234 TX 5A", "0 OPEN 19200", "77 DTR 1".
std::string FormatLineEvent(const LineEvent& event);

struct LineStatistics {
  std::uint64_t Frames = 0;
  Histogram Gaps;           // idle time between consecutive frames of one opening
  Histogram RefillLatency;  // from the driver queue running empty to the next write into it
};

class SimulatedLine {
 public:
  using Observer = std::function<void(const LineEvent&)>;

  struct Options {
    std::filesystem::path CaptureFile;  // empty: no capture
  };

  // Throws std::system_error when the capture file cannot be created.
  explicit SimulatedLine(Options options = {});
  ~SimulatedLine();  // the line must have no open port left
  SimulatedLine(const SimulatedLine&) = delete;
  SimulatedLine& operator=(const SimulatedLine&) = delete;

  void SetObserver(Observer observer);

  void Unplug();
  void Plug();
  bool Plugged() const;

  // The state on the line now.
  bool IsOpen() const;
  bool Dtr() const;
  bool Rts() const;
  LineSettings Settings() const;  // as last applied
  LineStatistics Statistics();  // brings the line up to now first
  void ResetStatistics();
  std::chrono::nanoseconds Now() const;  // since the line was created

  // An edge of one modem input at model time `at` (since the line's creation): the input
  // has `level` from then on. An edge earlier than the input's last one is moved to it;
  // the level the input already has at its last edge changes nothing. May be called
  // from the observer.
  void DriveModemInput(ModemInput input, bool level, std::chrono::nanoseconds at);
  bool ModemInputLevel(ModemInput input) const;  // now
  // The steady_clock time of a model time: what ModemSample::At holds for an edge at it.
  std::chrono::steady_clock::time_point ClockTime(std::chrono::nanoseconds modelTime) const {
    return epoch_ + modelTime;
  }

  // Opens the line for one port: the backend of "sim". OpenPort fails when unplugged
  // (ENOENT) or already open (EBUSY), SetupComm for a zero queue size, SetCommState for a
  // rate of zero or a mode the line does not model; a failure leaves the line closed.
  std::unique_ptr<PortDevice> Open(const LineSettings& settings, const TComBuffer& buffer);

 private:
  class Device;
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kFifoSize = 16;

  static constexpr std::size_t kKeptEdges = 1024;

  struct InputEdge {
    bool Level;
    Clock::time_point At;
    std::uint64_t Count;  // edges of that input up to and including this one
  };
  struct InputTrack {
    bool BaseLevel = false;      // before the oldest kept edge
    std::uint64_t BaseCount = 0;
    std::deque<InputEdge> Edges;  // in time order
  };

  struct Loaded {
    std::uint8_t Byte;
    Clock::time_point At;  // when the driver moved it into the FIFO
  };

  // All private members below are guarded by mutex_ unless said otherwise.
  void Advance(Clock::time_point now);
  void LoadFifo(Clock::time_point at);
  std::optional<Clock::time_point> NextEvent() const;  // the next frame start, or the line going quiet
  std::optional<Clock::time_point> NextLoad() const;   // the next FIFO load, when the queue shrinks
  void Emit(LineEvent::Kind what, std::uint32_t value, Clock::time_point at,
            std::chrono::nanoseconds frame = {});
  void DiscardPending();
  void CloseLine(Clock::time_point at);
  bool Current(std::uint64_t session) const { return open_ && session == session_; }
  void WireLoop(std::stop_token stop);
  ModemSample SampleInputs(Clock::time_point at) const;  // inputMutex_ held
  void InputsChanged();                                  // inputMutex_ not held

  const Clock::time_point epoch_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;  // any change of state; waiters check their own condition

  std::unique_ptr<CaptureWriter> capture_;  // none without a capture file
  Observer observer_;

  bool plugged_ = true;
  bool open_ = false;
  std::uint64_t session_ = 0;  // the current opening; devices of older ones are dead
  bool dtr_ = false;
  bool rts_ = false;
  LineSettings settings_;
  std::chrono::nanoseconds frame_ = FrameTime(LineSettings{});
  std::size_t queueCapacity_ = 1024;

  std::deque<std::uint8_t> queue_;  // driver output queue
  std::deque<Loaded> fifo_;         // UART transmit FIFO
  Clock::time_point shiftEnd_{};    // end of the frame in the shift register
  bool framesThisOpening_ = false;
  std::optional<Clock::time_point> queueEmptiedAt_;
  bool scheduleChanged_ = false;

  LineStatistics stats_;

  // The modem inputs have a mutex of their own, so that the observer (called with mutex_
  // held) can drive them; taken after mutex_ where both are held.
  mutable std::mutex inputMutex_;
  std::condition_variable_any inputChanged_;
  std::array<InputTrack, 3> inputs_;  // indexed by ModemInput
  std::uint64_t inputVersion_ = 0;    // any new edge, closing or unplugging

  std::jthread wire_;  // last: started after everything it uses
};

}  // namespace dcc
