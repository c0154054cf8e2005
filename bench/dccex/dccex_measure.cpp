// SPDX-License-Identifier: GPL-3.0-or-later
// dccex_measure: from a "<t CAB SPEED DIR>" sent by a protocol client to the first packet
// on the line with the new speed (bench/protocol_latency/protocol_latency.h says how).
//
// usage: dccex_measure [--runs N] [--quick-cycle]
//        (default 100 runs with one locomotive, a fifth as many with 99)
#include <stdexcept>
#include <string>

#include "bench/protocol_latency/protocol_latency.h"
#include "dccex/dccex_server.h"

int main(int argc, char** argv) {
  using namespace dcc;
  return bench::RunLatency(
      argc, argv,
      bench::LatencyProtocol{
          .Name = "dccex_measure",
          .Command = "<t ...> written by a client",
          .Start = [](ServerThread& servers, StationControl& station, throttle::WriterThread& writer,
                      const std::filesystem::path& directory) {
            dccex::DccExSettings settings;
            settings.Where = ListenAddress{QHostAddress(QHostAddress::LocalHost), 0};
            settings.Directory = directory;
            settings.Version = "measure";
            dccex::DccExServer& server = servers.Make<dccex::DccExServer>(station, writer, settings);
            if (const std::string e = servers.Call([&] { return server.Start(); }); !e.empty())
              throw std::runtime_error(e);
            return servers.Call([&] { return server.Port(); });
          },
          .Greet = {},
          .SpeedCommand = [](int speed) { return "<t 3 " + std::to_string(speed) + " 1>"; },
      });
}
