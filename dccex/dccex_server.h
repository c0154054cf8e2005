// SPDX-License-Identifier: GPL-3.0-or-later
// The DCC-EX protocol server inside the station (dccstation --dccex): throttles that
// speak the DCC-EX native text protocol over TCP (JMRI's DCC++ network connection,
// phone throttles in DCC-EX mode) drive the station's locomotives.
//
// Principles of operation
//   Commands. Each client's bytes go through a FrameReader and each frame through
//   HandleFrame (command_handler.h). Its replies go back to that client; a locomotive
//   command goes to the command writer on a thread of its own (WriterThread), so the
//   files stay the one truth and their work never holds up the window thread; the
//   emergency stop and "Notaus-Reset" run the window's own handlers, and when that
//   changes nothing the sender is answered the power state as it is.
//   Broadcasts to every client: "<l ...>" whenever a locomotive's stored status (what
//   goes on the line) changes, whoever wrote its files; "<p0>" / "<p1>" when the signal
//   has actually stopped or started.
//   With --extended (DccExSettings::Extended) the handler also gives commands to
//   extended locomotives, their reports and one-shot orders (command_handler.h); the
//   writer's thread carries them out and hands back the replies: the report of an
//   extended locomotive after each change of its file, to every client; its report and
//   "<X>" for a refused order, to the sender.
//   Access. With an allow-list every peer must be in it, loopback included; the caller
//   refuses a non-loopback listener without one. A connection refused (not allowed, or
//   kMaxClients connected already) is closed at once and reported on the log at most
//   once a second.
//   Bounds, per client: a command longer than 256 characters is answered "<X>" and
//   dropped (frame_reader.h); more than kCommandsPerSecond commands within a second, or
//   more than OutputLimit bytes (64 kB) of replies the client has not taken, close it. A
//   client's bytes are taken kReadChunk at a time, the rest after the events waiting
//   meanwhile, so one client's flood is worked off in small steps between the
//   station's own events.
//
// Ownership and threads: window thread; the window must outlive the server. Owns the
// listener, the sockets and the writer's thread (see writer_thread.h for its end).
#pragma once

#include <cstdio>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTcpServer>

#include "dccex/allow_list.h"
#include "dccex/command_handler.h"
#include "dccex/command_rate.h"
#include "dccex/frame_reader.h"
#include "dccex/refusal_log.h"
#include "dccex/writer_thread.h"
#include "net/listen_address.h"
#include "station/main_window.h"

class QTcpSocket;

namespace dcc::dccex {

struct DccExSettings {
  ListenAddress Where;
  std::optional<AllowList> Allow;   // none: any peer (the caller allows that on loopback only)
  std::filesystem::path Directory;  // the station's working directory
  std::string Version;              // the station's, in the "<i...>" reply
  std::FILE* Log = stderr;          // refusals and failed file work, "dccstation: ..."; null: nowhere
  qint64 OutputLimit = 64 * 1024;   // a client's replies not yet taken, in bytes
  bool Extended = false;            // the station runs with --extended
};

class DccExServer : public QObject {
 public:
  static constexpr int kMaxClients = 16;
  static constexpr qint64 kReadChunk = 4096;

  DccExServer(TForm1& window, DccExSettings settings);
  ~DccExServer() override;

  // Listens; empty, or the reason it cannot.
  std::string Start();
  // "127.0.0.1:2560", the port the system gave for port 0 included.
  std::string Address() const;
  quint16 Port() const { return server_.serverPort(); }
  int ClientCount() const;
  // Locomotive commands not yet written (for tests).
  std::size_t CommandsInHand() const { return writer_.Busy(); }

 private:
  struct Client {
    ClientId id = 0;
    QTcpSocket* socket = nullptr;
    FrameReader reader;
    CommandRate rate;
    bool closed = false;
    bool readPosted = false;  // a Read of bytes left in the socket waits in the event loop
  };

  void Accept();
  void Read(Client& client);
  void Serve(Client& client, const Frame& frame);
  void Power(Client& client, PowerRequest request);
  void Send(Client& client, const std::string& reply);
  void Broadcast(const std::string& reply);
  void Deliver(const WriterReply& reply);
  void Close(Client& client, const std::string& why);
  void ScheduleSweep();
  void LocoChanged(int number);
  void SignalChanged();
  bool Running() const;
  StationView View() const;
  void Note(RefusalLog& log, const std::string& what);

  TForm1& window_;
  const DccExSettings settings_;
  QTcpServer server_;
  std::list<Client> clients_;  // closed ones until the next sweep
  std::vector<Frame> frames_;  // scratch
  bool sweepPosted_ = false;
  bool lastRunning_ = false;   // as last broadcast
  ClientId nextClient_ = 1;
  throttle::CommandWriter kinds_;  // only asked which kind a number is (no file work)
  RefusalLog refusals_;
  RefusalLog closings_;
  WriterThread writer_;
};

}  // namespace dcc::dccex
