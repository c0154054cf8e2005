// SPDX-License-Identifier: GPL-3.0-or-later
// The station's error box: how a failure that leaves a handler reaches the user.
//
// Each failure is shown in the framework's standard error box: a QMessageBox with the
// Critical (stop) icon, one OK button, the program's name as title
// (QCoreApplication::applicationName()) and the failure's message as text, followed by a
// full stop unless its last character is "." or sorts before it (BoxText). The same
// text goes to standard error as one line, "<program>: <text>", so that a station
// without a display still tells its user.
//
// Deliberate choices:
//  - The box is shown without an event loop of its own (non-modal, show() rather than
//    exec()): the refresh cycle keeps running while it is open, the window stays usable,
//    and boxes opened while others are open cannot stack inside each other's loops.
//  - At most one box per distinct text is open at a time. A failure that recurs while its
//    box is open is not shown again (the open box stands for its repeats) and is not
//    written to standard error again; once the user has closed the box, the next
//    occurrence opens a new one.
//  - Closed boxes are kept (a few) and shown again with the next text: every new box
//    loads its icons anew, and the framework caches each load, so that a station
//    reporting failures for days would grow with every box it ever opened.
//
// Ownership and threads. ErrorBoxes belongs to one window (the owner), which must
// outlive it; the boxes are children of the owner, which deletes them.
// Window thread only. Show never throws and never blocks.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace dcc {

// The text a box shows for `message`: a full stop added unless the last byte is "." or
// below it; an empty message stays empty.
std::string BoxText(std::string_view message);

class ErrorBoxes {
 public:
  // `log` receives the standard-error line of each box opened; null writes none.
  explicit ErrorBoxes(QWidget& owner, std::FILE* log = stderr);

  // Shows `message` (a failure's what()) unless a box with its text is open.
  void Show(std::string_view message) noexcept;

  // The texts of the boxes open now, in the order they were opened.
  QStringList OpenTexts() const;
  // The open box showing `text`, or null.
  QMessageBox* OpenBox(const QString& text) const;
  // Boxes opened since construction; repeats that an open box stood for not counted.
  int OpenedCount() const { return opened_; }

 private:
  void Forget();  // moves boxes that have been closed to the spares
  QMessageBox* Spare();  // a closed box to show again, or null

  QWidget& owner_;
  std::FILE* log_;
  std::map<QString, QPointer<QMessageBox>> open_;  // text to its box
  QStringList order_;                              // texts in the order opened
  std::vector<QPointer<QMessageBox>> spares_;      // closed, kept for the next texts
  int opened_ = 0;
};

}  // namespace dcc
