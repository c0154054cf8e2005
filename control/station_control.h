// SPDX-License-Identifier: GPL-3.0-or-later
// StationControl: what the station's servers (the web throttle, the DCC-EX server, and
// any later one) see of the running station, and the only way they act on it besides
// the command files. It is implemented by the station's controller (controller/); a
// server holds a StationControl& and never the controller, the window or a widget.
//
// Interface
//   Snapshot()             a copy of the station's state as the line thread last
//                          published it: the signal, whether "Notaus-Reset" is allowed,
//                          the last failure, and every locomotive ever named with the
//                          status line that goes on the line for it
//   RequestEmergencyStop   the emergency stop, as a mailbox "Notaus" runs it: DTR low,
//                          port closed, "Notaus-Reset" allowed. Takes effect on the line
//                          thread at its next step, also while the line thread is inside
//                          the synchronous write of the start or of a reset
//   RequestReset           "Notaus-Reset", as a click on the window's button; only while
//                          the reset is allowed. Returns whether it was allowed when
//                          asked (the line thread checks again before it acts)
//   RequestStopAll         every train stopped on the line, track power kept where the
//                          cycle allows it: the line part of "stop all"
//                          (stop_all/stop_all_trains.h adds the files' part, so that
//                          nothing restarts). Takes effect on the line thread at its
//                          next step: the broadcast emergency stop next on the line, and
//                          every locomotive's speed held at the emergency stop from then
//                          until ReleaseStopAllHold
//   ReleaseStopAllHold     the files' part of one RequestStopAll has ended (the files hold
//                          the stop, or writing them failed): from the next poll on, each
//                          locomotive whose files a poll reads goes out as they say.
//                          StopAllTrains calls it; a RequestStopAll without it keeps the
//                          speeds held for good
// "Power off" and "power on" of the protocols are the emergency stop and the reset.
//
// Change events (Qt signals, emitted on the line thread; a receiver on another thread
// gets them queued, as copies):
//   SignalStateChanged  the signal now runs, has stopped (emergency stop, "Ende") or was
//                       lost through a failure; only on a change
//   ErrorShown          each failure reported, repeats included
//   LocoStatusChanged   a locomotive's stored status (what goes on the line) changed; the
//                       next Snapshot() has it
//   LineBytesQueued     bytes handed to the port, in line order
//
// Threads. Snapshot and every request may be called from any thread and never wait for
// the line thread: they copy, set a flag or post. Connect to
// the signals with a receiver that lives on the listening thread (queued), never
// Qt::DirectConnection: a direct receiver would run on the line thread and hold it up.
//
// Failures. None of them throws; a stop or reset that fails on the line thread is
// reported through ErrorShown and SignalStateChanged.
#pragma once

#include <map>
#include <string>

#include <QObject>
#include <QString>

#include "common/byte_string.h"

namespace dcc {

enum class SignalState { Running, Stopped, PortLost };

struct StationSnapshot {
  SignalState Signal = SignalState::Stopped;
  bool ResetAllowed = false;
  bool Started = false;    // the start sequence has run (successfully or not)
  std::string LastError;   // the last failure reported; empty before the first
  // Every locomotive 0 to 100 ever named by a mailbox, with its stored status line (the
  // station's own format, loco_status.h; empty until its files were first read).
  std::map<int, ByteString> Stored;
};

class StationControl : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~StationControl() override = default;

  virtual StationSnapshot Snapshot() const = 0;
  virtual void RequestEmergencyStop() = 0;
  virtual bool RequestReset() = 0;
  virtual void RequestStopAll() = 0;
  virtual void ReleaseStopAllHold() = 0;

 signals:
  void SignalStateChanged(dcc::SignalState state);
  void ErrorShown(const QString& message);
  void LocoStatusChanged(int number);
  void LineBytesQueued(const dcc::ByteString& bytes);
};

}  // namespace dcc

Q_DECLARE_METATYPE(dcc::SignalState)
