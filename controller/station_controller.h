// SPDX-License-Identifier: GPL-3.0-or-later
// StationController: the station without widgets. It owns the serial port ComPort1, the
// station core Core, the refresh cycle Cycle, the extended side Extended, the write
// record TxAsync and the stop flag StopActive; it runs the start sequence, the refresh
// cycle, the emergency stop, "Notaus-Reset" and "Ende" on a line thread of its own, and
// tells whoever listens (the window, the servers) what happens, as copies.
//
// Principles of operation
//   Load (RequestLoad; the window asks once it is built): ComPort1 opens the chosen
//   port at 9600 baud with all ten events, as the form defines it; a failure is
//   reported and the station goes on with the port closed.
//   Start (RequestStart; the window asks at its first activation): FormActivate, the
//   start sequence: slots and stream preset to idle packets, a new TxAsync,
//   ConfigurePort (19200 baud, the three events for the next opening, open, DTR up, RTS
//   down), a poll, and a synchronous write of TrackStream (WriteAhead: it returns with
//   the transmit reserve still queued, so that the stream of the first event follows
//   without a rest).
//   Signal options (settings.Signal, signal_options.h): ConfigurePort sets their rate in
//   place of 19200 baud; a port that refuses it, or that runs at a rate whose half-bits
//   leave the decoder band once it is open (a driver may round), fails it with a
//   LineRateError saying so, before DTR goes up. The core joins TrackStream with their
//   preamble. With PowerOnResets the synchronous writes of the start and of
//   "Notaus-Reset" send PowerOnLines before TrackStream. The defaults leave every byte
//   on the line as it is without them.
//   Ports without modem lines (settings.NoModemLines, --no-modem-lines): RaiseDtr,
//   LowerDtr and LowerRts skip a port that has no modem lines at all (ENOTTY: a
//   pseudo-terminal, a network bridge) and tell settings.Notice so once; without it, and
//   for any other failure, they fail as they always have.
//   Cycle: each OnTxEmpty runs ComPort1TxEmpty, which hands the event to Cycle
//   (refresh_cycle.h): the standard cycle queues TrackStream through TxAsync without
//   waiting and then polls, the quick cycle (settings.Signal.QuickCycle) polls and then
//   queues the next piece. settings.Signal.TxReserve is the port's TxEmptyReserve.
//   Extended decoders (settings.Extended, --extended): Extended takes the mailbox's new
//   lines through the core's poll and the cycle lays its locomotives and one-shots into
//   the streams and pieces; its refusals are reported as the handlers' failures are,
//   while the cycle goes on. Without it: null, and nothing changes.
//   Stop: a poll that meets "Notaus", or RequestEmergencyStop, runs EmergencyStop:
//   StopActive, DTR low, port closed. A stop while StopActive is set does nothing.
//   Stop all (RequestStopAll): the cycle's StopAll (refresh_cycle.h): the broadcast
//   emergency stop goes onto the line next, three times, and every locomotive's speed
//   packets are held at the emergency stop until ReleaseStopAllHold (which
//   stop_all/stop_all_trains.h calls once the files hold the stop). In the quick cycle
//   the signal stays on and the broadcast follows the piece on the wire. In the standard
//   cycle, where the stream on the wire can last seconds, stop all also cuts the signal
//   at once as the emergency stop does (also inside the synchronous write, see below);
//   the broadcast then opens the stream of "Notaus-Reset", and the held speeds and the
//   files keep every locomotive stopped after it.
//   Resets waiting: a RequestReset still posted (not yet run) when RequestEmergencyStop
//   or RequestStopAll is asked is dropped: a stop always wins over a reset asked before it.
//   ResetbuttonClick (RequestReset, only while the reset is allowed) reopens (DTR stays
//   low), polls and writes synchronously as the start does. EndeButtonClick (RequestEnde)
//   lowers DTR and closes the port.
//
// The one state. The signal (running, stopped, port lost), StopActive and whether the
// start sequence has run make up the station's state. StopActive is also whether
// "Notaus-Reset" is allowed: both hold from an emergency stop or a failure that lost the
// signal until the reset. Only the handlers change the state; each change is published
// at once (StateChanged, SignalStateChanged, the snapshot), and the window's button
// shows the published state, so that nothing has to be kept in step by hand.
//
// Interface summary
//   StationController(settings)   builds the station (port closed); with a line thread,
//                                 starts it and, with Realtime, asks for its priority
//   RequestLoad, RequestStart, RequestEnde, RequestEmergencyStop, RequestReset
//                                 the requests of the window and the servers
//   Snapshot                      a copy of the state, the last failure and the stored
//                                 status of every locomotive ever named (StationControl)
//   SetLeerMemoText               the marker box's text as the user left it
//   RealtimeRefusal               why --realtime was not granted ("" when it was)
//   signals                       those of StationControl, and StateChanged,
//                                 InputMemoShown, LokSMemoShown for the window
//   ComPort1 ... StopActive, the handlers and their steps: public for the tests and
//   benchmarks that drive them on the caller's thread (settings.LineThread false)
//
// Threads and who owns what. The controller owns every part named above. With
// settings.LineThread (dccstation always) it lives on a QThread of its own, the line
// thread, with an event loop: the port is opened there, so its OnTxEmpty is raised and
// handled there, and every poll, build and queueing runs there, never on the window's
// thread. The line thread never waits for the window or a server: everything it tells
// leaves it as a copy, through signals emitted there (connect with a receiver that lives
// on the listening thread, so that they arrive queued; a direct receiver would run on the
// line thread and hold it up):
//   InputMemoShown   the mailbox as just read, cut to what a box shows (shown_file.h)
//   LokSMemoShown    the last locomotive file a poll read, cut likewise, once the poll
//                    has returned to the event loop: the files before it could never
//                    be seen
//   StateChanged     the state above, at each change
//   and those of StationControl (control/station_control.h).
// The requests may be called from any thread: called on the line thread they run at
// once, from any other they are posted to it, in the order they were made. The marker
// box's text (leerMemo, which the poll writes into the mailbox) is kept here as a copy
// that SetLeerMemoText replaces from any thread.
// Without a line thread (settings.LineThread false: tests and benchmarks that drive the
// handlers step by step) everything runs on the thread that built the controller, which
// needs a running Qt event loop for the port's events, and the signals arrive directly.
//
// Stops during a synchronous write. The start's and the reset's write waits until only
// the reserve is queued, up to about 2 s with 99 locomotives in the standard cycle. A
// RequestEmergencyStop (and RequestStopAll in the standard cycle) from another thread
// counts itself (an atomic counter) and stops
// the std::stop_source of the write in progress, if any (under a priority-inheriting
// mutex held for that call only); the stop token wakes WriteAhead's wait at once
// (com_port.h), and the line thread, seeing a stop requested that it has not yet taken,
// runs EmergencyStop there: DTR low, port closed, the rest of that write discarded. A
// request that comes while the line thread prepares the write (the poll before it) is
// seen by the counter when the write begins, which then returns at once. The request
// is also posted, and does what a mailbox "Notaus" does when the line thread is idle.
// A stop all in the quick cycle leaves the signal on, so it does not end that write (one
// piece, with PowerOnResets 30 packets more): the line thread takes it when the write
// returns, and its broadcast is the piece queued next.
//
// Snapshots. Snapshot() never waits for the line thread: the line thread publishes an
// immutable std::shared_ptr<const StationSnapshot> at each change (state, failure,
// stored status, locomotives named), swapping the pointer under a priority-inheriting
// mutex; a reader copies the pointer under it and the snapshot outside it. So the mutex
// is held for a pointer copy on either side, and a reader preempted while holding it is
// raised to the line thread's priority until it lets go (pi_mutex.h): a SCHED_FIFO line
// thread never waits on a normal thread's time slice.
//
// Real-time priority (settings.Realtime, --realtime): the line thread and the port's
// event thread run under SCHED_FIFO at that priority where the system grants it (root,
// CAP_SYS_NICE, RLIMIT_RTPRIO); where it does not, RealtimeRefusal says why, the program
// tells the user once, and both run at normal priority. Every wait of these threads
// blocks (the event loop, the port's waits, the simulated line's condition variables).
//
// Failures. The handlers, the load and an asynchronous write that fails later
// (OnWriteError) are the boundaries: a failure there ends the handler at the failing
// step, what went before keeps its effect, and the message is reported (ErrorShown, the
// snapshot's LastError). The steps throw to their caller: EComPort from the port,
// LineRateError from ConfigurePort, StationError and EncodeError from the poll. A write
// of the signal that fails, and any failure of ResetbuttonClick, leave the signal off:
// the station then takes the state an emergency stop leaves (StopAfterFailure), with the
// signal "port lost"; a vanished device's refusal to lower DTR or to purge is not
// reported. The constructor throws what the line thread's start throws
// (std::system_error) and nothing else.
//
// Destruction ends a synchronous write in progress at once, closes the port on the line
// thread (bytes not yet sent are discarded; DTR is not lowered first) and ends the
// thread. Destroy the controller on the thread that built it. The simulated line named in the settings,
// if any, must outlive the controller.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <QMetaType>
#include <QThread>

#include "common/byte_string.h"
#include "control/station_control.h"
#include "controller/pi_mutex.h"
#include "controller/shown_file.h"
#include "cycle/refresh_cycle.h"
#include "extended_station/extended_options.h"
#include "extended_station/extended_station.h"
#include "serial/com_port.h"
#include "station/emergency_stop.h"
#include "station/signal_options.h"
#include "station/station_core.h"
#include "station/text_boxes.h"

namespace dcc {

struct ControllerSettings {
  std::string Port = "COM1";     // the port name, in every place the form names "COM1"
  PortBackends Backends{};       // where ports come from; Sim for the port "sim"
  SignalOptions Signal{};        // line rate, preamble, power-on resets; the caller checks them
  ExtendedOptions Extended{};    // --extended: the extended command files; off by default
  // --realtime: SCHED_FIFO at this priority (1 to 99) for the line thread and the port's
  // event thread, where the system grants it; with the line thread only. None: normal.
  std::optional<int> Realtime{};
  // --no-modem-lines: on a port that has no modem lines at all (a pseudo-terminal, a
  // network bridge; NoModemLines in com_error.h) the steps that set DTR and RTS are
  // skipped and the signal goes out all the same; Notice is told so once, on the line
  // thread. Any other failure of those steps fails as without the option.
  bool NoModemLines = false;
  std::function<void(const std::string&)> Notice{};  // none: nobody is told
  // The handlers on a line thread of their own (dccstation always). False runs them on
  // the thread that builds the controller: for tests and benchmarks that drive them
  // step by step.
  bool LineThread = true;
};

// The station's state as the line thread last published it.
struct StationState {
  SignalState Signal = SignalState::Stopped;
  bool ResetAllowed = false;  // StopActive: "Notaus-Reset" may be clicked
  bool Started = false;       // the start sequence has run, successfully or not
  friend bool operator==(const StationState&, const StationState&) = default;
};

class StationController : public StationControl, public TextBoxes, public EmergencyStopper {
  Q_OBJECT

 public:
  explicit StationController(ControllerSettings settings = {});
  ~StationController() override;

  // --- Requests (see Threads above). ---
  void RequestLoad();   // the form's opening of ComPort1
  void RequestStart();  // FormActivate; the window asks once
  void RequestEnde();   // EndeButtonClick
  // StationControl: the emergency stop as a mailbox "Notaus" runs it, also during a
  // synchronous write; "Notaus-Reset" while allowed.
  void RequestEmergencyStop() override;
  bool RequestReset() override;
  // StationControl: "stop all" on the line (see Stop all above); the end of its hold.
  void RequestStopAll() override;
  void ReleaseStopAllHold() override;

  StationSnapshot Snapshot() const override;
  StationState State() const;  // the state part of Snapshot()

  // The marker box's text (leerMemo) as the window's user left it; any thread.
  void SetLeerMemoText(ByteString text);

  // Why settings.Realtime was not granted, in the system's words; "" when it was or was
  // not asked for.
  const std::string& RealtimeRefusal() const { return realtimeRefusal_; }

 signals:
  void StateChanged(dcc::StationState state);
  void InputMemoShown(dcc::ShownFile file);
  void LokSMemoShown(dcc::ShownFile file);

 public:
  // --- The station's parts, as the design names them. Line thread only while it runs. ---
  TComPort ComPort1;
  StationCore Core;  // command files, slots and TrackStream
  // With --extended: the mailbox's new lines, the DccN.txt locomotives, the one-shots.
  std::unique_ptr<ExtendedStation> Extended;
  RefreshCycle Cycle;                    // what each write hands the port: streams or pieces
  std::unique_ptr<AsyncRecord> TxAsync;  // the cycle's write record; new at each FormActivate
  bool StopActive = false;               // from an emergency stop until "Notaus-Reset"

  // --- Handlers; each catches and reports its failures. ---
  void ComPort1TxEmpty();
  void FormActivate();
  void EndeButtonClick();
  void ResetbuttonClick();

  // --- Steps; failures pass to the caller. ---
  void ConfigurePort();
  void RaiseDtr();
  void LowerDtr();
  void LowerRts();
  void EmergencyStop() override;

  // TextBoxes: InputMemo is posted inside the poll, LokSMemo once the poll has returned
  // to the event loop (only the last file it read); LeerMemoLines reads the copy kept
  // here.
  void LoadInputMemo(const ByteString& file_bytes) override;
  void LoadLokSMemo(const ByteString& file_bytes) override;
  TextLines LeerMemoLines() const override;

 private:
  template <typename Steps>
  void Handle(Steps&& steps) noexcept;
  template <typename Call>
  void OnLineThread(Call&& call);
  void LoadForm();
  void WriteFirst(const ByteString& first);
  void InterruptWrite();  // any thread: a stop that cuts the signal ends the synchronous write
  bool StopRequestWaiting() const;
  void TakeStopRequests();
  void StopAfterFailure() noexcept;
  void ShowError(std::string_view message) noexcept;
  template <typename Change>
  void SetModemLine(Change&& change);
  void SetSignalState(SignalState state);
  void PublishState();
  void PublishSnapshot();
  void PublishSnapshotIfChanged();
  void AfterHandler() noexcept;
  void ShowLokSMemo();
  void ShutDown() noexcept;

  const ControllerSettings settings_;
  const ByteString powerOnLines_;  // sent before TrackStream when the signal starts; may be empty
  std::string realtimeRefusal_;
  bool toldNoModemLines_ = false;  // line thread; --no-modem-lines said once

  // The state (line thread), and what was published of it.
  SignalState signal_ = SignalState::Stopped;
  bool started_ = false;
  StationState published_;
  std::string lastError_;
  unsigned long long snapshotBuild_ = 0;  // the core's build the snapshot's statuses come from
  std::array<std::uint8_t, StationCore::kLocoTableSize> snapshotListed_{};

  ByteString lokSMemoBytes_;  // the locomotive file last read, posted when the poll is over
  bool lokSMemoPending_ = false;

  mutable PriorityInheritingMutex shared_;  // guards the three members below, for pointer copies
  std::shared_ptr<const StationSnapshot> snapshot_;
  std::shared_ptr<const ByteString> leerMemo_;
  std::stop_source writeStop_{std::nostopstate};  // the synchronous write in progress, if any

  std::atomic<bool> closing_{false};             // the destructor has begun
  std::atomic<std::uint64_t> stopRequests_{0};  // stops that cut the signal asked so far
  std::uint64_t stopsTaken_ = 0;                // line thread: requests already acted on
  std::atomic<std::uint64_t> stopsAsked_{0};    // every stop and stop all asked: drops a reset waiting

  QThread lineThread_;  // unused without settings.LineThread
};

}  // namespace dcc

Q_DECLARE_METATYPE(dcc::StationState)
Q_DECLARE_METATYPE(dcc::ShownFile)
