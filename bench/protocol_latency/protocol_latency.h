// SPDX-License-Identifier: GPL-3.0-or-later
// The command latency of a protocol server on the running station, shared by the
// protocols' measuring programs (bench/dccex, bench/withrottle): from a speed command a
// client sends to the first packet on the line with the new speed, on the real window
// (offscreen) and the simulated line, the server on its own thread with the command
// writer's, as dccstation runs it. Not a test: it prints figures.
//
// The command is sent at a random moment of the stream; the time runs from the client's
// write (on loopback, a few microseconds before the server reads it) to the start of
// the first matching speed packet, in the line's own time. Measured with locomotive 3
// alone and with locomotives 1 to 99 named (a long stream). Protocol speeds 10 to 118
// (the DCC-EX and WiThrottle scale, 0 to 126) are sent, their values 3 to 15 in 14 steps.
//
// Interface
//   LatencyProtocol   what differs between protocols: how its server is made and
//                     started on the server thread, what a client says first, and the
//                     speed command
//   RunLatency        the program's main: --runs N (default 100 with one locomotive, a
//                     fifth as many with 99) and --quick-cycle; prints the table, returns
//                     the exit status (1 with the failure on standard error)
//   PumpUntil         the window thread's events until `done`, at most `patience`
// Threads: the caller's, which owns the QApplication RunLatency makes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <QTcpSocket>

#include "control/station_control.h"
#include "net/server_thread.h"
#include "throttle/writer_thread.h"

namespace dcc::bench {

struct LatencyProtocol {
  std::string Name;     // the program's name, for its messages and scratch directory
  std::string Command;  // the heading: what the client writes, e.g. "<t ...> written by a client"
  // Makes the server on `servers` and starts it on loopback, any port; returns the port.
  // Throws std::runtime_error when it cannot start.
  std::function<quint16(ServerThread& servers, StationControl& station, throttle::WriterThread& writer,
                        const std::filesystem::path& directory)>
      Start;
  // What the client does once connected, before the runs (none: nothing). Throws when the
  // server does not answer as it should.
  std::function<void(QTcpSocket& client)> Greet;
  // The bytes that set locomotive 3 to protocol speed `speed`, forward.
  std::function<std::string(int speed)> SpeedCommand;
};

int RunLatency(int argc, char** argv, const LatencyProtocol& protocol);

bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds patience = std::chrono::seconds(60));

}  // namespace dcc::bench
