// SPDX-License-Identifier: GPL-3.0-or-later
// TComPort: the serial-port component the station drives. It opens a port by name,
// holds its settings, sets DTR and RTS, writes synchronously and asynchronously, and
// raises OnTxEmpty each time the driver's transmit queue has run empty after a write.
//
// Interface summary
//   Port / SetPort                 the port name: "COM1" (= /dev/ttyS0), "/dev/ttyUSB0", "sim"
//   BaudRate, DataBits, StopBits,  line settings; a value equal to the current one
//   Parity.Bits, FlowControl.*      changes nothing, a new one is applied to an open port at
//                                  once and to a closed port at its next opening
//   AppliedBaudRate                the rate the driver reports it makes (it may round)
//   Events / SetEvents             the event set; kept for the next opening (a running port
//                                  keeps the set it was opened with)
//   Buffer, Timeouts               queue sizes (read at opening) and write timeouts (read at
//                                  each synchronous write); plain values
//   TxEmptyReserve                 line time left queued when OnTxEmpty is raised (read at
//                                  opening); plain value, 0 by default
//   RealtimePriority               SCHED_FIFO priority of the event thread (read at opening;
//                                  thread_priority.h); plain value, 0 (normal) by default
//   Open, Close, SetConnected      open and close; both do nothing if already so
//   SetDTR, SetRTS                 one modem line to the level given
//   ReadModemInputs                the modem inputs CTS, DSR, DCD now (modem_inputs.h)
//   WatchModemInput, StopModemWatch  start and end a recorder of one input's timed edges
//                                  (modem_watch.h); Close ends every watch of the opening
//   Write                          synchronous write: returns when every byte has been sent
//   WriteAhead                     synchronous write: returns when the queue is down to
//                                  TxEmptyReserve, so the next write follows without a rest,
//                                  or at once when its stop token is stopped
//   WriteAsync                     queues a copy of the bytes through an AsyncRecord
//   OnTxEmpty (signal)             the transmit queue ran empty after a write
//   OnWriteError (signal)          an asynchronous write failed after it was queued
//
// Opening. The name chooses the backend (port_name.h): the tty backend (tty_device.h;
// system consoles refused before opening) or the simulated line given in PortBackends
// (simulated_line.h). The device is opened with the current line settings, DTR and RTS
// as FlowControl says (low for dtrDisable and rtsDisable), the queue sizes and timeouts
// are checked, and the event thread (com_thread.h) starts with the current event set. A
// failing step closes what was opened, leaves the port closed and throws EComPort.
//
// Closing. The event thread is stopped and joined, the bytes not yet sent are discarded
// (writes in flight are aborted), events already posted are dropped and the device is
// released. The port is closed afterwards even when discarding failed; that failure is
// then thrown as "PurgeComm function failed", except on a device that has vanished
// (EIO, ENODEV, ENXIO), where nothing is left to discard.
//
// Writes. Each write that the driver's queue drains after raises exactly one OnTxEmpty,
// when that queue has run empty: the UART's FIFO still holds its last bytes then, so a
// write queued by the handler follows without an idle line. Writes queued before the
// queue drains share one OnTxEmpty. A write that fails raises none.
// With a TxEmptyReserve, "drained" means down to that much line time (bytes at the rate
// the port runs at), so that a handler that is late by up to the reserve still finds
// the line busy; a write that leaves less than the reserve queued raises its OnTxEmpty
// at once.
//  - Write hands every byte to the driver, waits for the queue to run empty (OnTxEmpty is
//    posted then) and for the UART to send the last byte. It fails with code 121 when
//    Timeouts.WriteTotalMultiplier * size + WriteTotalConstant runs out first (both zero:
//    no limit). It never uses a caller's record. An empty string writes nothing.
//  - WriteAhead is Write without the wait for the line to go quiet: it returns once the
//    driver's queue is down to TxEmptyReserve (0: empty), when OnTxEmpty is posted. A
//    write queued by that OnTxEmpty's handler then follows without an idle line, where
//    after Write the line rests for the event's latency and stretches the last bit sent.
//    The same bytes, time-out, code 121 and failures as Write. A stop requested through
//    its `interrupt` token (from any thread, before or during the wait) ends the wait at
//    once: WriteAhead returns without failing, and what it has not yet handed over stays
//    queued and goes on as usual, raising its OnTxEmpty, unless a Close that follows
//    discards it. So a caller that must stop the line can do so at once, even while the
//    start of a long stream is being written.
//  - WriteAsync copies the bytes into the record and returns without waiting: what the
//    driver's queue takes goes to it at once, the event thread feeds the rest from the
//    copy. A write that cannot be started throws "WriteFile function failed" with its
//    code; one that fails later is raised as OnWriteError. An empty string queues nothing.
//  - Records: a record whose write is in flight is refused: WriteAsync throws "WriteFile
//    function failed" with code 170 (busy) and changes nothing, rather than block the
//    caller's thread. A record may be destroyed at any time: a write in flight goes on
//    from its copy, which the port keeps until the write is done. A record's write stops
//    being in flight when its last byte has been handed to the driver, so a record is
//    always free again by the time OnTxEmpty for its write is raised.
//
// Modem inputs. ReadModemInputs and WatchModemInput fail as "GetCommModemStatus function
// failed": with code 1 on a port that has no modem lines (a pseudo-terminal, a network
// bridge: NoModemLines(e.Cause()) is true), with code 6 on a closed port. A watch records
// on a thread of its own until StopModemWatch or Close; afterwards it keeps what it
// recorded and never touches the device again, so the shared pointer may outlive the
// opening. A failure while recording ends the watch (ModemWatch::Failure).
//
// Failures are EComPort (com_error.h): "<text> (win error code: <n>)". On a closed port
// SetDTR and SetRTS fail as "EscapeCommFunction function failed" and writes as
// "WriteFile function failed", both with code 6, and no device is touched.
//
// Threads. Every member must be called on one thread, the owner; OnTxEmpty and
// OnWriteError are raised on the thread that opened the port, through queued calls, and
// only while the port is open and still the same opening. That thread needs a running Qt
// event loop. The event thread calls nothing of this class; it only posts. Handlers of
// the signals must not throw. The one thing another thread may do is stop the
// std::stop_source whose token a WriteAhead in progress was given: the token's own
// synchronisation wakes the wait, and nothing of the component is touched from there.
// With RealtimePriority the event thread runs under SCHED_FIFO where the system grants
// it (thread_priority.h); its waits all block, on the device or on a condition variable.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "common/byte_string.h"
#include "serial/com_error.h"
#include "serial/com_thread.h"
#include "serial/com_types.h"
#include "serial/console_guard.h"
#include "serial/modem_inputs.h"
#include "serial/modem_watch.h"
#include "serial/port_device.h"
#include "serial/sys_calls.h"

namespace dcc {

class SimulatedLine;

// Where the component's devices come from. The defaults reach the real system.
struct PortBackends {
  SimulatedLine* Sim = nullptr;  // the line "sim" opens; none: "sim" is a missing port.
                                 // Must outlive every opening of the component.
  SysCalls* Sys = nullptr;       // the tty backend's system calls; none: the real ones
  ConsoleSource Consoles = {};   // the consoles to refuse; none: SystemConsoles()
};

// The record of an asynchronous write (the station's TxAsync): a copy of the bytes last
// queued through it. Not copyable; create one and keep it for as long as it is used.
// Owner thread only.
class AsyncRecord {
 public:
  AsyncRecord();
  AsyncRecord(const AsyncRecord&) = delete;
  AsyncRecord& operator=(const AsyncRecord&) = delete;

  bool InFlight() const { return job_->InFlight; }
  const ByteString& Bytes() const { return job_->Bytes; }  // the copy last queued

 private:
  friend class TComPort;
  std::shared_ptr<WriteJob> job_;  // shared with the event thread while queued
};

class TComPort : public QObject {
  Q_OBJECT

 public:
  explicit TComPort(PortBackends backends = {}, QObject* parent = nullptr);
  ~TComPort() override;  // closes the port; never throws

  // Parity.Bits
  class TComParity {
   public:
    TParityBits Bits() const { return port_.line_.Parity; }
    void SetBits(TParityBits bits);

   private:
    friend class TComPort;
    explicit TComParity(TComPort& port) : port_(port) {}
    TComPort& port_;
  };

  // FlowControl.ControlDTR, .ControlRTS (the other flow-control settings stay off: the
  // station uses none)
  class TComFlowControl {
   public:
    TDTRFlowControl ControlDTR() const { return port_.line_.ControlDTR; }
    TRTSFlowControl ControlRTS() const { return port_.line_.ControlRTS; }
    void SetControlDTR(TDTRFlowControl value);
    void SetControlRTS(TRTSFlowControl value);

   private:
    friend class TComPort;
    explicit TComFlowControl(TComPort& port) : port_(port) {}
    TComPort& port_;
  };

  const std::string& Port() const { return port_; }
  void SetPort(const std::string& name);  // a new name closes and reopens an open port

  TBaudRate BaudRate() const { return line_.BaudRate; }
  void SetBaudRate(TBaudRate rate);
  // The rate in baud the open port runs at, as its driver reported it after the opening
  // or the last rate change (the tty backend reads it back through termios2; the
  // simulated line makes every rate exactly); 0 while the port is closed.
  std::uint32_t AppliedBaudRate() const { return device_ ? device_->AppliedRate() : 0; }
  TDataBits DataBits() const { return line_.DataBits; }
  void SetDataBits(TDataBits bits);
  TStopBits StopBits() const { return line_.StopBits; }
  void SetStopBits(TStopBits bits);
  TComParity Parity{*this};
  TComFlowControl FlowControl{*this};

  TComEvents Events() const { return events_; }
  void SetEvents(TComEvents events) { events_ = events; }

  TComBuffer Buffer;      // InputSize, OutputSize: 1024
  TComTimeouts Timeouts;  // WriteTotalMultiplier 100 ms, WriteTotalConstant 1000 ms
  std::chrono::microseconds TxEmptyReserve{0};
  int RealtimePriority = 0;  // 1 to 99: the event thread under SCHED_FIFO where granted

  bool Connected() const { return device_ != nullptr; }
  void SetConnected(bool connected);
  void Open();
  void Close();

  void SetDTR(bool high);
  void SetRTS(bool high);

  ModemSample ReadModemInputs();
  std::shared_ptr<const ModemWatch> WatchModemInput(ModemInput input);
  void StopModemWatch(const std::shared_ptr<const ModemWatch>& watch);  // not this opening's: nothing

  void Write(const ByteString& bytes);
  void WriteAhead(const ByteString& bytes, std::stop_token interrupt = {});
  void WriteAsync(const ByteString& bytes, AsyncRecord& record);

  // The settings the port was opened or last reconfigured with.
  LineSettings Line() const { return line_; }

 signals:
  void OnTxEmpty();
  // message is the EComPort text, "WriteFile function failed (win error code: <n>)".
  void OnWriteError(const QString& message, int winErrorCode);

 private:
  void ChangeLine(const LineSettings& wanted);
  void WriteSync(const ByteString& bytes, bool untilQuiet, const std::stop_token& interrupt);
  std::unique_ptr<PortDevice> OpenDevice();
  void PostTxEmpty();
  void PostWriteError(const ComSystemError& error);

  const PortBackends backends_;
  std::string port_ = "COM1";
  LineSettings line_;
  TComEvents events_ = TComEvents::All();

  // Present exactly while the port is open, created and destroyed together in Open and
  // Close; thread_ goes first and last since it uses device_ and posts to receiver_.
  std::unique_ptr<PortDevice> device_;
  std::unique_ptr<QObject> receiver_;  // on the opening thread; its queued calls die with it
  TComEvents activeEvents_;            // the set the port was opened with
  std::unique_ptr<TComThread> thread_;
  std::vector<std::shared_ptr<ModemWatch>> watches_;  // of this opening; stopped before device_ goes
};

}  // namespace dcc
