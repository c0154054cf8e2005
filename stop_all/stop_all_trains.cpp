// SPDX-License-Identifier: GPL-3.0-or-later
#include "stop_all/stop_all_trains.h"

#include <utility>

namespace dcc {

void StopAllTrains(StationControl& station, throttle::WriterThread& writer,
                   std::function<void(const std::string& failure)> done) {
  station.RequestStopAll();
  // The line holds every speed at the emergency stop until the files do; whatever becomes
  // of the files, the hold is handed back to them then.
  writer.PostForEveryLoco(
      [&station, done](throttle::CommandWriter& files) {
        files.StopAllLocos();
        station.ReleaseStopAllHold();
        if (done) done("");
      },
      [&station, done](const std::string& failure) {
        station.ReleaseStopAllHold();
        if (done) done(failure);
      });
}

}  // namespace dcc
