// SPDX-License-Identifier: GPL-3.0-or-later
// StopAllTrains: "stop all", the stop every front end offers beside track power (the
// page's STOP, DCC-EX <!>, dccthrottle --stop-all through the control socket).
//
// Interface
//   StopAllTrains(station, writer, done)
//     asks the line at once (StationControl::RequestStopAll: the broadcast emergency
//     stop, every speed held at it), then has the command writer set every
//     locomotive's stored speed to an emergency stop in its files
//     (CommandWriter::StopAllLocos, posted with PostForEveryLoco, so that no change asked
//     later is folded before it), so that no later poll or reset brings an old speed
//     back. Once the writer is done, successfully or not, the station's hold ends
//     (StationControl::ReleaseStopAllHold): each locomotive then goes out as its files
//     say from the poll that reads them. `done` gets "" once the files hold the stop,
//     else the writer's failure in its words (the files it could write hold the stop
//     even then; a locomotive not read again stays held on the line).
//
// Threads. Any thread; returns at once. `done` runs on the writer's thread (turn it into
// a queued call, net/queued_calls.h) and must not throw; it may be empty. `station` must
// outlive the writer's work (a job the writer drops at its end is never run: the hold
// then stays until the station ends).
//
// Failures. Only through `done`; the line's part never waits for the files.
#pragma once

#include <functional>
#include <string>

#include "control/station_control.h"
#include "throttle/writer_thread.h"

namespace dcc {

void StopAllTrains(StationControl& station, throttle::WriterThread& writer,
                   std::function<void(const std::string& failure)> done);

}  // namespace dcc
