// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccstation/headless.h"

#include <cstdio>
#include <string_view>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>

#include "controller/station_controller.h"

namespace dcc {
namespace {

// A variable that is set but empty counts as not named.
bool Named(const char* variable) { return !qEnvironmentVariableIsEmpty(variable); }

bool PlatformArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "-platform" || word == "--platform") return true;
  }
  return false;
}

// Counts the failures the controller reports and checks them once the start sequence
// has run. The receiver lives on the main thread, so the events arrive queued, in the
// order the line thread emitted them: a failure of the start before the state that says
// the start has run.
class StartWatch : public QObject {
 public:
  StartWatch(StationController& station, int status, QObject* owner) : QObject(owner), status_(status) {
    connect(&station, &StationControl::ErrorShown, this, [this] { ++failures_; });
    connect(&station, &StationController::StateChanged, this, [this](const StationState& state) {
      if (state.Started) Check();
    });
    // Reported before the watch was connected: the snapshot keeps the last failure.
    if (!station.Snapshot().LastError.empty()) ++failures_;
  }

 private:
  void Check() {
    if (checked_) return;
    checked_ = true;
    if (failures_ > 0) {
      std::fprintf(stderr,
                   "dccstation: the signal did not start, and without a window nobody can see "
                   "why or start it: the run ends\n");
      std::fflush(stderr);
      QCoreApplication::exit(status_);
    }
  }

  const int status_;
  int failures_ = 0;
  bool checked_ = false;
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

void EndRunIfStartFails(StationController& station, int status) {
  new StartWatch(station, status, QCoreApplication::instance());
}

}  // namespace dcc
