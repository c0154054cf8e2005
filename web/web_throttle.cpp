// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/web_throttle.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include "roster/roster_file.h"
#include "stop_all/stop_all_trains.h"
#include "web/loco_view.h"

namespace dcc::web {
namespace {

using Clock = std::chrono::steady_clock;
using throttle::CommandError;
using throttle::Direction;
using throttle::LocoCommand;
using throttle::LocoState;

// Changes are collected for this long before the pages get them: the first change starts a
// single-shot timer, later ones ride along, so a burst of ten changes within 50 ms leaves as one
// delta.
constexpr std::chrono::milliseconds kStateEvery{50};
constexpr std::chrono::milliseconds kLineEvery{250};
constexpr std::chrono::milliseconds kScanEvery{1000};
// ScanSoon and Scanned compare the scan timer's interval with this value and kScanEvery to tell
// which pace is running, so the two must differ.
constexpr std::chrono::milliseconds kPendingScanEvery{200};
// No timer enforces this limit. An old watch goes when the next packet for its address arrives, or
// when a newer command for that number replaces it.
constexpr std::chrono::seconds kWatchLimit{30};
// SendLine takes the newest packets first. With 45 packets in one batch, the 15 oldest are dropped
// and not sent later.
constexpr int kLinePacketsPerPush = 30;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The switch names its states without a default; the return after it gives the page a text even
// for a value outside them.
const char* SignalText(SignalState state) {
  switch (state) {
    case SignalState::Running: return "running";
    case SignalState::Stopped: return "stopped";
    case SignalState::PortLost: return "port lost";
  }
  return "stopped";
}

// The command of a "loco" message for a locomotive of the speed and function files.
LocoCommand SpecifiedCommand(const PageLoco& loco) {
  LocoCommand command{.number = loco.number, .speed_value = loco.speed, .direction = loco.direction};
  if (loco.function) command.functions.push_back(*loco.function);
  return command;
}

// The change of a "loco" message with --extended: whichever kind the files make it.
throttle::LocoChange ChangeByFiles(const PageLoco& loco) {
  // Only the writer's thread can tell from the files which kind the number is, so ByFiles leaves
  // that open and the steps go along in case it is an extended one.
  throttle::LocoChange change{.number = loco.number,
                              .target = throttle::LocoTarget::ByFiles,
                              .speed = loco.speed,
                              .direction = loco.direction,
                              .steps = loco.steps};
  if (loco.function) change.functions.push_back(*loco.function);
  return change;
}

// Which packets show a command's effect: speed and direction in the speed packet, FL in
// it and in group one, F1 to F4 in group one, F5 to F8 in group two.
unsigned KindsOf(const LocoCommand& command) {
  // A bit mask: 1 the speed packet, 2 function group one, 4 group two. F0 gives 3, F3 gives 2, F6
  // gives 4, and speed together with F6 gives 5. Any one packet of a marked kind that matches is
  // enough to end the watch.
  unsigned kinds = 0;
  if (command.speed_value || command.direction) kinds |= 1;
  for (const throttle::FunctionChange& f : command.functions)
    kinds |= f.index == 0 ? 1 | 2 : f.index <= 4 ? 2 : 4;
  // A command that changes nothing has no packet of its own, so any of the three kinds may show
  // it.
  return kinds == 0 ? 1 | 2 | 4 : kinds;
}

// The same for an extended locomotive: the speed packet for speed, direction and steps,
// the function groups for a function.
unsigned KindsOf(const PageLoco& loco) {
  // Bit 2 stands here for all the functions together, unlike the mask for a LocoCommand. The two
  // masks are not interchangeable: each goes only with the Shows overload for its own kind of
  // locomotive.
  unsigned kinds = 0;
  if (loco.speed || loco.direction || loco.steps) kinds |= 1;
  if (loco.function) kinds |= 2;
  return kinds == 0 ? 1 | 2 : kinds;
}

// Whether what the line carries of an extended locomotive shows what was asked.
bool Shows(const std::optional<extended::LocoFile>& line, const extended::LocoFile& asked, unsigned kinds) {
  // Here the line is a state gathered over several packets, not one packet. So with both bits set,
  // speed code, direction and functions must all agree, where the packet overload is content with
  // a single matching kind.
  if (!line) return false;
  if ((kinds & 1) != 0 && (line->speedCode != asked.speedCode || line->forward != asked.forward)) return false;
  return (kinds & 2) == 0 || line->functions == asked.functions;
}

// The number alone does not identify a decoder: short address 3 and long address 3 are two
// locomotives. Watches are found by number only, so this check has to follow.
bool SameLoco(const PacketMeaning& m, const extended::LocoFile& file) {
  return m.address == file.number && m.longAddress == (file.form == packets::AddressForm::Long);
}

bool Shows(const PacketMeaning& m, const LocoState& s, unsigned kinds) {
  // The station's locomotives have short addresses; long 3 is another decoder than 3.
  if (m.longAddress || m.address != s.number) return false;
  const auto& f = s.functions;
  switch (m.kind) {
    case PacketKind::SpeedDirection:
      // The speed packet carries the headlight too, so a speed command counts as shown only once
      // F0 agrees as well.
      return (kinds & 1) != 0 && m.forward == (s.direction == Direction::Forward) &&
             m.speedBits == s.speed_value && m.headlight == f[0];
    case PacketKind::FunctionGroupOne:
      // F1 is the lowest of the four bits: with F1 and F3 on, the packet must carry 1 + 4 = 5.
      return (kinds & 2) != 0 && m.headlight == f[0] &&
             m.functions == ((f[1] ? 1 : 0) | (f[2] ? 2 : 0) | (f[3] ? 4 : 0) | (f[4] ? 8 : 0));
    case PacketKind::FunctionGroupTwo:
      // A group two packet can start at a function other than F5; its bits then mean other
      // functions and must not be compared with F5 to F8. With F5 and F8 on, the expected value is
      // 1 + 8 = 9.
      return (kinds & 4) != 0 && m.firstFunction == 5 &&
             m.functions == ((f[5] ? 1 : 0) | (f[6] ? 2 : 0) | (f[7] ? 4 : 0) | (f[8] ? 8 : 0));
    default:
      return false;
  }
}

QByteArray Json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Whether the station has ever named locomotive `n`, and the state its stored status
// line sends (nothing before its files were first read).
bool EverNamed(const StationSnapshot& station, int n) { return station.Stored.count(n) > 0; }
// Empty means that no status line is stored for the number, which CurrentState passes on to the
// page as null rather than as a standing locomotive.
std::optional<LocoState> LineState(const StationSnapshot& station, int n) {
  const auto found = station.Stored.find(n);
  return found == station.Stored.end() ? std::nullopt : StateOfStatusLine(n, found->second);
}

}  // namespace

// Nothing listens until Start, so all connections below are in place before the first page can
// arrive. A ResetPace given in the settings is shared with its other holders; without one this
// object makes its own, so resets_ is set in either case.
WebThrottle::WebThrottle(StationControl& station, throttle::WriterThread& writer, WebThrottleSettings settings)
    : station_(station),
      writer_(writer),
      extended_(settings.Extended),
      resets_(settings.Resets ? settings.Resets : std::make_shared<ResetPace>()),
      progPanel_(settings.Programming),
      server_(WebServerSettings{.Where = settings.Where,
                                .Token = std::move(settings.Token),
                                .Tls = std::move(settings.Tls),
                                .MaxConnections = settings.MaxConnections,
                                .HeadTimeout = settings.HeadTimeout,
                                .IdleTimeout = settings.IdleTimeout,
                                .WebSocketSendBuffer = settings.WebSocketSendBuffer}),
      softCap_(settings.PushSoftCap),
      hardCap_(settings.PushHardCap),
      calls_(*this) {
  connect(&server_, &WebServer::WebSocketReady, this, [this](QWebSocket* s) { Adopt(s); });
  // Queued even where the station lives on this thread: a request's own events never
  // run inside the handler that made it.
  connect(&station_, &StationControl::SignalStateChanged, this, [this](SignalState state) {
    // The decoder of the line is told first that the signal ended. A return to Running also counts
    // as recovery and takes down the error shown.
    if (state != SignalState::Running) line_.SignalStopped();
    if (state == SignalState::Running) Recovered();
    ScheduleState();
  }, Qt::QueuedConnection);
  connect(&station_, &StationControl::ErrorShown, this, [this](const QString& message) {
    // A station that repeats the same message causes no new push. Recovered empties lastError_, so
    // the same text is shown again if it comes back after a recovery.
    if (message.toStdString() == lastError_) return;
    lastError_ = message.toStdString();
    // Marks the error to be taken down by the first scan that finds the mailbox taken, even if
    // none of the entries tracked here was in it.
    errorUntilTaken_ = true;
    ScheduleState();
  }, Qt::QueuedConnection);
  connect(&station_, &StationControl::LocoStatusChanged, this, [this](int) { ScheduleState(); }, Qt::QueuedConnection);
  // The time is read when the queued call runs on this thread, so the latency shown to a page
  // includes the wait in the event loop.
  connect(&station_, &StationControl::LineBytesQueued, this,
          [this](const ByteString& bytes) { line_.BytesQueued(bytes, Clock::now()); }, Qt::QueuedConnection);
  line_.SetPacketObserver([this](const LinePacket& p) { Watch(p); });

  // ScheduleState starts the timer only when it is inactive; single shot makes it inactive again
  // after each push.
  stateTimer_.setSingleShot(true);
  connect(&stateTimer_, &QTimer::timeout, this, [this] { SendState(); });
  connect(&lineTimer_, &QTimer::timeout, this, [this] { SendLine(); });
  connect(&scanTimer_, &QTimer::timeout, this, [this] { Scan(); });
  connect(&pingTimer_, &QTimer::timeout, this, [this] { Ping(); });
}

// The sockets are copied out and their signals to this object cut before the abort. Otherwise the
// disconnected handler would run during destruction and erase from clients_ while the sockets are
// being gone through.
WebThrottle::~WebThrottle() {
  calls_.Close();
  std::vector<QPointer<QWebSocket>> sockets;
  for (const Client& c : clients_) sockets.push_back(c.socket);
  for (const QPointer<QWebSocket>& socket : sockets) {
    if (!socket) continue;
    socket->disconnect(this);
    socket->abort();
  }
}

std::string WebThrottle::Start() { return server_.Start(); }

std::string WebThrottle::Url() const {
  return server_.Scheme() + "://" + DescribeAddress(server_.Address(), server_.Port()) + "/";
}

// Takes over a WebSocket from the server: it becomes a child of this object, gets its size limits
// and a Client entry, and is sent the whole state once. Everything after that is a delta against
// Client::sent, which is why the state is stored there and sent from that same copy.
void WebThrottle::Adopt(QWebSocket* socket) {
  socket->setParent(this);
  socket->setMaxAllowedIncomingMessageSize(kMessageBytes);
  socket->setMaxAllowedIncomingFrameSize(kMessageBytes);
  const auto now = Clock::now();
  clients_.push_back(Client{.socket = socket, .lastHeard = now, .windowStart = now});
  connect(socket, &QWebSocket::textMessageReceived, this,
          [this, socket](const QString& m) { Received(socket, m); });
  connect(socket, &QWebSocket::binaryMessageReceived, this,
          [socket] { socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("text only")); });
  // Each time bytes leave the socket there may be room again for a state that was held back.
  connect(socket, &QWebSocket::bytesWritten, this, [this, socket] { Caught(socket); });
  connect(socket, &QWebSocket::pong, this, [this, socket] {
    for (Client& c : clients_)
      if (c.socket == socket) c.lastHeard = Clock::now();
  });
  // The single place where a page leaves clients_. Entries whose socket is already gone are swept
  // out too. The socket is deleted later because this runs inside its own signal. With the last
  // page gone, the three repeating timers rest until the next Adopt.
  connect(socket, &QWebSocket::disconnected, this, [this, socket] {
    std::erase_if(clients_, [socket](const Client& c) { return c.socket == socket || !c.socket; });
    socket->deleteLater();
    if (clients_.empty()) {
      lineTimer_.stop();
      scanTimer_.stop();
      pingTimer_.stop();
    }
  });
  // A timer already running is left alone, so a second page does not put off the first one's line
  // view, scan or ping.
  if (!lineTimer_.isActive()) lineTimer_.start(kLineEvery);
  if (!scanTimer_.isActive()) scanTimer_.start(kScanEvery);
  if (!pingTimer_.isActive()) pingTimer_.start(kPing);
  clients_.back().sent = CurrentState();
  Send(socket, QString::fromUtf8(Json(WholeStateMessage(clients_.back().sent))));
  // Looks at the files at once, so that a page does not wait up to a second for what changed while
  // nobody was connected.
  Scan();
}

// Goes through Send, not Push: a refusal is not held back by the soft cap, since nothing would
// send it again. The socket must not be null, so callers with a QPointer test it first.
void WebThrottle::Refuse(QWebSocket* socket, const std::string& message) {
  Send(socket, QString::fromUtf8(Json(QJsonObject{{QStringLiteral("type"), QStringLiteral("refused")},
                                                  {QStringLiteral("message"), QString::fromStdString(message)}})));
}

// Checks in order of cost: the message rate, then the JSON, then the programming panel, and only
// then the throttle's own messages. Whatever nobody can read closes the connection; a readable
// command that cannot be carried out is answered with a refusal and the page stays.
void WebThrottle::Received(QWebSocket* socket, const QString& text) {
  const auto now = Clock::now();
  for (Client& c : clients_) {
    if (c.socket != socket) continue;
    c.lastHeard = now;
    // The window is fixed, not sliding: it restarts with the first message at least a second after
    // its start. A page can therefore send a full quota at the end of one window and another at
    // the start of the next.
    if (now - c.windowStart >= std::chrono::seconds(1)) {
      c.windowStart = now;
      c.messagesInWindow = 0;
    }
    // Counted before parsing, so malformed and programming messages use up the quota too. The
    // message that reaches the limit is still served; the one after it closes the connection.
    if (++c.messagesInWindow > kMessagesPerSecond) {
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too many messages"));
      return;
    }
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  const auto malformed = [socket] {
    socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("malformed message"));
  };
  if (error.error != QJsonParseError::NoError || !document.isObject()) return malformed();
  // The panel must see the message first: ReadPageMessage does not know what belongs to it and an
  // unread message closes the connection. NotMine lets it pass on.
  if (const auto prog = progPanel_.Take(socket, document.object()); prog != ProgPanel::Taken::NotMine)
    return prog == ProgPanel::Taken::Malformed ? malformed() : void();
  const std::optional<PageMessage> read = ReadPageMessage(document.object(), extended_);
  if (!read) return malformed();
  Carry(socket, *read, now);
}

// Used for a fresh message and again for one that waited behind a blocked mailbox. `since` is
// where the latency measurement starts; a command carried out late gets a new start, so the user's
// time to decide is not counted.
void WebThrottle::Carry(QWebSocket* socket, const PageMessage& message, Clock::time_point since) {
  if (std::holds_alternative<PageStopAll>(message)) {
    StopAll(socket);
  } else if (const auto* name = std::get_if<PageName>(&message)) {
    Name(socket, *name);
  } else if (std::holds_alternative<PageStop>(message)) {
    // Goes straight to the station and not through the writer, so a stop does not queue behind
    // file work.
    station_.RequestEmergencyStop();
    ScheduleState();
  } else if (std::holds_alternative<PageReset>(message)) {
    // The request is handed over as a callable instead of being made first, so that the pace can
    // turn it down without the station hearing of it.
    switch (resets_->Ask(ResetPace::Clock::now(), [this] { return station_.RequestReset(); })) {
      case ResetPace::Answer::Asked:
        break;
      case ResetPace::Answer::NotAllowed:
        Refuse(socket, "Notaus-Reset is not enabled: the signal was not stopped");
        break;
      case ResetPace::Answer::TooSoon:
        Refuse(socket, ResetPace::kRefusal);
        break;
    }
    ScheduleState();
  } else if (std::holds_alternative<PageClearMailbox>(message)) {
    ClearMailbox(socket);
  } else if (const auto* loco = std::get_if<PageLoco>(&message)) {
    // An empty job means the page has already had its refusal, so there is nothing left to answer.
    if (std::optional<LocoJob> job = LocoJobOf(socket, *loco, since))
      writer_.Push(std::move(job->change), std::move(job->done));
  } else if (const auto* turnout = std::get_if<PageTurnout>(&message)) {
    SendOrder(socket, message, extended::TurnoutOrder{turnout->address, turnout->output});
  } else if (const auto* cv = std::get_if<PageCvWrite>(&message)) {
    SendOrder(socket, message, extended::CvOrder{cv->number, cv->cv, cv->value});
  }
}

// With --extended the writer's thread finds out which kind the number is, since that
// depends on the files; without, it is a locomotive of the speed and function files,
// checked here.
std::optional<WebThrottle::LocoJob> WebThrottle::LocoJobOf(QWebSocket* socket, const PageLoco& loco,
                                                           Clock::time_point since) {
  const LocoCommand command = SpecifiedCommand(loco);
  const unsigned specifiedKinds = KindsOf(command);
  const unsigned extendedKinds = extended_ ? KindsOf(loco) : 0;
  throttle::LocoChange change = ChangeByFiles(loco);
  // Bad values are refused here at once without a trip to the writer's thread. The change is then
  // built anew from the checked command, and steps, which this kind does not have, are left out.
  if (!extended_) {
    try {
      throttle::CheckCommand(command);
    } catch (const CommandError& e) {
      Refuse(socket, e.what());
      return std::nullopt;
    }
    change = throttle::LocoChange{.number = command.number,
                                  .target = throttle::LocoTarget::Specified,
                                  .speed = command.speed_value,
                                  .direction = command.direction,
                                  .functions = command.functions};
  }
  // The callback can run on the writer's thread, so it only posts; Applied runs later on this one.
  // The page is held by a QPointer because it may be gone by then, and the message itself goes
  // along so that Failed can keep it for another try.
  return LocoJob{std::move(change),
                 [this, post = calls_.MakePoster(), asker = QPointer<QWebSocket>(socket), asked = PageMessage(loco),
                  specifiedKinds, extendedKinds, since](const throttle::LocoResult& result) {
                   post([this, asker, asked, result, specifiedKinds, extendedKinds, since] {
                     Applied(asker, asked, result, specifiedKinds, extendedKinds, since);
                   });
                 }};
}

// What the writer did with a page's locomotive command: the files' state as asked, the
// mailbox entry pending, the packet to watch for; or the refusal, to the page that sent it.
void WebThrottle::Applied(const QPointer<QWebSocket>& asker, const PageMessage& asked,
                          const throttle::LocoResult& result, unsigned specifiedKinds, unsigned extendedKinds,
                          Clock::time_point since) {
  lastFileWorkMs_ = Ms(result.took);
  // A number is kept in asked_ or askedExtended_, not in both, so storing it in one erases it from
  // the other. CurrentState looks in askedExtended_ first, and a leftover there would hide the new
  // state.
  if (result.specified) {
    const int n = result.specified->state.number;
    asked_[n] = result.specified->state;
    askedExtended_.erase(n);
    // Each command gets a fresh id. If entry 7 for a locomotive is replaced by entry 8 while a
    // scan is looking at 7, the scan's "7 taken" finds nothing and 8 stays pending.
    pending_[n] = Pending{nextPendingId_++, result.specified->entry};
    watches_[n] = LatencyWatch{asker, result.specified->state, specifiedKinds, since};
  } else if (result.extended) {
    const int n = result.extended->state.file.number;
    askedExtended_[n] = result.extended->state.file;
    asked_.erase(n);
    pending_[n] = Pending{nextPendingId_++, result.extended->entry};
    watches_[n] = LatencyWatch{asker, result.extended->state.file, extendedKinds, since};
  } else {
    return Failed(asker, asked, result.failure, result.failureKind);
  }
  ScanSoon();
  ScheduleState();
}

void WebThrottle::Failed(const QPointer<QWebSocket>& asker, const PageMessage& asked, const std::string& failure,
                         std::optional<CommandError::Kind> kind) {
  // The block is shown at once rather than with the next scan. The page keeps one waiting command,
  // the latest refused; ClearMailbox carries it out. The refusal is sent as well.
  if (kind == CommandError::Kind::MailboxBlocked) {
    blocked_ = failure;
    if (Client* client = Find(asker)) client->waiting = asked;
    ScheduleState();
  }
  if (asker) Refuse(asker, failure);
}

// Returns a pointer into clients_, good only until that list changes, so look the client up again
// after anything that may add or remove pages.
WebThrottle::Client* WebThrottle::Find(const QWebSocket* socket) {
  if (socket == nullptr) return nullptr;
  const auto found = std::find_if(clients_.begin(), clients_.end(), [socket](const Client& c) { return c.socket == socket; });
  return found == clients_.end() ? nullptr : &*found;
}

// The user's way out of a blocked mailbox: the refused lines go to the side file, and
// the page's command that waited for it is carried out. A waiting locomotive command
// goes into the very mailbox write that leaves the refused lines out
// (CommandWriter::ClearMailboxWith), so that no other program's mailbox comes between
// the two; anything else that waited follows once the mailbox is clear.
void WebThrottle::ClearMailbox(QWebSocket* socket) {
  const QPointer<QWebSocket> asker(socket);
  const QueuedCalls::Poster post = calls_.MakePoster();
  std::optional<LocoJob> job;
  std::optional<PageMessage> carriedMessage;  // the waiting command the job carries out
  if (const Client* client = Find(socket); client != nullptr && client->waiting)
    if (const auto* loco = std::get_if<PageLoco>(&*client->waiting)) {
      job = LocoJobOf(socket, *loco, Clock::now());
      if (job) carriedMessage = client->waiting;
    }
  writer_.Post(
      [this, post, asker, job, carriedMessage](throttle::CommandWriter& writer) {
        throttle::LocoResult result;
        bool carried = false;  // the command ran, so the mailbox was cleared whatever it did
        throttle::ClearedMailbox cleared;
        const auto started = Clock::now();
        try {
          cleared = job ? writer.ClearMailboxWith([&] {
            carried = true;
            result = throttle::CarryOut(writer, job->change);
          })
                        : writer.ClearMailbox();
        } catch (const CommandError& e) {
          // An exception before the command ran means the clearing itself failed: it is thrown on
          // to the failure callback, which refuses. After it ran, the exception belongs to the
          // command and is reported through the job's result, while the clearing counts as done.
          if (!carried) throw;
          result.failure = e.what();
          result.failureKind = e.kind();
        }
        result.took = Clock::now() - started;
        // An oversized remainder counts as one more line: three lines moved and some oversized
        // bytes are reported as 4.
        const std::size_t moved = cleared.moved.size() + (cleared.oversized_bytes > 0 ? 1 : 0);
        post([this, asker, moved, carriedMessage] {
          // The block belongs to all pages, so it is lifted before looking for the one that asked,
          // which may have left.
          blocked_.clear();
          ScheduleState();
          Client* client = Find(asker);
          if (client == nullptr) return;
          Send(asker, QString::fromUtf8(Json(QJsonObject{
                          {QStringLiteral("type"), QStringLiteral("cleared")},
                          {QStringLiteral("moved"), static_cast<qint64>(moved)},
                          {QStringLiteral("file"), QString::fromUtf8(throttle::kRefusedLinesName.data(),
                                                                     static_cast<qsizetype>(throttle::kRefusedLinesName.size()))}})));
          // A command sent meanwhile, which waits in its place, goes now.
          std::optional<PageMessage> waiting = std::exchange(client->waiting, std::nullopt);
          // The waiting message is skipped when it equals the one the job has just carried out,
          // which would otherwise be sent twice.
          if (waiting && waiting != carriedMessage) Carry(asker, *waiting, Clock::now());
        });
        // Called after the clearing was posted: with posts run in order, a new block reported by
        // this command is set after blocked_ is emptied and is not wiped out by it.
        if (job) job->done(result);
      },
      [this, post, asker](const std::string& failure) {
        post([this, asker, failure] {
          if (asker) Refuse(asker, failure);
        });
      });
}

void WebThrottle::StopAll(QWebSocket* socket) {
  StopAllTrains(station_, writer_,
                [this, post = calls_.MakePoster(), asker = QPointer<QWebSocket>(socket)](const std::string& failure) {
                  post([this, asker, failure] {
                    // An empty text means success. The scan and the new state follow either way.
                    if (!failure.empty() && asker) Refuse(asker, failure);
                    ScanSoon();
                    ScheduleState();
                  });
                });
  ScanSoon();
  ScheduleState();
}

void WebThrottle::Name(QWebSocket* socket, const PageName& name) {
  const QPointer<QWebSocket> asker(socket);
  const QueuedCalls::Poster post = calls_.MakePoster();
  writer_.Post(
      [name](throttle::CommandWriter& writer) { writer.SetRosterEntry(name.number, name.name, name.labels); },
      [this, post, asker](const std::string& failure) {
        post([this, asker, failure] {
          if (asker) Refuse(asker, failure);
        });
      });
  Scan();  // after the write, in the writer's order: the new roster comes with it
}

void WebThrottle::SendOrder(QWebSocket* socket, const PageMessage& asked, const extended::Order& order) {
  // An order with bad values is refused before it takes a place in the writer's queue.
  try {
    throttle::CheckOrder(order);
  } catch (const CommandError& e) {
    return Refuse(socket, e.what());
  }
  const QPointer<QWebSocket> asker(socket);
  // Two ways to be refused: the returned text at once, when the order was not queued, or a result
  // without an entry later. The socket's address serves only as a number that tells senders apart
  // and is not followed.
  const std::string refusal = writer_.PushOrder(
      reinterpret_cast<std::uintptr_t>(socket), order,
      [this, post = calls_.MakePoster(), asker, asked](const throttle::OrderResult& result) {
        post([this, asker, asked, result] {
          if (!result.entry) return Failed(asker, asked, result.failure, result.failureKind);
          // Newest first, so pop_back drops the oldest, taken or not. The ids come from the same
          // counter as those of pending_, so one list of taken ids can serve both.
          orders_.push_front(SentOrder{nextPendingId_++, *result.entry, false});
          if (orders_.size() > kOrdersShown) orders_.pop_back();
          ScanSoon();
          ScheduleState();
        });
      });
  if (!refusal.empty()) Refuse(socket, refusal);
}

// Looks at the mailbox often while something in it is pending.
void WebThrottle::ScanSoon() {
  // Restarted only when the pace changes. Starting it on every call would push the next scan back
  // each time, and commands arriving every 100 ms would keep a 200 ms timer from firing.
  if (!scanTimer_.isActive() || scanTimer_.interval() != kPendingScanEvery.count())
    scanTimer_.start(kPendingScanEvery);
}

void WebThrottle::Scan() {
  // One scan at a time: a slow disk would otherwise pile up scans in the writer's queue. Both
  // callbacks below clear the flag; a path that left it set would end scanning for good.
  if (scanRunning_) return;
  scanRunning_ = true;
  // The job runs on the writer's thread, so it works on copies of what is pending and does not
  // touch this object's members.
  std::map<int, Pending> pending = pending_;
  std::vector<SentOrder> orders;
  for (const SentOrder& o : orders_)
    if (!o.taken) orders.push_back(o);
  const QueuedCalls::Poster post = calls_.MakePoster();
  writer_.Post(
      [this, post, pending, orders, extended = extended_, watch = rosterWatch_](throttle::CommandWriter& writer) {
        std::vector<LocoState> states;
        std::vector<extended::LocoFile> files;
        try {
          for (int n : writer.LocosWithFiles()) {
            try {
              states.push_back(writer.ReadState(n));
            } catch (const CommandError&) {
              // A file another program is writing, or one that makes no sense: left out.
            }
          }
          if (extended) {
            for (int n : writer.ExtendedLocosWithFiles()) {
              // A number with speed or function files is driven by those (the creation rule).
              if (std::any_of(states.begin(), states.end(), [n](const LocoState& s) { return s.number == n; }))
                continue;
              try {
                files.push_back(writer.ReadExtended(n).file);
              } catch (const CommandError&) {
                // As above.
              }
            }
          }
        } catch (const CommandError&) {
          // The directory cannot be listed: the page keeps what it had.
        }
        std::vector<std::uint64_t> taken;
        for (const auto& [number, p] : pending)
          if (writer.IsTaken(p.entry)) taken.push_back(p.id);
        for (const SentOrder& o : orders)
          if (writer.IsTaken(o.entry)) taken.push_back(o.id);
        const std::optional<throttle::MailboxBlock> block = writer.Blocked();
        // Made on first use inside the writer's job, because the directory comes from the writer.
        // It outlives the scan, so that Look can tell what changed since the previous one.
        if (!*watch) *watch = std::make_unique<roster::RosterWatch>(writer.directory());
        std::optional<roster::RosterRead> roster = (*watch)->Look();
        const bool mailboxTaken = writer.MailboxTaken();
        post([this, states = std::move(states), files = std::move(files), taken = std::move(taken),
              blocked = block ? block->Message() : std::string(), roster = std::move(roster), mailboxTaken]() mutable {
          Scanned(states, files, taken, blocked, std::move(roster), mailboxTaken);
        });
      },
      [this, post](const std::string&) {
        post([this] { scanRunning_ = false; });  // what the system threw: the next scan tries again
      });
}

// What a scan found: the files' state of every locomotive, and which of the mailbox
// entries pending the station has taken.
void WebThrottle::Scanned(const std::vector<LocoState>& states, const std::vector<extended::LocoFile>& files,
                          const std::vector<std::uint64_t>& taken, const std::string& blocked,
                          std::optional<roster::RosterRead> roster, bool mailboxTaken) {
  scanRunning_ = false;
  if (errorUntilTaken_ && mailboxTaken) Recovered();
  // Pages are updated only when the text differs. A block that has gone, perhaps cleared by
  // another program, counts as a recovery.
  if (blocked != blocked_) {
    if (blocked.empty()) Recovered();
    blocked_ = blocked;
    ScheduleState();
  }
  if (roster && roster->roster != roster_) {
    roster_ = std::move(roster->roster);
    ScheduleState();
  }
  if (!taken.empty()) Recovered();
  std::map<int, LocoState> asked;
  for (const LocoState& s : states) asked[s.number] = s;
  std::map<int, extended::LocoFile> askedExtended;
  for (const extended::LocoFile& f : files) askedExtended[f.number] = f;
  for (const auto& [number, p] : pending_) {  // a command newer than the scan wins
    if (asked.count(number) || askedExtended.count(number)) continue;
    if (asked_.count(number)) asked[number] = asked_.at(number);
    if (askedExtended_.count(number)) askedExtended[number] = askedExtended_.at(number);
  }
  // Compared before the moves below, which replace the old maps. Without a difference and without
  // anything newly taken, the scan causes no push.
  bool changed = asked != asked_ || askedExtended != askedExtended_;
  asked_ = std::move(asked);
  askedExtended_ = std::move(askedExtended);
  for (std::uint64_t id : taken) {
    changed |= std::erase_if(pending_, [id](const auto& e) { return e.second.id == id; }) > 0;
    for (SentOrder& o : orders_)
      if (o.id == id && !o.taken) changed = o.taken = true;
  }
  const bool ordersPending = std::any_of(orders_.begin(), orders_.end(), [](const SentOrder& o) { return !o.taken; });
  // Back to the slow pace once nothing is pending. The interval is checked first so that an idle
  // scan does not restart its own timer; with no page left the timer stops instead.
  if (pending_.empty() && !ordersPending && scanTimer_.interval() != kScanEvery.count()) {
    if (clients_.empty())
      scanTimer_.stop();
    else
      scanTimer_.start(kScanEvery);
  }
  if (changed) ScheduleState();
}

void WebThrottle::Watch(const LinePacket& packet) {
  // Must come before the watch is tested: for an extended locomotive the comparison below reads
  // lineLocos_, which has to include this packet already.
  if (extended_ && lineLocos_.Take(packet.meaning)) ScheduleState();
  const auto found = watches_.find(packet.meaning.address);
  if (found == watches_.end()) return;
  const LatencyWatch& watch = found->second;
  if (packet.when - watch.since > kWatchLimit) {
    watches_.erase(found);
    return;
  }
  if (const auto* file = std::get_if<extended::LocoFile>(&watch.expected)) {
    if (!SameLoco(packet.meaning, *file) || !Shows(lineLocos_.OnLine(*file), *file, watch.kinds)) return;
  } else if (!Shows(packet.meaning, std::get<LocoState>(watch.expected), watch.kinds)) {
    return;
  }
  // A matching packet may bear a time before the command's, for instance when the line already
  // showed what was asked; the page then gets 0 and not a negative time.
  const double ms = std::max(0.0, Ms(packet.when - watch.since));
  const QPointer<QWebSocket> asker = watch.asker;
  // `watch` refers into the map and is dead after this line, so the time and the asker are taken
  // out first. Erasing also means that one command reports one latency.
  watches_.erase(found);
  if (asker && Find(asker) != nullptr)
    Send(asker, QString::fromUtf8(Json(QJsonObject{{QStringLiteral("type"), QStringLiteral("latency")},
                                                   {QStringLiteral("ms"), ms}})));
}

void WebThrottle::ScheduleState() {
  // Without pages no push is needed: Adopt sends a newcomer the whole state.
  if (!clients_.empty() && !stateTimer_.isActive()) stateTimer_.start(kStateEvery);
}

void WebThrottle::Recovered() {
  errorUntilTaken_ = false;
  if (lastError_.empty()) return;
  lastError_.clear();
  ScheduleState();
}

PageState WebThrottle::CurrentState() const {
  // One snapshot serves the whole message, so the signal and all line states in it belong to the
  // same moment.
  const StationSnapshot station = station_.Snapshot();
  PageState state;
  // The map serves as a sorted set of numbers. Those only in pending_ are included, so a
  // locomotive is listed even before its files have been read.
  std::map<int, bool> numbers;
  for (const auto& [n, s] : asked_) numbers[n] = true;
  for (const auto& [n, f] : askedExtended_) numbers[n] = true;
  for (const auto& [n, p] : pending_) numbers[n] = true;
  for (const auto& [n, unused] : numbers) {
    if (const auto file = askedExtended_.find(n); file != askedExtended_.end()) {
      state.locos[n] = ExtendedLocoJson(n, file->second, station);
      continue;
    }
    QJsonObject loco{{QStringLiteral("n"), n}};
    if (extended_) loco.insert(QStringLiteral("kind"), QStringLiteral("specified"));
    const std::optional<LocoState> line = LineState(station, n);
    loco.insert(QStringLiteral("line"), line ? QJsonValue(StateJson(*line)) : QJsonValue());
    const auto asked = asked_.find(n);
    loco.insert(QStringLiteral("asked"),
                asked != asked_.end() ? QJsonValue(StateJson(asked->second)) : QJsonValue());
    // Pending until the station has taken the mailbox; shown so only while the line does
    // not carry what was asked yet (another program's mailbox may have brought it).
    const bool onLine = line && asked != asked_.end() &&
                        line->speed_value == asked->second.speed_value &&
                        line->direction == asked->second.direction &&
                        line->functions == asked->second.functions;
    // If speed 10 forward was asked and the line already carries exactly that, the locomotive is
    // not shown as pending although its mailbox entry is still there. All functions must agree
    // too.
    loco.insert(QStringLiteral("pending"), pending_.count(n) > 0 && !onLine);
    state.locos[n] = loco;
  }
  for (const roster::Entry& entry : roster_.entries) state.roster[entry.number] = RosterEntryJson(entry);
  state.fields = QJsonObject{
      {QStringLiteral("signal"), QString::fromLatin1(SignalText(station.Signal))},
      {QStringLiteral("reset"), station.ResetAllowed},
      {QStringLiteral("error"), QString::fromStdString(lastError_)},
      {QStringLiteral("blocked"), blocked_.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(blocked_))},
      {QStringLiteral("fileWorkMs"), lastFileWorkMs_ ? QJsonValue(*lastFileWorkMs_) : QJsonValue()}};
  if (extended_) {
    state.fields.insert(QStringLiteral("extended"), true);
    QJsonArray orders;
    for (const SentOrder& o : orders_)
      orders.append(QJsonObject{{QStringLiteral("line"), QString::fromStdString(o.entry.line)},
                                {QStringLiteral("taken"), o.taken}});
    state.fields.insert(QStringLiteral("orders"), orders);
  }
  return state;
}

QJsonObject WebThrottle::ExtendedLocoJson(int n, const extended::LocoFile& asked,
                                          const StationSnapshot& station) const {
  // A short address that an "L" line has named is the other locomotive's on the line.
  const bool shadowed = asked.form == packets::AddressForm::Short && EverNamed(station, n);
  // While shadowed, the line is null and cannot match, so the locomotive shows as pending for as
  // long as its mailbox entry does.
  const std::optional<extended::LocoFile> line = shadowed ? std::nullopt : lineLocos_.OnLine(asked);
  const bool onLine =
      line && line->speedCode == asked.speedCode && line->forward == asked.forward && line->functions == asked.functions;
  return QJsonObject{
      {QStringLiteral("n"), n},
      {QStringLiteral("kind"), QStringLiteral("extended")},
      {QStringLiteral("steps"), static_cast<int>(asked.steps)},
      {QStringLiteral("form"), asked.form == packets::AddressForm::Long ? QStringLiteral("long") : QStringLiteral("short")},
      {QStringLiteral("line"), line ? QJsonValue(FileJson(*line)) : QJsonValue()},
      {QStringLiteral("asked"), FileJson(asked)},
      {QStringLiteral("pending"), pending_.count(n) > 0 && !onLine}};
}

void WebThrottle::SendState() {
  // Computed once for all pages; only the deltas differ, since each page may have been sent a
  // different state last.
  const PageState now = CurrentState();
  for (Client& c : clients_) PushState(c, now);
}

// Client::sent moves on only when the message went out. If a page misses speed 10 and then 20, its
// next delta runs from what it last got straight to 20, with nothing queued in between.
void WebThrottle::PushState(Client& client, const PageState& now) {
  const std::optional<QJsonObject> delta = DeltaMessage(client.sent, now);
  // Cleared before the early return: if the state has come back to what the page already has,
  // nothing is owed.
  client.stateOwed = false;
  if (!delta) return;
  if (Push(client, QString::fromUtf8(Json(*delta))))
    client.sent = now;
  else
    client.stateOwed = true;
}

bool WebThrottle::Push(Client& client, const QString& message) {
  QWebSocket* socket = client.socket.data();
  // A socket that is gone counts as served, so no state is marked as owed to it.
  if (socket == nullptr) return true;
  if (socket->bytesToWrite() > softCap_) {
    ++pushesSkipped_;
    return false;
  }
  Send(socket, message);
  return true;
}

// Sends regardless of the soft cap, and checks the hard cap only afterwards, so the unsent output
// can pass it by one message before the page is cut off.
void WebThrottle::Send(QWebSocket* socket, const QString& message) {
  if (socket->state() != QAbstractSocket::ConnectedState) return;  // cut off already
  socket->sendTextMessage(message);
  const qint64 unsent = socket->bytesToWrite();
  mostUnsent_ = std::max(mostUnsent_, unsent);
  if (unsent <= hardCap_) return;
  ++pagesCutOff_;
  // Aborted, not closed: a close handshake would wait behind the unsent bytes. Later,
  // since its disconnect removes it from clients_, which the caller may be going through.
  QTimer::singleShot(0, socket, [socket] { socket->abort(); });
}

void WebThrottle::Caught(QWebSocket* socket) {
  for (Client& c : clients_) {
    // Runs on every bytesWritten, so it usually does nothing. The state is built only for a page
    // that is owed one and has drained to the soft cap or below.
    if (c.socket != socket || !c.stateOwed || socket->bytesToWrite() > softCap_) continue;
    PushState(c, CurrentState());
  }
}

void WebThrottle::SendLine() {
  // Taken even when no page is there to see them, so that old packets do not wait for the next
  // one.
  std::vector<LinePacket> packets = line_.Take();
  if (packets.empty() || clients_.empty()) return;
  const auto now = Clock::now();
  QJsonArray items;
  int count = 0;
  // The age is sent rather than a time, since the page's clock need not agree with this one: a
  // packet 120.4 ms old goes out as 120.
  for (auto p = packets.rbegin(); p != packets.rend() && count < kLinePacketsPerPush; ++p, ++count)
    items.append(QJsonObject{{QStringLiteral("agoMs"), std::round(Ms(now - p->when))},
                             {QStringLiteral("text"), QString::fromStdString(p->text)}});
  const QString message = QString::fromUtf8(
      Json(QJsonObject{{QStringLiteral("type"), QStringLiteral("line")}, {QStringLiteral("packets"), items}}));
  for (Client& c : clients_) Push(c, message);  // a skipped view is not owed: the next one is newer
}

void WebThrottle::Ping() {
  const auto now = Clock::now();
  // Gathered first and aborted after the loop, because an abort leads to the disconnected handler,
  // which erases from clients_.
  std::vector<QPointer<QWebSocket>> silent;
  for (const Client& c : clients_) {
    if (!c.socket) continue;
    // Both pongs and text messages renew lastHeard, so an idle page stays connected as long as its
    // browser answers pings.
    if (now - c.lastHeard > kSilentLimit)
      silent.push_back(c.socket);
    else
      c.socket->ping();
  }
  for (const QPointer<QWebSocket>& socket : silent)
    if (socket) socket->abort();  // its disconnected signal takes it off the list
}

}  // namespace dcc::web
