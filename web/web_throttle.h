// SPDX-License-Identifier: GPL-3.0-or-later
// The web throttle inside the station (dccstation --http): the page's WebSocket clients,
// the locomotive commands they send, and what is pushed to them.
//
// Principles of operation
//   Commands. A locomotive command from the page is checked (throttle::CheckCommand:
//   a refusal is answered to that page and touches nothing), then carried out by the
//   station's command writer (throttle/writer_thread.h, shared with the other front
//   ends, which merges the commands for one locomotive), so that its file work never
//   holds up this server or the line. The writer names the locomotive in the mailbox;
//   the command is pending until the station has taken it (shown while the line does
//   not yet carry what was asked). "Stop all" is StopAllTrains (stop_all/
//   stop_all_trains.h: every train stopped on the line and in its files, track power
//   kept); a failure to write the files is answered to the page that asked. Track power
//   is apart: off is the emergency stop ("Notaus"), on is "Notaus-Reset", both requests
//   to the station (StationControl, no mailbox); the reset only while the station
//   allows it, and at most 2 a second for all the servers (net/reset_pace.h; beyond,
//   refused with a message, nothing queued). Naming a locomotive goes through the
//   writer's one roster write (CommandWriter::SetRosterEntry); its refusal is answered.
//   State. Pushed to every page on every change (at most every 50 ms): the signal
//   (running / stopped / port lost: the track power), whether the reset is allowed, the
//   last error the station reported (cleared once it has recovered: the signal runs
//   again, a blocked mailbox is gone, or a scan after the error finds the mailbox
//   taken; a poll that fails leaves the mailbox, and the station reports its failure
//   again at every poll), the file work of the last command, every locomotive
//   that has files (scanned once a second while a page is connected, and after each
//   command) with what goes on the line (the station's stored status) and what its
//   files ask for, pending or not, and the roster (roster.txt, looked at with each scan
//   through roster::RosterWatch: names, function labels, momentary functions). The
//   signal, the reset and the stored status come from the station's snapshot
//   (StationControl::Snapshot), taken once per push. A page gets the whole state when
//   it connects and then only what changed for it (page_state.h: per locomotive, per
//   roster entry, per field), so that a push with 99 extended locomotives stays the
//   size of what changed. The time from a page's command to its first matching packet
//   on the line goes to that page only: {"type":"latency","ms":N}.
//   Line view. The bytes the station hands to the port, decoded (LineView); the new
//   packets are pushed four times a second, newest first.
//   Messages from the page (JSON, at most 1 kB, at most 40 a second; page_message.h):
//     {"op":"loco","number":N[,"speed":0..15][,"direction":"forward"|"reverse"]
//      [,"function":0..8,"on":true|false]}    0 is FL; nothing but the number names
//                                              the locomotive again (adds it)
//     {"op":"stop-all"}   {"op":"stop"}   {"op":"reset"}   {"op":"clear-mailbox"}
//     {"op":"name","number":N,"name":S[,"labels":S]}
//   A message that is not such JSON closes that page's socket (1003); a refused
//   command is answered {"type":"refused","message":...}.
//   A blocked mailbox (one holding what the station refuses, such as another program's
//   line "Lok7x": throttle/mailbox_check.h) is said at once to every page: the state's
//   "blocked" holds the writer's message (the file, the lines, the reasons) from the
//   first command it refuses or the next scan, until the mailbox is taken again. The
//   command it refused waits with the page that sent it (its latest one). The page's
//   "clear" action sends {"op":"clear-mailbox"}: the writer's ClearMailbox moves the
//   refused lines into aktuell-refused.txt, the page is answered {"type":"cleared",
//   "moved":N,"file":"aktuell-refused.txt"}, and its waiting command is carried out (a
//   locomotive command in the same mailbox write as the clear: ClearMailboxWith).
//   Orders wait within the writer's bounds (writer_thread.h: 16 of one page, 64 in
//   all); one beyond is refused with a message.
//   Pages that answer no ping for kSilentLimit are closed.
//   A page that falls behind gets the latest state, not a queue of them: a push (state
//   or line view) is skipped while more than 64 kB (settings.PushSoftCap) of earlier
//   ones are still unsent to that page; a skipped push is owed, and sent fresh (what
//   changed since the page's last state, as it is then) once the page has taken
//   enough. Its first state and the answers to what it sends are never skipped, but a
//   page whose unsent bytes pass 4 MB (settings.PushHardCap: a soft cap's worth plus
//   the largest whole state, with the roster at its 16 kB and 99 extended locomotives
//   far below 1 MB) is closed; the page reconnects and gets the whole state.
//   With --extended (settings.Extended) the command writer decides which kind a number
//   is (CommandWriter::KindOf): one with speed or function files is driven as before;
//   any other, 1..10239, is an extended locomotive (DccN.txt, "Dcc N"), with its speed
//   code in its steps, "steps" 14|28|128 and the functions F0..F28 (checked on the
//   writer's thread, since the kind depends on the files: throttle::LocoTarget::ByFiles;
//   a refusal still touches nothing). A turnout order and
//   a configuration write go into the mailbox as one-shot lines (CommandWriter::
//   WriteOrder); the state then says "extended":true, gives each locomotive its "kind"
//   (and an extended one its "steps" and address "form"), and lists the last one-shot
//   lines sent from the pages ("orders", newest first) with whether the station has
//   taken them. What the line carries for an extended locomotive is read from the
//   decoded line (LineLocos). Without --extended nothing of this is accepted or sent.
//
// Ownership and threads. The throttle lives on the thread that makes it (the station's
// server thread, net/server_thread.h), which runs its event loop; every call is made
// there, and its HTTP server and WebSocket server live there too. It receives the
// station's change events queued, and the writer's answers as queued calls
// (net/queued_calls.h), dropped once the throttle is gone. The station and the writer
// must outlive it. Owns the server and the sockets.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "control/station_control.h"
#include "extended/loco_file.h"
#include "extended/order_line.h"
#include "net/listen_address.h"
#include "net/queued_calls.h"
#include "net/reset_pace.h"
#include "roster/roster_watch.h"
#include "throttle/command_writer.h"
#include "throttle/writer_thread.h"
#include "web/line_locos.h"
#include "web/line_view.h"
#include "web/page_message.h"
#include "web/page_state.h"
#include "web/prog_panel.h"
#include "web/web_server.h"

class QWebSocket;

namespace dcc::web {

struct WebThrottleSettings {
  ListenAddress Where;
  std::string Token;
  std::optional<QSslConfiguration> Tls{};  // HTTPS and WSS (web_server.h); none: plain HTTP
  // Bounds of the server (web_server.h); tests shorten them.
  std::size_t MaxConnections = 16;
  std::chrono::milliseconds HeadTimeout{5000};
  std::chrono::milliseconds IdleTimeout{30000};
  bool Extended = false;  // the station runs with --extended
  // How often a reset may reopen the signal, shared by the station's servers; none: the
  // throttle's own.
  std::shared_ptr<ResetPace> Resets{};
  // A page's unsent bytes above which pushes are skipped, and past which it is closed
  // (kPushSoftCap, kPushHardCap); and its socket's kernel send buffer (0: the system's).
  // Tests make them small.
  qint64 PushSoftCap = 64 * 1024;
  qint64 PushHardCap = 4 * 1024 * 1024;
  int WebSocketSendBuffer = 0;
  // The programming track's thread for the programming panel (prog_panel.h); null: none.
  programming::ProgrammingThread* Programming = nullptr;
};

class WebThrottle : public QObject {
 public:
  static constexpr std::chrono::seconds kPing{15};
  static constexpr std::chrono::seconds kSilentLimit{45};
  static constexpr int kMessagesPerSecond = 40;
  static constexpr qint64 kMessageBytes = 1024;
  static constexpr std::size_t kOrdersShown = 8;

  WebThrottle(StationControl& station, throttle::WriterThread& writer, WebThrottleSettings settings);
  ~WebThrottle() override;

  // Listens; empty, or the reason it cannot.
  std::string Start();
  // "http://127.0.0.1:8080/" ("https://" over TLS)
  std::string Url() const;
  const WebServer& Server() const { return server_; }
  // For the tests: the most bytes ever left unsent to one page right after a push, the
  // pushes skipped for a page behind, and the pages closed past the hard cap.
  qint64 MostUnsentPushed() const { return mostUnsent_; }
  std::uint64_t PushesSkipped() const { return pushesSkipped_; }
  std::uint64_t PagesCutOff() const { return pagesCutOff_; }

 private:
  struct Client {
    QPointer<QWebSocket> socket;
    std::chrono::steady_clock::time_point lastHeard;
    std::chrono::steady_clock::time_point windowStart;
    int messagesInWindow = 0;
    bool stateOwed = false;  // a state push was skipped while the page was behind
    PageState sent{};        // the state the page holds
    std::optional<PageMessage> waiting{};  // its latest command a blocked mailbox refused
  };
  struct Pending {
    std::uint64_t id;
    throttle::MailboxEntry entry;
  };
  struct LatencyWatch {
    QPointer<QWebSocket> asker;
    std::variant<throttle::LocoState, extended::LocoFile> expected;
    unsigned kinds;
    std::chrono::steady_clock::time_point since;
  };
  struct SentOrder {
    std::uint64_t id;
    throttle::MailboxEntry entry;
    bool taken = false;
  };

  void Adopt(QWebSocket* socket);
  void Received(QWebSocket* socket, const QString& message);
  void Carry(QWebSocket* socket, const PageMessage& message, std::chrono::steady_clock::time_point since);
  // A page's locomotive command as the writer carries it out, with its answer.
  struct LocoJob {
    throttle::LocoChange change;
    throttle::WriterThread::Done done;
  };
  // None when the command is refused before the writer (answered to the page).
  std::optional<LocoJob> LocoJobOf(QWebSocket* socket, const PageLoco& loco,
                                   std::chrono::steady_clock::time_point since);
  void Applied(const QPointer<QWebSocket>& asker, const PageMessage& asked, const throttle::LocoResult& result,
               unsigned specifiedKinds, unsigned extendedKinds, std::chrono::steady_clock::time_point since);
  void SendOrder(QWebSocket* socket, const PageMessage& asked, const extended::Order& order);
  // A command of `asker` refused: a blocked mailbox is said to every page, and the
  // command waits for the page's clear action.
  void Failed(const QPointer<QWebSocket>& asker, const PageMessage& asked, const std::string& failure,
              std::optional<throttle::CommandError::Kind> kind);
  void ClearMailbox(QWebSocket* socket);
  void StopAll(QWebSocket* socket);
  void Name(QWebSocket* socket, const PageName& name);
  Client* Find(const QWebSocket* socket);
  void ScanSoon();
  void Refuse(QWebSocket* socket, const std::string& message);
  void Scan();
  void Scanned(const std::vector<throttle::LocoState>& states, const std::vector<extended::LocoFile>& files,
               const std::vector<std::uint64_t>& taken, const std::string& blocked,
               std::optional<roster::RosterRead> roster, bool mailboxTaken);
  void ScheduleState();
  void SendState();
  void SendLine();
  // Hands `message` to the page unless it is behind (above); whether it was sent.
  bool Push(Client& client, const QString& message);
  // Hands `message` to the page even when it is behind (its first state, an answer to
  // it); either way a page past the hard cap is closed.
  void Send(QWebSocket* socket, const QString& message);
  void Caught(QWebSocket* socket);  // the page took some bytes: an owed state goes now
  void Ping();
  void Watch(const LinePacket& packet);
  PageState CurrentState() const;
  // What `client` has not been sent of `now` pushed to it, unless it is behind.
  void PushState(Client& client, const PageState& now);
  void Recovered();  // the station runs or took a mailbox: its last error is past
  QJsonObject ExtendedLocoJson(int number, const extended::LocoFile& asked, const StationSnapshot& station) const;

  StationControl& station_;
  throttle::WriterThread& writer_;
  const bool extended_;
  const std::shared_ptr<ResetPace> resets_;
  ProgPanel progPanel_;  // the "prog-..." messages of the programming page
  WebServer server_;
  LineView line_;
  std::vector<Client> clients_;

  std::map<int, throttle::LocoState> asked_;  // from the files, by number
  std::map<int, extended::LocoFile> askedExtended_;  // from DccN.txt (--extended)
  LineLocos lineLocos_;                              // what the line carries of them
  std::deque<SentOrder> orders_;                     // newest first, at most kOrdersShown
  std::map<int, Pending> pending_;            // mailbox entries not yet taken
  std::uint64_t nextPendingId_ = 1;
  std::map<int, LatencyWatch> watches_;
  std::optional<double> lastFileWorkMs_;
  std::string lastError_;
  bool errorUntilTaken_ = false;  // lastError_ stands until a scan finds the mailbox taken
  std::string blocked_;  // the writer's message for a blocked mailbox; empty: none
  bool scanRunning_ = false;
  roster::Roster roster_;  // as last read
  // Used on the writer's thread only; made there, where the directory is known.
  std::shared_ptr<std::unique_ptr<roster::RosterWatch>> rosterWatch_ =
      std::make_shared<std::unique_ptr<roster::RosterWatch>>();
  const qint64 softCap_;
  const qint64 hardCap_;
  qint64 mostUnsent_ = 0;
  std::uint64_t pushesSkipped_ = 0;
  std::uint64_t pagesCutOff_ = 0;

  QTimer stateTimer_;
  QTimer lineTimer_;
  QTimer scanTimer_;
  QTimer pingTimer_;

  QueuedCalls calls_;  // the writer's answers onto this thread; closed first when destroyed
};

}  // namespace dcc::web
