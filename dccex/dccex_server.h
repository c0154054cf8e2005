// SPDX-License-Identifier: GPL-3.0-or-later
// The DCC-EX protocol server inside the station (dccstation --dccex): throttles that
// speak the DCC-EX native text protocol over TCP (JMRI's DCC++ network connection,
// phone throttles in DCC-EX mode) drive the station's locomotives.
//
// Principles of operation
//   Commands. Each client's bytes go through a FrameReader and each frame through
//   HandleFrame (command_handler.h). Its replies go back to that client; a locomotive
//   command goes to the station's command writer (throttle/writer_thread.h, shared with
//   the other front ends; writer_jobs.h), so the files stay the one truth and their
//   work never holds up a server or the line; the emergency stop and "Notaus-Reset" are
//   requests to the station (StationControl); "<!>" stops every train with power kept
//   (stop_all/stop_all_trains.h), unanswered, its failure in the files on the log.
//   Power. A stop asked while the signal runs, and a reset the station allows, are
//   answered by the broadcast of the change once the station has made it. A request
//   that changes nothing is answered to its sender with the power state as it is: at
//   once when the snapshot shows it (a stop while stopped, a reset the station does
//   not allow); otherwise when the station's next event shows that the request went
//   by without a change (a reset that failed: the signal lost, or only its failure
//   shown), and at the latest after DccExSettings::PowerAnswerWait. A reset beyond the
//   pace (net/reset_pace.h: 2 a second for all the servers) is answered at once with a
//   diagnostic "<* Notaus-Reset refused: ... *>" and the power state as it is.
//   Broadcasts to every client: "<l ...>" whenever a locomotive's stored status (what
//   goes on the line) changes, whoever wrote its files; "<p0>" / "<p1>" when the signal
//   has actually stopped or started.
//   With --extended (DccExSettings::Extended) the handler also gives commands to
//   extended locomotives, their reports and one-shot orders (command_handler.h); the
//   writer's thread carries them out and hands back the replies: the report of an
//   extended locomotive after each change of its file, to every client; its report and
//   "<X>" for a refused order, to the sender. Orders wait within the writer's bounds
//   (throttle/writer_thread.h: 16 of one connection, 64 in all); one beyond is "<X>" at
//   once. A mailbox that holds what the station refuses (another program's "Lok7x")
//   makes every command's answer "<X>", with the writer's message (the file, the line,
//   the reason) on the log; those refusals and the orders beyond the bound are logged at
//   most once a second, as the refused connections.
//   The programming-track commands (prog_service.h) are looked at before the others and
//   go to the programming thread; their replies come back to the sender when the
//   operation ends.
//   The roster (roster.txt, for "<JR>") is looked at on the writer's thread once a
//   second (roster::RosterWatch); its messages go to the log.
//   What the server sees of the station is its snapshot (StationControl::Snapshot):
//   the signal and the stored status lines, taken once per piece of a client's bytes.
//   Access. With an allow-list every peer must be in it, loopback included; the caller
//   refuses a non-loopback listener without one. The kMaxClients places are shared
//   between peers by net/connection_share.h: 8 per IPv4 address or IPv6 /64, the last 4
//   kept for peers holding none; a peer that opens a ninth connection loses its own
//   longest-idle one, and one that holds a single connection never loses it to another
//   peer. There is no idle deadline: the protocol has no heartbeat, and a quiet JMRI may
//   say nothing for hours. A connection refused (not allowed, or every place held by a
//   different peer) or closed to make room is reported on the log at most once a second.
//   Bounds, per client: a command longer than 256 characters is answered "<X>" and
//   dropped (frame_reader.h); more than kCommandsPerSecond commands within a second, or
//   more than OutputLimit bytes (64 kB) of replies the client has not taken, close it. A
//   client's bytes are taken kReadChunk at a time, the rest after the events waiting
//   meanwhile, so one client's flood is worked off in small steps between the other
//   clients' events and the station's.
//
// Ownership and threads. The server lives on the thread that makes it (the station's
// server thread, net/server_thread.h), which runs its event loop; every call is made
// there. It receives the station's change events queued, and the writer's answers as
// queued calls (net/queued_calls.h), dropped once the server is gone. The station and
// the writer must outlive it. Owns the listener and the sockets.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include "control/station_control.h"
#include "dccex/allow_list.h"
#include "dccex/command_handler.h"
#include "dccex/command_rate.h"
#include "dccex/frame_reader.h"
#include "dccex/refusal_log.h"
#include "dccex/writer_jobs.h"
#include "net/connection_share.h"
#include "net/listen_address.h"
#include "net/queued_calls.h"
#include "net/reset_pace.h"
#include "programming/programming_thread.h"
#include "roster/roster_watch.h"
#include "throttle/writer_thread.h"

class QTcpSocket;

namespace dcc::dccex {

struct DccExSettings {
  ListenAddress Where;
  std::optional<AllowList> Allow;   // none: any peer (the caller allows that on loopback only)
  std::filesystem::path Directory;  // the station's working directory (which kind a number is)
  std::string Version;              // the station's, in the "<i...>" reply
  std::FILE* Log = stderr;          // refusals and failed file work, "dccstation: ..."; null: nowhere
  qint64 OutputLimit = 64 * 1024;   // a client's replies not yet taken, in bytes
  bool Extended = false;            // the station runs with --extended
  // How long a power request may wait for the station's event that answers it; the
  // reset's synchronous write of a stream of 99 locomotives takes some 2 s. Tests
  // shorten it.
  std::chrono::milliseconds PowerAnswerWait{10000};
  // How often a reset may reopen the signal, shared by the station's servers; none: the
  // server's own.
  std::shared_ptr<ResetPace> Resets{};
  // The programming track's thread (--prog-port), which must outlive the server; null:
  // none, and the programming commands are answered with their failed forms.
  programming::ProgrammingThread* Programming = nullptr;
};

class DccExServer : public QObject {
 public:
  static constexpr int kMaxClients = 16;
  static constexpr qint64 kReadChunk = 4096;

  DccExServer(StationControl& station, throttle::WriterThread& writer, DccExSettings settings);
  ~DccExServer() override;

  // Listens; empty, or the reason it cannot.
  std::string Start();
  // "127.0.0.1:2560", the port the system gave for port 0 included.
  std::string Address() const;
  quint16 Port() const { return server_.serverPort(); }
  int ClientCount() const;

 private:
  struct PowerWait {
    ClientId client = 0;
    PowerRequest request = PowerRequest::None;
    std::chrono::steady_clock::time_point until;
  };
  struct Client {
    ClientId id = 0;
    ConnectionShare::Id place = 0;  // in share_
    QTcpSocket* socket = nullptr;
    FrameReader reader;
    CommandRate rate;
    bool closed = false;
    bool readPosted = false;  // a Read of bytes left in the socket waits in the event loop
  };

  void Accept();
  void Read(Client& client);
  void Serve(Client& client, const Frame& frame, const StationView& view);
  void Power(Client& client, PowerRequest request, bool running);
  void AnswerWaiting(PowerRequest only);
  void PowerWaitExpired();
  void Send(Client& client, const std::string& reply);
  void Broadcast(const std::string& reply);
  void Deliver(const WriterReply& reply);
  void Close(Client& client, const std::string& why);
  void Gone(Client& client);  // leaves the share and the list (at the next sweep)
  void ScheduleSweep();
  void LocoChanged(int number);
  void SignalChanged(SignalState state);
  bool Running() const;
  StationView View(const StationSnapshot& snapshot) const;
  void Note(RefusalLog& log, const std::string& what);
  void Log(const std::string& what) const;
  void LookAtRoster();

  StationControl& station_;
  throttle::WriterThread& writer_;
  const DccExSettings settings_;
  const std::shared_ptr<ResetPace> resets_;
  QTcpServer server_;
  ConnectionShare share_;
  std::list<Client> clients_;  // closed ones until the next sweep
  std::vector<Frame> frames_;  // scratch
  bool sweepPosted_ = false;
  bool lastRunning_ = false;   // as the station's events last said, and as broadcast
  ClientId nextClient_ = 1;
  throttle::CommandWriter kinds_;  // only asked which kind a number is (no file work)
  RefusalLog refusals_;
  RefusalLog closings_;
  RefusalLog writerRefusals_;  // orders over the queue's bound, a blocked mailbox
  std::optional<std::uint64_t> lastWriting_;  // of the last report after a change
  std::vector<PowerWait> powerWaits_;  // senders of requests not yet answered, oldest first
  QTimer powerWaitTimer_;
  std::shared_ptr<const roster::Roster> roster_;
  std::shared_ptr<roster::RosterWatch> rosterWatch_;  // used on the writer's thread only
  bool rosterLookPosted_ = false;
  QTimer rosterTimer_;
  QueuedCalls calls_;  // the writer's answers onto this thread; closed first when destroyed
};

}  // namespace dcc::dccex
