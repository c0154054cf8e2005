// TForm1: the station's main window. It owns the serial port ComPort1, drives the
// refresh cycle that keeps the track signal running, and handles the emergency stop,
// "Notaus-Reset" and "Ende". The command files, the packets and TrackStream belong to
// the station core (Core), which the window polls and serves as its text boxes and
// emergency stop.
//
// Principles of operation
//   Built: the controls of the form are made, and ComPort1 opens the chosen port at
//   9600 baud with all ten events (the form defines it as connected); a failure is
//   shown and the window goes on with the port closed.
//   First activation: FormActivate, the start sequence, runs once per window: slots and
//   stream preset to idle packets, a new TxAsync, ConfigurePort (19200 baud, the three
//   events for the next opening, open, DTR up, RTS down), a poll, and a synchronous
//   write of TrackStream (WriteAhead: it returns with the transmit reserve still queued,
//   so that the stream of the first event follows without a rest). Later activations
//   (after an error box, after another window) do not run it again.
//   Signal options (settings.Signal, signal_options.h): ConfigurePort sets their rate in
//   place of 19200 baud; a port that refuses it, or that runs at a rate whose half-bits
//   leave the decoder band once it is open (a driver may round), fails it with a
//   LineRateError saying so, before DTR goes up. The core joins TrackStream with their
//   preamble. With PowerOnResets the synchronous writes of the start and of
//   "Notaus-Reset" send PowerOnLines before TrackStream. The defaults leave every byte on
//   the line as it is without them.
//   Cycle: each OnTxEmpty runs ComPort1TxEmpty, which hands the event to Cycle
//   (refresh_cycle.h): the standard cycle queues TrackStream through TxAsync without
//   waiting and then polls, so that the poll's file work overlaps the stream on the
//   wire, and each event sends the stream the previous poll built; the quick cycle
//   (settings.Signal.QuickCycle) polls and then queues the next piece. The start and
//   "Notaus-Reset" write the first stream or piece. settings.Signal.TxReserve is the
//   port's TxEmptyReserve.
//   Extended decoders (settings.Extended, --extended): Extended takes the mailbox's new
//   lines through the core's poll and the cycle lays its locomotives and one-shots into
//   the streams and pieces (extended_station.h, refresh_cycle.h); its refusals are shown
//   as the window's failures are, while the cycle goes on. Without it: null, and nothing
//   changes.
//   Stop: a poll that meets "Notaus" calls EmergencyStop: StopActive, DTR low, port
//   closed, "Notaus-Reset" enabled. A stop while StopActive is set does nothing (a second
//   "Notaus" in one mailbox then no longer fails on the closed port, and the poll goes on
//   and rewrites the mailbox). ResetbuttonClick reopens (DTR stays low), polls and
//   writes synchronously (WriteAhead, as at the start). EndeButtonClick lowers DTR and closes the port; the window
//   stays.
//
// Interface summary
//   TForm1(settings)      builds the form and opens the port
//   ShowAndActivate       shows the window and gives it the focus (runs FormActivate once)
//   FormActivate, ComPort1TxEmpty, EndeButtonClick, ResetbuttonClick   the handlers
//   ConfigurePort, RaiseDtr, LowerDtr, LowerRts, EmergencyStop        their steps
//   Errors                the error boxes (error_boxes.h), for the program and tests
//
// Failures. The four handlers, the opening at construction and an asynchronous write
// that fails later (OnWriteError) are the boundaries: a failure there ends the handler
// at the failing step, what went before keeps its effect, and the message is shown by
// Errors(). The steps (ConfigurePort, the line changes, EmergencyStop) throw to their
// caller: EComPort from the port, LineRateError from ConfigurePort (see above),
// StationError and EncodeError from the poll.
// A write of the signal that fails (at the start, in the cycle, at a reset, or later
// through OnWriteError), and any failure of ResetbuttonClick, leave the signal off: the
// station then goes to the state an emergency stop leaves (StopAfterFailure): StopActive
// set, DTR lowered where the device still takes it, the port closed, "Notaus-Reset"
// enabled. So a user who plugs a pulled adapter back in, or mends a file, restarts the
// signal with one click; the failure itself is shown once, a vanished device's refusal
// to lower DTR or to purge is not shown at all.
//
// Hooks for the station's servers (the web throttle, say). Each is a signal: with
// nothing connected the station behaves as it would without them.
//   SignalStateChanged  the signal now runs, has stopped (emergency stop, "Ende") or
//                       was lost through a failure (StopAfterFailure); only on a change
//   ErrorShown          each failure handed to the error boxes, repeats included
//   LocoStatusChanged   a locomotive's stored status (what goes on the line) changed;
//                       read it from Core.StoredStatus
//   LineBytesQueued     bytes handed to the port, in line order: the cycle's streams
//                       as they are queued, the start's and a reset's as they are sent
// RequestEmergencyStop and RequestReset run the window's own emergency stop and
// "Notaus-Reset" handler from outside; the reset only while Resetbutton is enabled.
// All on the window thread; connect directly (the bytes are a reference).
//
// Ownership and threads. The window owns ComPort1, Core, TxAsync and the error boxes;
// the simulated line named in the settings, if any, must outlive the window. Everything
// runs on the window thread, which needs a running Qt event loop for the port's events.
// Destroying the window closes the port, discarding bytes not yet sent; it does not
// lower DTR first.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "common/byte_string.h"
#include "cycle/refresh_cycle.h"
#include "extended_station/extended_options.h"
#include "extended_station/extended_station.h"
#include "serial/com_port.h"
#include "station/emergency_stop.h"
#include "station/error_boxes.h"
#include "station/signal_options.h"
#include "station/station_core.h"
#include "station/text_boxes.h"

namespace dcc {

enum class SignalState { Running, Stopped, PortLost };

struct StationWindowSettings {
  std::string Port = "COM1";     // the port name, in every place the form names "COM1"
  PortBackends Backends;         // where ports come from; Sim for the port "sim"
  std::FILE* ErrorLog = stderr;  // each error box shown is also written here; null: nowhere
  SignalOptions Signal{};        // line rate, preamble, power-on resets; the caller checks them
  ExtendedOptions Extended{};    // --extended: the extended command files; off by default
};

class TForm1 : public QWidget, public TextBoxes, public EmergencyStopper {
  Q_OBJECT

 public:
  explicit TForm1(StationWindowSettings settings = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // Shows the window and asks for the focus; the activation that follows
  // runs FormActivate the first time.
  void ShowAndActivate();

  // True once the first activation has run FormActivate.
  bool Started() const { return started_; }

  ErrorBoxes& Errors() { return errors_; }

  // --- For the station's servers (see Hooks above). ---
  SignalState CurrentSignalState() const { return signalState_; }
  bool ResetEnabled() const { return Resetbutton->isEnabled(); }
  // The emergency stop as a mailbox "Notaus" runs it; a failure is shown as a
  // handler's is.
  void RequestEmergencyStop();
  // ResetbuttonClick when Resetbutton is enabled; false (nothing done) when it is not.
  bool RequestReset();

 signals:
  void SignalStateChanged(dcc::SignalState state);
  void ErrorShown(const QString& message);
  void LocoStatusChanged(int number);
  void LineBytesQueued(const dcc::ByteString& bytes);

 public:

  // --- The form's components, in declaration order (for the visible ones also the tab
  // order). The widgets are children of the window. ---
  TComPort ComPort1;
  QPlainTextEdit* InputMemo = nullptr;    // the mailbox as last read
  QPushButton* EndeButton = nullptr;      // "Ende"
  QPlainTextEdit* leerMemo = nullptr;     // line 1 gives way to the marker
  QPlainTextEdit* LokSMemo = nullptr;     // the locomotive file last read
  QPushButton* Resetbutton = nullptr;     // "Notaus-Reset", enabled by an emergency stop
  QPlainTextEdit* AnzeigeMemo = nullptr;  // shows "AnzeigeMemo" for the whole run

  // --- State of the station. ---
  StationCore Core;                      // command files, slots and TrackStream
  // With --extended: the mailbox's new lines, the DccN.txt locomotives, the one-shots; its
  // refusals are shown as the window's failures. Null without the option.
  std::unique_ptr<ExtendedStation> Extended;
  RefreshCycle Cycle;                    // what each write hands the port: streams or pieces
  std::unique_ptr<AsyncRecord> TxAsync;  // the cycle's write record; new at each FormActivate
  bool StopActive = false;               // from an emergency stop until "Notaus-Reset"

  // --- Handlers; each catches and shows its failures. ---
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

  // TextBoxes. InputMemo and LokSMemo show the beginning of each file they take, at most
  // 2 KB and 128 lines (display_text.h: ShownText), so that no file holds up the cycle.
  // InputMemo takes the mailbox inside the poll. LokSMemo takes the last locomotive file
  // of a poll once the poll has returned to the event loop: the files before it could
  // never be seen, and laying out each of them would cost the cycle time.
  void LoadInputMemo(const ByteString& file_bytes) override;
  void LoadLokSMemo(const ByteString& file_bytes) override;
  TextLines LeerMemoLines() const override;

 protected:
  bool event(QEvent* event) override;

 private:
  template <typename Steps>
  void Handle(Steps&& steps) noexcept;
  void StopAfterFailure() noexcept;
  void ShowError(std::string_view message) noexcept;
  void SetSignalState(SignalState state);
  void ShowLokSMemo();

  const std::string portName_;
  const SignalOptions signal_;
  const ByteString powerOnLines_;  // sent before TrackStream when the signal starts; may be empty
  ErrorBoxes errors_;
  bool started_ = false;
  SignalState signalState_ = SignalState::Stopped;
  ByteString lokSMemoBytes_;  // the locomotive file last read, for LokSMemo
  QTimer lokSMemoShow_;       // shows it once the poll has returned to the event loop
};

}  // namespace dcc
