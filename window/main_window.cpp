// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/main_window.h"

#include <iterator>

#include <QEvent>
#include <QFont>

#include "window/display_text.h"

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
    // lines in the narrow box would hold up the window for a good part of a second.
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

// Setting the text a box shows already would only reset its scrolling and cursor.
void ShowIn(QPlainTextEdit& box, const ShownFile& file) {
  const QString text = ShownText(file);
  if (box.toPlainText() == text) return;
  box.setPlainText(text);
}

}  // namespace

TForm1::TForm1(StationController& station, WindowSettings settings, QWidget* parent)
    : QWidget(parent), station_(station), errors_(*this, settings.ErrorLog) {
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

  // What the controller tells arrives here queued (the window is the receiver).
  connect(&station_, &StationController::InputMemoShown, this,
          [this](const ShownFile& file) { ShowIn(*InputMemo, file); });
  connect(&station_, &StationController::LokSMemoShown, this,
          [this](const ShownFile& file) { ShowIn(*LokSMemo, file); });
  connect(&station_, &StationControl::ErrorShown, this,
          [this](const QString& message) { errors_.Show(message.toStdString()); });
  connect(&station_, &StationController::StateChanged, this,
          [this](const StationState& state) { Resetbutton->setEnabled(state.ResetAllowed); });
  connect(leerMemo, &QPlainTextEdit::textChanged, this,
          [this] { station_.SetLeerMemoText(BoxBytes(leerMemo->toPlainText())); });
  connect(EndeButton, &QPushButton::clicked, this, [this] { station_.RequestEnde(); });
  connect(Resetbutton, &QPushButton::clicked, this, [this] { station_.RequestReset(); });

  Resetbutton->setEnabled(station_.State().ResetAllowed);
  station_.SetLeerMemoText(BoxBytes(leerMemo->toPlainText()));
  // Loading the form opens ComPort1, as the form defines it.
  station_.RequestLoad();
}

TForm1::~TForm1() = default;

void TForm1::ShowAndActivate() {
  show();
  activateWindow();
}

// The start sequence is asked for on the first activation only: an error box closing,
// or any other window of the program, gives the focus back to this one, and that must
// not start the signal a second time.
bool TForm1::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::WindowActivate && !started_) {
    started_ = true;
    station_.RequestStart();
  }
  return handled;
}

}  // namespace dcc
