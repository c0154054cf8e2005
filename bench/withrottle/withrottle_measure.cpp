// SPDX-License-Identifier: GPL-3.0-or-later
// withrottle_measure: from a WiThrottle speed command "MTAS3<;>V<speed>" sent by a phone
// that holds locomotive 3 to the first packet on the line with the new speed
// (bench/protocol_latency/protocol_latency.h says how). The same speeds and setup as
// dccex_measure, so that the two protocols compare.
//
// usage: withrottle_measure [--runs N] [--quick-cycle]
//        (default 100 runs with one locomotive, a fifth as many with 99)
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/protocol_latency/protocol_latency.h"
#include "withrottle/withrottle_server.h"

int main(int argc, char** argv) {
  using namespace dcc;
  return bench::RunLatency(
      argc, argv,
      bench::LatencyProtocol{
          .Name = "withrottle_measure",
          .Command = "MTAS3<;>V... written by a phone",
          .Start = [](ServerThread& servers, StationControl& station, throttle::WriterThread& writer,
                      const std::filesystem::path& directory) {
            withrottle::WiThrottleSettings settings;
            settings.Where = ListenAddress{QHostAddress(QHostAddress::LocalHost), 0};
            settings.Directory = directory;
            settings.Log = nullptr;
            withrottle::WiThrottleServer& server =
                servers.Make<withrottle::WiThrottleServer>(station, writer, settings);
            if (const std::string e = servers.Call([&] { return server.Start(); }); !e.empty())
              throw std::runtime_error(e);
            return servers.Call([&] { return server.Port(); });
          },
          // The phone names itself and acquires locomotive 3 (14 steps: "s8" ends the reply).
          .Greet = [](QTcpSocket& client) {
            auto received = std::make_shared<std::string>();
            QObject::connect(&client, &QTcpSocket::readyRead,
                             [&client, received] { *received += client.readAll().toStdString(); });
            const std::string hello = "Nmeasure\r\nMT+S3<;>S3\r\n";
            client.write(hello.data(), static_cast<qint64>(hello.size()));
            if (!bench::PumpUntil([&] { return received->find("MTAS3<;>s8") != std::string::npos; }))
              throw std::runtime_error("locomotive 3 not acquired");
          },
          .SpeedCommand = [](int speed) { return "MTAS3<;>V" + std::to_string(speed) + "\r\n"; },
      });
}
