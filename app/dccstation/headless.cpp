// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccstation/headless.h"

#include <cstdio>
#include <string_view>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>

#include "station/main_window.h"

namespace dcc {
namespace {

bool Named(const char* variable) { return !qEnvironmentVariableIsEmpty(variable); }

bool PlatformArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "-platform" || word == "--platform") return true;
  }
  return false;
}

// Checks the start once the first activation has run it: the window runs the start
// sequence inside its own handling of that event, so the check is queued behind it.
class StartWatch : public QObject {
 public:
  StartWatch(TForm1& form, int status) : QObject(&form), form_(form), status_(status) {
    form_.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &form_ && event->type() == QEvent::WindowActivate)
      QMetaObject::invokeMethod(this, [this] { Check(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  void Check() {
    if (!form_.Started()) return;
    form_.removeEventFilter(this);
    if (form_.Errors().OpenedCount() > 0) {
      std::fprintf(stderr,
                   "dccstation: the signal did not start, and without a window nobody can see "
                   "why or start it: the run ends\n");
      std::fflush(stderr);
      QCoreApplication::exit(status_);
    }
  }

  TForm1& form_;
  const int status_;
};

}  // namespace

bool PickPlatformWithoutDisplay(int argc, char** argv) {
  if (Named("DISPLAY") || Named("WAYLAND_DISPLAY") || Named("QT_QPA_PLATFORM") ||
      PlatformArgument(argc, argv))
    return false;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return true;
}

bool WindowUnseen() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void EndRunIfStartFails(TForm1& form, int status) { new StartWatch(form, status); }

}  // namespace dcc
