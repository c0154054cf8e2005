// WindowStationControl: the station's interface for its servers (StationControl,
// control/station_control.h) over the window that still runs the station itself
// (TForm1: its core, its port and its cycle on the window thread). It stands in until
// the station's controller runs the line on a thread of its own and implements
// StationControl there; then it goes, and nothing that uses StationControl changes.
//
// Principles of operation
//   The snapshot is a copy kept under a mutex, so that a server thread reads it without
//   touching the window: it is brought up to date on the window thread from the
//   window's hooks (the signal state, each failure shown, a locomotive's stored status
//   changed) and after each request it carries out. "Notaus-Reset" is allowed while the
//   window's button is enabled; the stored status lines are those of every locomotive
//   the window's core has ever named.
//   Requests from any thread are posted to the window thread and run there with the
//   window's own handlers (TForm1::RequestEmergencyStop, RequestReset, which checks
//   the button again); they never wait for the window.
//   The window's hooks are passed on as this object's signals, emitted on the window
//   thread once the snapshot shows them: a server on another thread gets them queued.
//
// Ownership and threads. Made and destroyed on the window thread, which runs its event
// loop; the window must outlive it. Snapshot, RequestEmergencyStop and RequestReset from
// any thread. Failures: none of its own; the window shows and reports its failures.
#pragma once

#include <mutex>

#include "control/station_control.h"

namespace dcc {

class TForm1;

class WindowStationControl final : public StationControl {
 public:
  explicit WindowStationControl(TForm1& window);

  StationSnapshot Snapshot() const override;
  void RequestEmergencyStop() override;
  bool RequestReset() override;

 private:
  // On the window thread: the window's state into the snapshot.
  void Refresh();
  void StatusChanged(int number);

  TForm1& window_;
  mutable std::mutex mutex_;
  StationSnapshot snapshot_;  // guarded by mutex_
};

}  // namespace dcc
