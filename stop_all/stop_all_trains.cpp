// SPDX-License-Identifier: GPL-3.0-or-later
#include "stop_all/stop_all_trains.h"

#include <utility>

namespace dcc {

void StopAllTrains(StationControl& station, throttle::WriterThread& writer,
                   std::function<void(const std::string& failure)> done) {
  station.RequestStopAll();
  // The files' part comes with the writer's stop of every locomotive.
  writer.Post([done](throttle::CommandWriter&) { done(""); }, [done](const std::string& failure) { done(failure); });
}

}  // namespace dcc
