// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/error_boxes.h"

#include <QCoreApplication>

#include "window/display_text.h"

namespace dcc {
namespace {

// Closed boxes kept to be shown again: enough for the few failures that come together.
constexpr std::size_t kSpareBoxes = 4;

}  // namespace

std::string BoxText(std::string_view message) {
  std::string text(message);
  // Compares the last byte with '.' (0x2E): "failed" gets a full stop, "failed." and "(COM1)" do
  // not. The casts keep bytes from 0x80 up, as in a final UTF-8 "ü", from comparing as negative.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
    text += '.';
  return text;
}

ErrorBoxes::ErrorBoxes(QWidget& owner, std::FILE* log) : owner_(owner), log_(log) {}

void ErrorBoxes::Show(std::string_view message) noexcept {
  try {
    // Must come before the duplicate check, or a text whose box was closed would still count as
    // open and not be shown again.
    Forget();
    const std::string bytes = BoxText(message);
    const QString text = DisplayText(bytes);
    // A text already on screen gets neither a second box nor another log line.
    if (open_.contains(text)) return;

    const QString title = QCoreApplication::applicationName();
    if (log_ != nullptr) {
      std::fprintf(log_, "%s: %s\n", title.toLocal8Bit().constData(), bytes.c_str());
      std::fflush(log_);
    }
    QMessageBox* box = Spare();
    if (box != nullptr) {
      // A spare keeps its icon, title, button and modality from when it was made, so only the text
      // changes.
      box->setText(text);
    } else {
      box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, &owner_);
      box->setWindowModality(Qt::NonModal);
    }
    open_.emplace(text, box);
    order_.append(text);
    ++opened_;
    box->show();
  } catch (...) {
    // Nothing left to tell the user with; the handler that failed has ended anyway.
  }
}

void ErrorBoxes::Forget() {
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second.isNull() || !it->second->isVisible()) {
      if (!it->second.isNull()) {
        // With four spares kept, a fifth closed box is handed to the event loop for deletion.
        if (spares_.size() < kSpareBoxes)
          spares_.push_back(it->second);
        else
          it->second->deleteLater();
      }
      // Goes before the erase, which would end the life of the key it reads.
      order_.removeOne(it->first);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
}

QMessageBox* ErrorBoxes::Spare() {
  while (!spares_.empty()) {
    const QPointer<QMessageBox> box = spares_.back();
    spares_.pop_back();
    // A spare is null here if Qt has destroyed it meanwhile; it is dropped and the next one tried.
    if (!box.isNull()) return box.data();
  }
  return nullptr;
}

QStringList ErrorBoxes::OpenTexts() const {
  QStringList texts;
  for (const QString& text : order_) {
    const auto it = open_.find(text);
    // Closed boxes stay in open_ until Forget runs, so visibility is checked here too.
    if (it != open_.end() && !it->second.isNull() && it->second->isVisible()) texts.append(text);
  }
  return texts;
}

QMessageBox* ErrorBoxes::OpenBox(const QString& text) const {
  const auto it = open_.find(text);
  if (it == open_.end() || it->second.isNull() || !it->second->isVisible()) return nullptr;
  return it->second.data();
}

}  // namespace dcc
