// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/station_controller.h"

#include <pthread.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include <QMetaObject>

#include "command_files/text_lines.h"
#include "encoder/fixed_lines.h"
#include "serial/thread_priority.h"

namespace dcc {
namespace {

// The text the marker box holds as the form defines it.
constexpr const char* kLeerMemoText = "leerMemo";

// EIO, ENODEV, ENXIO: the device has gone (a USB adapter pulled out, a hung-up tty).
bool DeviceGone(const EComPort& e) {
  const std::error_code cause = e.Cause();
  return cause.category() == std::system_category() &&
         (cause.value() == EIO || cause.value() == ENODEV || cause.value() == ENXIO);
}

}  // namespace

StationController::StationController(ControllerSettings settings)
    : ComPort1(settings.Backends, this),
      Core(*this, *this, settings.Signal.Preamble),
      Extended(settings.Extended.On
                   ? std::make_unique<ExtendedStation>(
                         *this, Core.EverListed,
                         ExtendedStation::Settings{.accessoryPulse = settings.Extended.AccessoryPulse,
                                                   .baud = settings.Signal.Baud,
                                                   .minPreamble = settings.Signal.Preamble},
                         [this](const std::string& message) { ShowError(message); })
                   : nullptr),
      Cycle(Core, {.quick = settings.Signal.QuickCycle,
                   .minPreamble = settings.Signal.Preamble,
                   .slotsPerPiece = SlotsPerPiece(settings.Signal.Baud, settings.Signal.Preamble),
                   .extended = Extended.get()}),
      settings_(std::move(settings)),
      powerOnLines_(settings_.Signal.PowerOnResets ? PowerOnLines(settings_.Signal.Preamble) : ByteString()),
      leerMemo_(std::make_shared<const ByteString>(kLeerMemoText)) {
  connect(&ComPort1, &TComPort::OnTxEmpty, this, &StationController::ComPort1TxEmpty);
  connect(&ComPort1, &TComPort::OnWriteError, this, [this](const QString& message, int) {
    ShowError(message.toStdString());
    StopAfterFailure();
  });
  Core.SetStatusObserver([this](int number) {
    PublishSnapshotIfChanged();  // so that the next Snapshot() has it
    emit LocoStatusChanged(number);
  });
  Core.SetMailboxOrders(Extended.get());

  // ComPort1 as the form defines it; RequestLoad opens it.
  ComPort1.setObjectName(QStringLiteral("ComPort1"));
  ComPort1.SetPort(settings_.Port);
  ComPort1.SetBaudRate(TBaudRate::br9600);
  ComPort1.SetDataBits(TDataBits::dbEight);
  ComPort1.SetStopBits(TStopBits::sbOneStopBit);
  ComPort1.Parity.SetBits(TParityBits::prNone);
  ComPort1.FlowControl.SetControlDTR(TDTRFlowControl::dtrDisable);
  ComPort1.FlowControl.SetControlRTS(TRTSFlowControl::rtsDisable);
  ComPort1.SetEvents(TComEvents::All());
  // The next stream or piece is asked for while this much line time is still queued,
  // so that the line thread may be that late (a poll, a busy machine) before the line
  // runs idle; an idle line breaks the packet before it.
  ComPort1.TxEmptyReserve = settings_.Signal.TxReserve;
  PublishSnapshot();

  if (!settings_.LineThread) return;
  lineThread_.setObjectName(QStringLiteral("line"));
  moveToThread(&lineThread_);
  lineThread_.start();
  if (settings_.Realtime) {
    const int priority = *settings_.Realtime;
    QMetaObject::invokeMethod(
        this,
        [this, priority] {
          realtimeRefusal_ = SetRealtimePriority(pthread_self(), priority);
          // The event thread is asked only where the line thread was granted it.
          if (realtimeRefusal_.empty()) ComPort1.RealtimePriority = priority;
        },
        Qt::BlockingQueuedConnection);
  }
}

StationController::~StationController() {
  // A synchronous write in progress ends now, so that the way out does not wait for it;
  // what it queued is discarded with the rest.
  closing_ = true;
  {
    std::lock_guard lock(shared_);
    if (writeStop_.stop_possible()) writeStop_.request_stop();
  }
  if (lineThread_.isRunning()) {
    QMetaObject::invokeMethod(this, [this] { ShutDown(); }, Qt::BlockingQueuedConnection);
    lineThread_.quit();
    lineThread_.wait();
  } else {
    ShutDown();
  }
}

// The port is closed where it was opened; nothing is told any more.
void StationController::ShutDown() noexcept {
  Core.SetStatusObserver({});
  blockSignals(true);
  try {
    ComPort1.Close();
  } catch (const EComPort&) {
    // Closed all the same; nobody is left to tell.
  }
}

template <typename Call>
void StationController::OnLineThread(Call&& call) {
  if (QThread::currentThread() == thread()) {
    std::forward<Call>(call)();
    return;
  }
  QMetaObject::invokeMethod(this, std::forward<Call>(call), Qt::QueuedConnection);
}

template <typename Steps>
void StationController::Handle(Steps&& steps) noexcept {
  try {
    std::forward<Steps>(steps)();
  } catch (const std::exception& e) {
    ShowError(e.what());
  } catch (...) {
    ShowError("Unknown failure");
  }
  AfterHandler();
}

// The locomotives named since the last snapshot, for the snapshot.
void StationController::AfterHandler() noexcept {
  try {
    PublishSnapshotIfChanged();
  } catch (...) {
    // Out of memory: the next change publishes again.
  }
}

void StationController::ShowLokSMemo() {
  lokSMemoPending_ = false;
  emit LokSMemoShown(CutForShowing(lokSMemoBytes_));
}

void StationController::ShowError(std::string_view message) noexcept {
  try {
    lastError_ = std::string(message);
    PublishSnapshot();
    emit ErrorShown(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
  } catch (...) {
    // A listener's failure must not take the handler boundary down with it.
  }
}

// --- Requests ---

void StationController::RequestLoad() {
  OnLineThread([this] { LoadForm(); });
}

void StationController::RequestStart() {
  OnLineThread([this] { FormActivate(); });
}

void StationController::RequestEnde() {
  OnLineThread([this] { EndeButtonClick(); });
}

void StationController::InterruptWrite() {
  stopRequests_.fetch_add(1);
  std::lock_guard lock(shared_);
  if (writeStop_.stop_possible()) writeStop_.request_stop();
}

void StationController::RequestEmergencyStop() {
  stopsAsked_.fetch_add(1);
  InterruptWrite();
  OnLineThread([this] {
    TakeStopRequests();
    Handle([this] { EmergencyStop(); });
  });
}

void StationController::RequestStopAll() {
  stopsAsked_.fetch_add(1);
  const bool cutsSignal = !settings_.Signal.QuickCycle;
  if (cutsSignal) InterruptWrite();
  OnLineThread([this, cutsSignal] {
    if (cutsSignal) {
      TakeStopRequests();
      Handle([this] { EmergencyStop(); });
    }
    Handle([this] { Cycle.StopAll(); });
  });
}

void StationController::ReleaseStopAllHold() {
  OnLineThread([this] { Cycle.EndStopAllHold(); });
}

bool StationController::RequestReset() {
  if (!State().ResetAllowed) return false;
  const std::uint64_t stopsBefore = stopsAsked_.load();
  OnLineThread([this, stopsBefore] {
    if (stopsAsked_.load() != stopsBefore) return;  // a stop came after it: dropped
    if (StopActive) ResetbuttonClick();
  });
  return true;
}

void StationController::SetLeerMemoText(ByteString text) {
  auto next = std::make_shared<const ByteString>(std::move(text));
  std::lock_guard lock(shared_);
  leerMemo_.swap(next);
}  // the old text is released here, after the lock

bool StationController::StopRequestWaiting() const { return stopRequests_.load() != stopsTaken_; }

void StationController::TakeStopRequests() { stopsTaken_ = stopRequests_.load(); }

// --- Snapshots ---

StationSnapshot StationController::Snapshot() const {
  std::shared_ptr<const StationSnapshot> current;
  {
    std::lock_guard lock(shared_);
    current = snapshot_;
  }
  return *current;
}

StationState StationController::State() const {
  std::shared_ptr<const StationSnapshot> current;
  {
    std::lock_guard lock(shared_);
    current = snapshot_;
  }
  return {current->Signal, current->ResetAllowed, current->Started};
}

void StationController::PublishSnapshot() {
  auto next = std::make_shared<StationSnapshot>();
  next->Signal = published_.Signal;
  next->ResetAllowed = published_.ResetAllowed;
  next->Started = published_.Started;
  next->LastError = lastError_;
  for (int n = 0; n <= StationCore::kHighestNumber; ++n) {
    const auto i = static_cast<std::size_t>(n);
    if (Core.EverListed[i] == 1) next->Stored.emplace(n, Core.StoredStatus[i]);
  }
  snapshotListed_ = Core.EverListed;
  std::shared_ptr<const StationSnapshot> old = std::move(next);
  {
    std::lock_guard lock(shared_);
    snapshot_.swap(old);
  }
}  // the old snapshot is released here, after the lock, unless a reader still holds it

// Only the line thread writes snapshot_, so it reads it here without the lock.
void StationController::PublishSnapshotIfChanged() {
  bool changed = Core.EverListed != snapshotListed_;
  for (auto entry = snapshot_->Stored.begin(); !changed && entry != snapshot_->Stored.end(); ++entry)
    changed = Core.StoredStatus[static_cast<std::size_t>(entry->first)] != entry->second;
  if (changed) PublishSnapshot();
}

void StationController::SetSignalState(SignalState state) {
  signal_ = state;
  PublishState();
}

void StationController::PublishState() {
  const StationState now{signal_, StopActive, started_};
  if (now == published_) return;
  const bool signalChanged = now.Signal != published_.Signal;
  published_ = now;
  PublishSnapshot();
  emit StateChanged(now);
  if (signalChanged) emit SignalStateChanged(now.Signal);
}

// --- Handlers ---

void StationController::LoadForm() {
  Handle([this] { ComPort1.SetConnected(true); });
}

void StationController::FormActivate() {
  Handle([this] {
    Core.PresetForStart();
    TxAsync = std::make_unique<AsyncRecord>();  // the old one, if any, keeps its write's copy alive
    ConfigurePort();
    RaiseDtr();
    Core.TrackStream = IdlePacketLine;
    Cycle.Start([this](const ByteString& first) {
      try {
        WriteFirst(first);
      } catch (const EComPort&) {
        StopAfterFailure();
        throw;
      }
    });
    if (!StopActive) SetSignalState(SignalState::Running);
  });
  started_ = true;
  try {
    PublishState();
  } catch (...) {
    // Out of memory while telling: the state holds all the same.
  }
}

// The synchronous write of the start and of the reset. A stop requested meanwhile from
// another thread ends it at once, and the stop is taken here.
void StationController::WriteFirst(const ByteString& first) {
  const ByteString bytes = powerOnLines_ + first;
  std::stop_source stop;
  {
    std::lock_guard lock(shared_);
    writeStop_ = stop;
  }
  if (StopRequestWaiting() || closing_) stop.request_stop();  // asked for while the poll ran
  const auto noWriteInProgress = [this] {
    std::lock_guard lock(shared_);
    writeStop_ = std::stop_source(std::nostopstate);
  };
  try {
    ComPort1.WriteAhead(bytes, stop.get_token());
  } catch (...) {
    noWriteInProgress();
    throw;
  }
  noWriteInProgress();
  emit LineBytesQueued(bytes);
  if (StopRequestWaiting()) {
    TakeStopRequests();
    EmergencyStop();  // DTR low and the port closed: the rest of the write is discarded
  }
}

void StationController::ConfigurePort() {
  const SignalOptions& signal = settings_.Signal;
  try {
    ComPort1.SetBaudRate(TBaudRate{signal.Baud});  // br19200 unless the options say otherwise
    ComPort1.SetDataBits(TDataBits::dbEight);
    ComPort1.SetStopBits(TStopBits::sbOneStopBit);
    ComPort1.Parity.SetBits(TParityBits::prNone);
    // Kept for the next opening; the open port goes on with the set it was opened with.
    ComPort1.SetEvents({TComEvent::evRxChar, TComEvent::evTxEmpty, TComEvent::evRing});
    ComPort1.FlowControl.SetControlDTR(TDTRFlowControl::dtrDisable);
    ComPort1.FlowControl.SetControlRTS(TRTSFlowControl::rtsDisable);
    ComPort1.Open();
  } catch (const EComPort& e) {
    if (signal.Baud == kStandardBaud || e.Failure() != ComFailure::SetCommState) throw;
    throw LineRateError(RateRefusedByDriver(signal.Baud, e.what()));
  }
  // A driver may round the rate; the track gets no signal whose half-bits it cannot read.
  CheckAppliedRate(signal.Baud, ComPort1.AppliedBaudRate());
  RaiseDtr();
  LowerRts();
}

void StationController::ComPort1TxEmpty() {
  if (StopActive) return;
  Handle([this] {
    Cycle.TransmitEvent(
        [this](const ByteString& bytes) {
          try {
            ComPort1.WriteAsync(bytes, *TxAsync);
          } catch (const EComPort&) {
            StopAfterFailure();
            throw;
          }
          emit LineBytesQueued(bytes);
        },
        [this] { return StopActive; });
  });
}

void StationController::EmergencyStop() {
  // A second "Notaus" in the same mailbox finds the signal stopped already.
  if (StopActive) return;
  StopActive = true;
  LowerDtr();
  ComPort1.SetConnected(false);
  SetSignalState(SignalState::Stopped);
}

void StationController::EndeButtonClick() {
  Handle([this] {
    LowerDtr();
    ComPort1.SetConnected(false);
    SetSignalState(SignalState::Stopped);
  });
}

void StationController::ResetbuttonClick() {
  Handle([this] {
    StopActive = false;
    PublishState();  // no second reset while this one runs
    try {
      ComPort1.SetConnected(true);  // DTR and RTS stay low: DTR is not raised after a reset
      Cycle.Start([this](const ByteString& first) { WriteFirst(first); });
    } catch (...) {
      StopAfterFailure();  // the adapter still unplugged, say: the user may try again
      throw;
    }
    if (!StopActive) SetSignalState(SignalState::Running);
  });
}

// The signal has stopped through a failure, already reported by the caller. Without
// this the station would be left with no signal and no way to start it but a new
// program start; here it takes the state an emergency stop leaves instead.
void StationController::StopAfterFailure() noexcept {
  StopActive = true;
  if (ComPort1.Connected()) {
    Handle([this] {
      try {
        LowerDtr();
      } catch (const EComPort& e) {
        if (!DeviceGone(e)) {
          ComPort1.SetConnected(false);
          throw;
        }
      }
      ComPort1.SetConnected(false);  // closed even when this throws
    });
  }
  try {
    SetSignalState(SignalState::PortLost);
  } catch (...) {
    // Out of memory while telling: the state holds all the same.
  }
}

void StationController::RaiseDtr() {
  SetModemLine([this] { ComPort1.SetDTR(true); });
}
void StationController::LowerDtr() {
  SetModemLine([this] { ComPort1.SetDTR(false); });
}
void StationController::LowerRts() {
  SetModemLine([this] { ComPort1.SetRTS(false); });
}

// With --no-modem-lines a port that has none gets the signal without them.
template <typename Change>
void StationController::SetModemLine(Change&& change) {
  try {
    change();
  } catch (const EComPort& e) {
    if (!settings_.NoModemLines || !NoModemLines(e.Cause())) throw;
    if (toldNoModemLines_) return;
    toldNoModemLines_ = true;
    if (settings_.Notice)
      settings_.Notice("--no-modem-lines: " + settings_.Port +
                       " has no modem lines; the signal goes out without setting DTR and RTS");
  }
}

// --- Text boxes ---

void StationController::LoadInputMemo(const ByteString& file_bytes) { emit InputMemoShown(CutForShowing(file_bytes)); }

// A poll over 99 locomotives loads 198 files here, each replacing the one before, and
// only the last can ever be seen: it is cut and posted once the poll has returned to
// the line thread's event loop.
void StationController::LoadLokSMemo(const ByteString& file_bytes) {
  lokSMemoBytes_ = file_bytes;
  if (lokSMemoPending_) return;
  lokSMemoPending_ = true;
  QMetaObject::invokeMethod(this, [this] { ShowLokSMemo(); }, Qt::QueuedConnection);
}

TextLines StationController::LeerMemoLines() const {
  std::shared_ptr<const ByteString> text;
  {
    std::lock_guard lock(shared_);
    text = leerMemo_;
  }
  return SplitLines(*text);
}

}  // namespace dcc
