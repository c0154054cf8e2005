#include "station/main_window.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <iterator>
#include <system_error>
#include <utility>

#include <QEvent>
#include <QFont>

#include "encoder/fixed_lines.h"
#include "station/display_text.h"

namespace dcc {
namespace {

// The form's caption, place and font.
constexpr const char* kCaption = "Form1";
constexpr int kFormLeft = 414, kFormTop = 126, kFormWidth = 870, kFormHeight = 874;
constexpr const char* kFormFont = "MS Sans Serif";
constexpr int kFormFontPixels = 11;

// The visible controls of the form, in declaration order, which is also the tab order.
// Place and size are relative to the window's client area. A control without a font of
// its own uses the form's.
struct ControlRow {
  const char* Name;
  enum Kind { Memo, Button } What;
  int Left, Top, Width, Height;
  const char* Text;  // a memo's one line, a button's caption
  bool Enabled;
  const char* Font;  // null: the form's
  int FontPixels;
};

// clang-format off
constexpr ControlRow kControls[] = {
  // Name          Kind                Left  Top Width Height  Text            Enabled Font     px
  {"InputMemo",   ControlRow::Memo,    160,  24,  65,  801,  "Memo1",        true,  "Courier", 19},
  {"EndeButton",  ControlRow::Button,    8,  80,  75,   25,  "Ende",         true,  nullptr,    0},
  {"leerMemo",    ControlRow::Memo,    760, 784,  57,   25,  "leerMemo",     true,  nullptr,    0},
  {"LokSMemo",    ControlRow::Memo,    256,  48, 465,  193,  "LokSMemo",     true,  nullptr,    0},
  {"Resetbutton", ControlRow::Button,  240, 704, 121,   57,  "Notaus-Reset", false, nullptr,    0},
  {"AnzeigeMemo", ControlRow::Memo,    384, 264, 361,  561,  "AnzeigeMemo",  true,  nullptr,    0},
};
// clang-format on
static_assert(std::size(kControls) == 6);

QWidget* MakeControl(const ControlRow& row, QWidget* form) {
  QWidget* control = nullptr;
  if (row.What == ControlRow::Memo) {
    auto* memo = new QPlainTextEdit(QString::fromUtf8(row.Text), form);
    memo->setTabChangesFocus(true);  // Tab moves on, as it does between the form's controls
    // A long line is shown as one line, not wrapped: laying out thousands of wrapped
    // lines in the narrow box would hold up the refresh cycle for a good part of a second.
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    control = memo;
  } else {
    control = new QPushButton(QString::fromUtf8(row.Text), form);
  }
  control->setObjectName(QString::fromUtf8(row.Name));
  control->setGeometry(row.Left, row.Top, row.Width, row.Height);
  control->setEnabled(row.Enabled);
  if (row.Font != nullptr) {
    QFont font(QString::fromUtf8(row.Font));
    font.setPixelSize(row.FontPixels);
    control->setFont(font);
  }
  return control;
}

}  // namespace

TForm1::TForm1(StationWindowSettings settings, QWidget* parent)
    : QWidget(parent),
      ComPort1(std::move(settings.Backends)),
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
      portName_(std::move(settings.Port)),
      signal_(settings.Signal),
      powerOnLines_(signal_.PowerOnResets ? PowerOnLines(signal_.Preamble) : ByteString()),
      errors_(*this, settings.ErrorLog) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kCaption));
  QFont font(QString::fromUtf8(kFormFont));
  font.setPixelSize(kFormFontPixels);
  setFont(font);
  move(kFormLeft, kFormTop);
  resize(kFormWidth, kFormHeight);

  QWidget* previous = nullptr;
  for (const ControlRow& row : kControls) {
    QWidget* control = MakeControl(row, this);
    if (previous != nullptr) setTabOrder(previous, control);
    previous = control;
  }
  InputMemo = findChild<QPlainTextEdit*>(QStringLiteral("InputMemo"));
  EndeButton = findChild<QPushButton*>(QStringLiteral("EndeButton"));
  leerMemo = findChild<QPlainTextEdit*>(QStringLiteral("leerMemo"));
  LokSMemo = findChild<QPlainTextEdit*>(QStringLiteral("LokSMemo"));
  Resetbutton = findChild<QPushButton*>(QStringLiteral("Resetbutton"));
  AnzeigeMemo = findChild<QPlainTextEdit*>(QStringLiteral("AnzeigeMemo"));

  connect(&ComPort1, &TComPort::OnTxEmpty, this, &TForm1::ComPort1TxEmpty);
  connect(&ComPort1, &TComPort::OnWriteError, this, [this](const QString& message, int) {
    ShowError(message.toStdString());
    StopAfterFailure();
  });
  lokSMemoShow_.setSingleShot(true);
  lokSMemoShow_.setInterval(0);
  connect(&lokSMemoShow_, &QTimer::timeout, this, &TForm1::ShowLokSMemo);
  connect(EndeButton, &QPushButton::clicked, this, &TForm1::EndeButtonClick);
  connect(Resetbutton, &QPushButton::clicked, this, &TForm1::ResetbuttonClick);
  Core.SetStatusObserver([this](int number) { emit LocoStatusChanged(number); });
  Core.SetMailboxOrders(Extended.get());

  // ComPort1 as the form defines it; loading the form opens it.
  ComPort1.setObjectName(QStringLiteral("ComPort1"));
  Handle([this] {
    ComPort1.SetPort(portName_);
    ComPort1.SetBaudRate(TBaudRate::br9600);
    ComPort1.SetDataBits(TDataBits::dbEight);
    ComPort1.SetStopBits(TStopBits::sbOneStopBit);
    ComPort1.Parity.SetBits(TParityBits::prNone);
    ComPort1.FlowControl.SetControlDTR(TDTRFlowControl::dtrDisable);
    ComPort1.FlowControl.SetControlRTS(TRTSFlowControl::rtsDisable);
    ComPort1.SetEvents(TComEvents::All());
    // The next stream or piece is asked for while this much line time is still queued,
    // so that the window thread may be that late (a poll, a repaint, a busy machine)
    // before the line runs idle; an idle line breaks the packet before it.
    ComPort1.TxEmptyReserve = signal_.TxReserve;
    ComPort1.SetConnected(true);
  });
}

TForm1::~TForm1() = default;

void TForm1::ShowAndActivate() {
  show();
  activateWindow();
}

// The start sequence runs on the first activation only: an error box closing, or any
// other window of the program, gives the focus back to this one, and that must not
// start the signal a second time.
bool TForm1::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::WindowActivate && !started_) {
    started_ = true;
    FormActivate();
  }
  return handled;
}

template <typename Steps>
void TForm1::Handle(Steps&& steps) noexcept {
  try {
    std::forward<Steps>(steps)();
  } catch (const std::exception& e) {
    ShowError(e.what());
  } catch (...) {
    ShowError("Unknown failure");
  }
}

void TForm1::ShowError(std::string_view message) noexcept {
  errors_.Show(message);
  try {
    emit ErrorShown(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
  } catch (...) {
    // A listener's failure must not take the handler boundary down with it.
  }
}

void TForm1::SetSignalState(SignalState state) {
  if (state == signalState_) return;
  signalState_ = state;
  emit SignalStateChanged(state);
}

void TForm1::RequestEmergencyStop() {
  Handle([this] { EmergencyStop(); });
}

bool TForm1::RequestReset() {
  if (!Resetbutton->isEnabled()) return false;
  ResetbuttonClick();
  return true;
}

void TForm1::FormActivate() {
  Handle([this] {
    Core.PresetForStart();
    TxAsync = std::make_unique<AsyncRecord>();  // the old one, if any, keeps its write's copy alive
    ConfigurePort();
    ComPort1.SetPort(portName_);  // the name it holds: nothing happens
    RaiseDtr();
    Core.TrackStream = IdlePacketLine;
    Cycle.Start([this](const ByteString& first) {
      const ByteString bytes = powerOnLines_ + first;
      try {
        ComPort1.WriteAhead(bytes);
      } catch (const EComPort&) {
        StopAfterFailure();
        throw;
      }
      emit LineBytesQueued(bytes);
    });
    SetSignalState(SignalState::Running);
  });
}

void TForm1::ConfigurePort() {
  try {
    ComPort1.SetBaudRate(TBaudRate{signal_.Baud});  // br19200 unless the options say otherwise
    ComPort1.SetDataBits(TDataBits::dbEight);
    ComPort1.SetStopBits(TStopBits::sbOneStopBit);
    ComPort1.Parity.SetBits(TParityBits::prNone);
    // Kept for the next opening; the open port goes on with the set it was opened with.
    ComPort1.SetEvents({TComEvent::evRxChar, TComEvent::evTxEmpty, TComEvent::evRing});
    ComPort1.FlowControl.SetControlDTR(TDTRFlowControl::dtrDisable);
    ComPort1.FlowControl.SetControlRTS(TRTSFlowControl::rtsDisable);
    ComPort1.Open();
  } catch (const EComPort& e) {
    if (signal_.Baud == kStandardBaud || e.Failure() != ComFailure::SetCommState) throw;
    throw LineRateError(RateRefusedByDriver(signal_.Baud, e.what()));
  }
  // A driver may round the rate; the track gets no signal whose half-bits it cannot read.
  CheckAppliedRate(signal_.Baud, ComPort1.AppliedBaudRate());
  RaiseDtr();
  LowerRts();
}

void TForm1::ComPort1TxEmpty() {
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

void TForm1::EmergencyStop() {
  // A second "Notaus" in the same mailbox finds the signal stopped already.
  if (StopActive) return;
  StopActive = true;
  LowerDtr();
  ComPort1.SetConnected(false);
  Resetbutton->setEnabled(true);
  SetSignalState(SignalState::Stopped);
}

void TForm1::EndeButtonClick() {
  Handle([this] {
    LowerDtr();
    ComPort1.SetConnected(false);
    SetSignalState(SignalState::Stopped);
  });
}

void TForm1::ResetbuttonClick() {
  Handle([this] {
    StopActive = false;
    Resetbutton->setEnabled(false);
    try {
      ComPort1.SetConnected(true);  // DTR and RTS stay low: DTR is not raised after a reset
      Cycle.Start([this](const ByteString& first) {
        const ByteString bytes = powerOnLines_ + first;
        ComPort1.WriteAhead(bytes);
        emit LineBytesQueued(bytes);
      });
    } catch (...) {
      StopAfterFailure();  // the adapter still unplugged, say: the user may try again
      throw;
    }
    if (!StopActive) SetSignalState(SignalState::Running);
  });
}

namespace {

// EIO, ENODEV, ENXIO: the device has gone (a USB adapter pulled out, a hung-up tty).
bool DeviceGone(const EComPort& e) {
  const std::error_code cause = e.Cause();
  return cause.category() == std::system_category() &&
         (cause.value() == EIO || cause.value() == ENODEV || cause.value() == ENXIO);
}

}  // namespace

// The signal has stopped through a failure, already shown by the caller. Without this
// the station would be left with no signal and no way to start it but a new program
// start; here it takes the state an emergency stop leaves instead.
void TForm1::StopAfterFailure() noexcept {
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
  Resetbutton->setEnabled(true);
  SetSignalState(SignalState::PortLost);
}

void TForm1::RaiseDtr() { ComPort1.SetDTR(true); }
void TForm1::LowerDtr() { ComPort1.SetDTR(false); }
void TForm1::LowerRts() { ComPort1.SetRTS(false); }

namespace {

// Setting the text a box shows already would only reset its scrolling and cursor.
void ShowIn(QPlainTextEdit& box, const ByteString& file_bytes) {
  const QString text = ShownText(file_bytes);
  if (box.toPlainText() == text) return;
  box.setPlainText(text);
}

}  // namespace

void TForm1::LoadInputMemo(const ByteString& file_bytes) { ShowIn(*InputMemo, file_bytes); }

// A poll over 99 locomotives loads 198 files here, each replacing the one before, and
// only the last can ever be seen: the box is drawn once the poll has handed back to the
// event loop. So only the last is laid out, once per poll, when the poll is over.
void TForm1::LoadLokSMemo(const ByteString& file_bytes) {
  lokSMemoBytes_ = file_bytes;
  lokSMemoShow_.start();
}

void TForm1::ShowLokSMemo() { ShowIn(*LokSMemo, lokSMemoBytes_); }

TextLines TForm1::LeerMemoLines() const { return SplitLines(BoxBytes(leerMemo->toPlainText())); }

}  // namespace dcc
