// SPDX-License-Identifier: GPL-3.0-or-later
// The WiThrottle server inside the station (dccstation --withrottle): phone and
// hand-held throttles (Engine Driver, WiThrottle, ESP32 throttles) drive the station's
// locomotives over the WiThrottle protocol.
//
// Principles of operation
//   Each client's bytes go through a LineFramer and each line into its Session
//   (session.h), which answers with lines for the client and actions for the server;
//   the server carries the actions out:
//     LocoOrder   a change handed to the shared command writer (throttle/writer_thread.h,
//                 merged per locomotive with every other front end's); what the files
//                 hold afterwards goes to every session (Session::LocoChanged)
//     ReadLoco    a read of the locomotive's files on the writer's thread; its state to
//                 every session, or why it cannot be had to the asking one
//     PowerOrder  off: the station's emergency stop; on: its "Notaus-Reset"; every
//                 session hears the signal's change (SignalStateChanged), a reset the
//                 station does not allow is answered with the power as it is
//     TurnoutOrder  the mailbox's "Weiche U 0|1" through the writer, within its bounds
//                 for one-shot orders (16 waiting of one client, 64 in all) and the
//                 network's order pace (throttle/order_pace.h: 10 a second after a
//                 burst of 32, shared with the page and the DCC-EX server); every
//                 session is told the turnout's ordered state once the writer has
//                 written it; one refused or failed is an HM message to its sender.
//                 The greeting's turnout list is every turnout the writer has been
//                 ordered so far (WriterThread::OrderedTurnouts), by any front end
//     DeviceIdentified  an older session with the same id (live or detached) hands its
//                 locomotives to the new one and its connection is closed
//   Changes made elsewhere (another client, the web page, the DCC-EX server,
//   dccthrottle, a program writing the files). A locomotive of the LokN files: the
//   station's LocoStatusChanged, read from its files when a session holds it. An
//   extended locomotive: every second the server stats the DccN.txt of each extended
//   locomotive a session holds (on this thread: a stat, no lock, no read) and has the
//   writer read the file when the stat differs from the last one; the writer's own
//   results after each change come besides. Sessions hear only what differs.
//   The roster (roster.txt) is looked at on the writer's thread once a second
//   (roster::RosterWatch); a new one goes to every session, its messages to the log.
//   Time. A timer every kTick calls every session's TimePasses: the heartbeat's expiry
//   (an emergency stop of that client's locomotives, through the files) and the
//   deadline for the device name; a lost connection leaves its session detached until
//   its heartbeat has run out (or a new connection with its id takes it over).
//   Access and bounds. With an allow-list every peer must be in it (loopback included);
//   the caller refuses a listener beyond loopback without one. Connections are shared
//   per peer group (net/connection_share.h: kMaxClients in all, half of them per peer);
//   a session's own bounds (line length, commands per second, the name deadline,
//   session.h); more than OutputLimit bytes a client has not taken closes it. A client's
//   bytes are taken kReadChunk at a time, the rest after the events waiting meanwhile.
//
// Ownership and threads. The server lives on the thread that makes it (the station's
// server thread, net/server_thread.h); every call is made there. The station's events
// come queued, the writer's answers as queued calls (net/queued_calls.h) dropped once
// the server is gone. The station and the writer must outlive it. Owns the listener,
// the sockets and the sessions.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include "control/station_control.h"
#include "dccex/allow_list.h"
#include "dccex/refusal_log.h"
#include "net/connection_share.h"
#include "net/listen_address.h"
#include "net/reset_pace.h"
#include "net/queued_calls.h"
#include "roster/roster_watch.h"
#include "throttle/writer_thread.h"
#include "withrottle/session.h"

class QTcpSocket;

namespace dcc::withrottle {

struct WiThrottleSettings {
  ListenAddress Where;
  std::optional<dccex::AllowList> Allow;  // none: any peer (the caller allows that on loopback only)
  std::filesystem::path Directory;        // the station's working directory
  std::FILE* Log = stderr;                // refusals, roster messages, failed file work; null: nowhere
  qint64 OutputLimit = 64 * 1024;         // a client's lines not yet taken, in bytes
  bool Extended = false;                  // the station runs with --extended
  std::optional<int> WebPort;             // the web throttle's port, told as PW
  std::chrono::seconds Heartbeat{10};     // told as *10
  std::chrono::seconds NameDeadline{30};
  // The pace of resets, shared with the other servers; none: one of its own.
  std::shared_ptr<ResetPace> Resets;
};

class WiThrottleServer : public QObject {
 public:
  static constexpr int kMaxClients = 16;
  static constexpr qint64 kReadChunk = 4096;
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr std::chrono::milliseconds kLookPeriod{1000};  // roster and extended files
  // Added to a client's number for the writer's order bounds, so that its keys never meet
  // the other front ends' (a DCC-EX connection counts from 1, a page is its socket's
  // address, below 2^47).
  static constexpr std::uint64_t kOrderClients = std::uint64_t{1} << 62;

  WiThrottleServer(StationControl& station, throttle::WriterThread& writer, WiThrottleSettings settings);
  ~WiThrottleServer() override;

  // Listens; empty, or the reason it cannot.
  std::string Start();
  // "127.0.0.1:12090", the port the system gave for port 0 included.
  std::string Address() const;
  QHostAddress ListenedAddress() const { return server_.serverAddress(); }
  quint16 Port() const { return server_.serverPort(); }
  int ClientCount() const;

 private:
  using ClientId = std::uint64_t;
  struct Client {
    ClientId id = 0;
    ConnectionShare::Id share = 0;
    QTcpSocket* socket = nullptr;  // null once the connection is gone (the session may stay)
    LineFramer framer;
    std::unique_ptr<Session> session;
    bool readPosted = false;
  };
  struct FileSeen {
    std::int64_t inode = 0, size = 0, modified = 0, changed = 0;
    bool exists = false;
    friend bool operator==(const FileSeen&, const FileSeen&) = default;
  };

  void Accept();
  void Read(ClientId id);
  void Carry(Client& client, Output out);
  void Order(Client& client, const LocoOrder& order);
  void ReadLocoFor(std::optional<ClientId> asker, int number);
  void Seen(const LocoView& view);
  void Unavailable(std::optional<ClientId> asker, int number, const std::string& why);
  void RosterUpdate(std::optional<roster::RosterRead> read);
  void Power(Client& client, bool on);
  void Turnout(Client& client, const TurnoutOrder& order);
  void Refused(ClientId asker, const TurnoutOrder& order, const std::string& why);
  void Identified(Client& client, const std::string& id);
  void ToEverySession(const std::function<Output(Session&)>& event);
  void Tick();
  void Look();
  void LocoStatusChanged(int number);
  void SignalChanged(SignalState state);
  void Hang(Client& client, const std::string& why);  // the connection goes, the session may stay
  Client* Find(ClientId id);
  bool Holds(int number) const;
  PowerState Power() const;
  void Log(const std::string& what) const;
  void Note(dccex::RefusalLog& log, const std::string& what);

  StationControl& station_;
  throttle::WriterThread& writer_;
  const WiThrottleSettings settings_;
  const std::shared_ptr<ResetPace> resets_;
  QTcpServer server_;
  ConnectionShare share_;
  std::list<Client> clients_;  // with or without a connection, until the session finishes
  ClientId nextClient_ = 1;
  std::shared_ptr<const roster::Roster> roster_;
  std::shared_ptr<roster::RosterWatch> rosterWatch_;  // used on the writer's thread only
  bool rosterLookPosted_ = false;
  std::map<int, throttle::LocoKind> kinds_;  // as the files last showed each locomotive
  std::map<int, FileSeen> extendedSeen_;  // held extended locomotives: their DccN.txt's stat
  std::optional<bool> lastRunning_;
  QTimer tick_;
  QTimer look_;
  dccex::RefusalLog refusals_;
  dccex::RefusalLog closings_;
  QueuedCalls calls_;  // closed first when destroyed
};

}  // namespace dcc::withrottle
