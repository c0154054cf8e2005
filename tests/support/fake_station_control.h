// SPDX-License-Identifier: GPL-3.0-or-later
// A StationControl for the servers' tests that need no real station: a snapshot the
// test sets, the requests counted with the thread each came from, and the change events
// emitted when the test says so.
//
// It lives on the thread that makes it (the test's) and emits there, as a station on a
// thread of its own would: a server on another thread gets the events queued. Snapshot,
// RequestEmergencyStop and RequestReset may be called from any thread. RequestReset
// answers what the snapshot says of the reset, as the station does; neither request
// changes the snapshot by itself.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <QString>
#include <QThread>

#include "control/station_control.h"

namespace dcc::test {

class FakeStationControl final : public StationControl {
 public:
  StationSnapshot Snapshot() const override {
    std::lock_guard lock(mutex_);
    callers_.insert(QThread::currentThread());
    return snapshot_;
  }
  void RequestEmergencyStop() override {
    std::lock_guard lock(mutex_);
    callers_.insert(QThread::currentThread());
    ++stops_;
  }
  bool RequestReset() override {
    std::lock_guard lock(mutex_);
    callers_.insert(QThread::currentThread());
    ++resets_;
    return snapshot_.ResetAllowed;
  }

  void RequestStopAll() override {
    std::lock_guard lock(mutex_);
    callers_.insert(QThread::currentThread());
    ++stopAlls_;
  }
  // Not among the callers: StopAllTrains releases the hold from the command writer's
  // thread once the files hold the stop, as the interface allows.
  void ReleaseStopAllHold() override {
    std::lock_guard lock(mutex_);
    ++holdReleases_;
  }

  void SetSnapshot(StationSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
  }
  // The signal as the snapshot shows it, then its event.
  void ChangeSignal(SignalState state, bool resetAllowed) {
    {
      std::lock_guard lock(mutex_);
      snapshot_.Signal = state;
      snapshot_.ResetAllowed = resetAllowed;
    }
    emit SignalStateChanged(state);
  }
  // Locomotive `number`'s stored status line, then its event.
  void ChangeStatus(int number, const ByteString& line) {
    {
      std::lock_guard lock(mutex_);
      snapshot_.Stored[number] = line;
    }
    emit LocoStatusChanged(number);
  }
  void ShowError(const std::string& message) {
    {
      std::lock_guard lock(mutex_);
      snapshot_.LastError = message;
    }
    emit ErrorShown(QString::fromStdString(message));
  }
  void QueueBytes(const ByteString& bytes) { emit LineBytesQueued(bytes); }

  int Stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  int Resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
  }
  int StopAlls() const {
    std::lock_guard lock(mutex_);
    return stopAlls_;
  }
  int HoldReleases() const {
    std::lock_guard lock(mutex_);
    return holdReleases_;
  }
  // Every thread that has called Snapshot or a request.
  std::set<QThread*> Callers() const {
    std::lock_guard lock(mutex_);
    return callers_;
  }

 private:
  mutable std::mutex mutex_;
  StationSnapshot snapshot_;                 // guarded by mutex_
  int stops_ = 0;                            // guarded by mutex_
  int resets_ = 0;                           // guarded by mutex_
  int stopAlls_ = 0;                         // guarded by mutex_
  int holdReleases_ = 0;                     // guarded by mutex_
  mutable std::set<QThread*> callers_;       // guarded by mutex_
};

}  // namespace dcc::test
