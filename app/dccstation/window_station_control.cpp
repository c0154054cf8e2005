/*
 * Copies the window's state into one mutex-guarded snapshot and posts requests back to the window.
 * Each window signal except the line bytes first updates the snapshot and is then re-emitted, so a
 * slot that calls Snapshot() finds the change already there.
 */
#include "app/dccstation/window_station_control.h"

#include <cstddef>

#include <QMetaObject>

#include "station/main_window.h"

namespace dcc {

WindowStationControl::WindowStationControl(TForm1& window) : window_(window) {
  connect(&window_, &TForm1::SignalStateChanged, this, [this](SignalState state) {
    Refresh();
    emit SignalStateChanged(state);
  });
  connect(&window_, &TForm1::ErrorShown, this, [this](const QString& message) {
    {
      // The inner block releases the mutex before Refresh() locks it again; std::mutex is not
      // recursive, so holding it across that call would deadlock.
      std::lock_guard lock(mutex_);
      snapshot_.LastError = message.toStdString();
    }
    Refresh();
    emit ErrorShown(message);
  });
  connect(&window_, &TForm1::LocoStatusChanged, this, [this](int number) {
    StatusChanged(number);
    emit LocoStatusChanged(number);
  });
  connect(&window_, &TForm1::LineBytesQueued, this, [this](const ByteString& bytes) { emit LineBytesQueued(bytes); });
  Refresh();
}

StationSnapshot WindowStationControl::Snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

void WindowStationControl::RequestEmergencyStop() {
  // With this object as context, a call still queued when it is destroyed is dropped.
  QMetaObject::invokeMethod(this, [this] {
    window_.RequestEmergencyStop();
    Refresh();
  }, Qt::QueuedConnection);
}

bool WindowStationControl::RequestReset() {
  // True means only that the reset was posted.
  if (!Snapshot().ResetAllowed) return false;
  QMetaObject::invokeMethod(this, [this] {
    window_.RequestReset();  // does nothing when the button has been disabled meanwhile
    Refresh();
  }, Qt::QueuedConnection);
  return true;
}

void WindowStationControl::Refresh() {
  const StationCore& core = window_.Core;
  std::map<int, ByteString> stored;
  for (int n = 0; n <= StationCore::kHighestNumber; ++n) {
    const auto i = static_cast<std::size_t>(n);
    if (core.EverListed[i] == 1) stored.emplace(n, core.StoredStatus[i]);
  }
  const SignalState signal = window_.CurrentSignalState();
  const bool resetAllowed = window_.ResetEnabled();
  const bool started = window_.Started();
  // Locked only after the window has been read, so readers wait just for the assignments.
  std::lock_guard lock(mutex_);
  snapshot_.Signal = signal;
  snapshot_.ResetAllowed = resetAllowed;
  snapshot_.Started = started;
  snapshot_.Stored = std::move(stored);
}

void WindowStationControl::StatusChanged(int number) {
  // `number` must be a valid index: a negative one would wrap to a huge size_t.
  const ByteString status = window_.Core.StoredStatus[static_cast<std::size_t>(number)];
  std::lock_guard lock(mutex_);
  snapshot_.Stored[number] = status;
}

}  // namespace dcc
