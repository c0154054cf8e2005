// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1: the station's main window, a view of its controller (StationController,
// controller/station_controller.h). It shows the mailbox and the locomotive file as
// last read (InputMemo, LokSMemo), the station's failures in error boxes, and the
// buttons "Ende" and "Notaus-Reset", which is enabled exactly while the controller says
// the reset is allowed; it turns its activation and the clicks into the controller's
// requests. It holds no state of the signal.
//
// Principles of operation
//   Built: the controls of the form are made (kControls: places, fonts, texts, tab
//   order as the form defines them), the window starts listening to the controller and
//   asks it to open ComPort1 as the form defines it (RequestLoad).
//   First activation: the window asks the controller for the start sequence
//   (RequestStart). Later activations (after an error box, after another window) do
//   not ask again.
//   Clicks: "Ende" asks for EndeButtonClick (RequestEnde), "Notaus-Reset" for
//   ResetbuttonClick (RequestReset).
//   leerMemo: its lines (line 1 gives way to the marker) go to the controller as a copy
//   whenever the user changes them, since the poll runs on the line thread.
//   Shown: InputMemo and LokSMemo take what the controller posts, already cut to what a
//   box shows (controller/shown_file.h); a box that shows the text already is left
//   alone, so that its scrolling and cursor stay. Each failure the controller reports
//   goes to the error boxes (error_boxes.h), which also write it to the error log.
//
// Interface summary
//   TForm1(station, settings)   builds the form on `station`, which must outlive it
//   ShowAndActivate             shows the window and gives it the focus
//   Started                     the first activation has asked for the start
//   Errors                      the error boxes, for the program and tests
//   Station                     the controller it shows
//
// Threads. The window lives on the thread that builds it (the program's main thread),
// which needs a running Qt event loop; what the controller posts arrives there queued,
// and the window never waits for the line thread. Without a line thread (the
// controller's settings.LineThread false) the two share one thread.
//
// Failures. None of its own: the controller reports the station's failures, the window
// shows them. Destroying the window leaves the controller and its port as they are.
#pragma once

#include <cstdio>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "controller/station_controller.h"
#include "window/error_boxes.h"

namespace dcc {

struct WindowSettings {
  std::FILE* ErrorLog = stderr;  // each error box shown is also written here; null: nowhere
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(StationController& station, WindowSettings settings = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // Shows the window and asks for the focus; the activation that follows asks for the
  // start sequence the first time.
  void ShowAndActivate();

  // True once the first activation has asked the controller for the start sequence.
  bool Started() const { return started_; }

  ErrorBoxes& Errors() { return errors_; }
  StationController& Station() { return station_; }

  // --- The form's visible controls, in declaration order (also the tab order); children
  // of the window. (ComPort1, the form's component, belongs to the controller.) ---
  QPlainTextEdit* InputMemo = nullptr;    // the mailbox as last read
  QPushButton* EndeButton = nullptr;      // "Ende"
  QPlainTextEdit* leerMemo = nullptr;     // line 1 gives way to the marker
  QPlainTextEdit* LokSMemo = nullptr;     // the locomotive file last read
  QPushButton* Resetbutton = nullptr;     // "Notaus-Reset", enabled while the reset is allowed
  QPlainTextEdit* AnzeigeMemo = nullptr;  // shows "AnzeigeMemo" for the whole run

 protected:
  bool event(QEvent* event) override;

 private:
  StationController& station_;
  ErrorBoxes errors_;
  bool started_ = false;
};

}  // namespace dcc
