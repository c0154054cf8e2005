// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/dccex_server.h"

#include <algorithm>
#include <string_view>

#include <QPointer>
#include <QTcpSocket>

#include "dccex/loco_report.h"
#include "dccex/prog_service.h"
#include "stop_all/stop_all_trains.h"

namespace dcc::dccex {
namespace {

// What goes on the line for locomotive `number`: its stored status, empty when the
// station never read it.
ByteString StoredStatus(const StationSnapshot& snapshot, int number) {
  const auto found = snapshot.Stored.find(number);
  return found == snapshot.Stored.end() ? ByteString() : found->second;
}

}  // namespace

// Members are initialised in the order the header declares them, so settings_ already holds the
// moved argument when resets_ and kinds_ read it.
DccExServer::DccExServer(StationControl& station, throttle::WriterThread& writer, DccExSettings settings)
    : station_(station),
      writer_(writer),
      settings_(std::move(settings)),
      resets_(settings_.Resets ? settings_.Resets : std::make_shared<ResetPace>()),
      share_(ConnectionShare::ForCapacity(kMaxClients)),
      kinds_(settings_.Directory, throttle::WriterOptions{.extended = settings_.Extended}),
      calls_(*this) {
  connect(&server_, &QTcpServer::newConnection, this, &DccExServer::Accept);
  connect(&server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
    Note(refusals_, "cannot accept a connection: " + server_.errorString().toStdString());
  });
  // Queued even where the station lives on this thread: a request's own events never
  // run inside the handler that made it.
  connect(&station_, &StationControl::LocoStatusChanged, this, &DccExServer::LocoChanged, Qt::QueuedConnection);
  connect(&station_, &StationControl::SignalStateChanged, this, &DccExServer::SignalChanged, Qt::QueuedConnection);
  // A shown error settles only the waiting resets; a waiting stop stays until a signal event or
  // its deadline.
  connect(&station_, &StationControl::ErrorShown, this, [this] { AnswerWaiting(PowerRequest::Start); },
          Qt::QueuedConnection);
  powerWaitTimer_.setSingleShot(true);
  connect(&powerWaitTimer_, &QTimer::timeout, this, &DccExServer::PowerWaitExpired);
  // Taken from the snapshot because SignalChanged compares with it: starting from false beside a
  // running station, the first stop would look like no change and not be broadcast.
  lastRunning_ = Running();
  rosterWatch_ = std::make_shared<roster::RosterWatch>(settings_.Directory);
  connect(&rosterTimer_, &QTimer::timeout, this, &DccExServer::LookAtRoster);
  rosterTimer_.start(1000);
  LookAtRoster();
}

// Makes two hops: the look runs on the writer's thread and its result is posted back here. The
// flag stays set across both, so a writer busy for longer than a timer tick has one look queued,
// not one per second.
void DccExServer::LookAtRoster() {
  if (rosterLookPosted_) return;
  rosterLookPosted_ = true;
  const QueuedCalls::Poster post = calls_.MakePoster();
  // The job holds its own reference to the watch, and uses the server only inside the call posted
  // back, which is dropped once calls_ is closed.
  writer_.Post([this, post, watch = rosterWatch_](throttle::CommandWriter&) {
    std::optional<roster::RosterRead> read = watch->Look();
    post([this, read = std::move(read)]() mutable {
      rosterLookPosted_ = false;
      // No result leaves the roster as it was.
      if (!read) return;
      for (const std::string& message : read->messages) Log(message);
      // Replaces the pointer, not the object, so a view made earlier keeps the roster it was
      // given.
      roster_ = std::make_shared<const roster::Roster>(std::move(read->roster));
    });
  });
}

// Queued answers are cut off first, as they use the members destroyed after this body. Each socket
// is disconnected from the server before abort, which would otherwise emit disconnected and run
// the handler from Accept during destruction.
DccExServer::~DccExServer() {
  calls_.Close();
  for (Client& client : clients_) {
    if (client.closed) continue;
    client.socket->disconnect(this);
    client.socket->abort();
  }
}

std::string DccExServer::Start() { return Listen(server_, settings_.Where); }

std::string DccExServer::Address() const {
  return DescribeAddress(server_.serverAddress(), server_.serverPort());
}

int DccExServer::ClientCount() const {
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(),
                                        [](const Client& c) { return !c.closed; }));
}

bool DccExServer::Running() const { return station_.Snapshot().Signal == SignalState::Running; }

StationView DccExServer::View(const StationSnapshot& snapshot) const {
  StationView view;
  view.running = snapshot.Signal == SignalState::Running;
  // Copies: the view outlives no frame, but the snapshot is the caller's.
  view.loco = [stored = snapshot.Stored](int n) {
    const auto found = stored.find(n);
    return LineStateOfStatus(n, found == stored.end() ? ByteString() : found->second);
  };
  view.version = settings_.Version;
  view.extended = settings_.Extended;
  // This closure and the turnouts one call back into the server, so a view must not outlive it;
  // Read uses it only within one call.
  view.kind = [this](int n) { return kinds_.KindOf(n); };
  view.roster = roster_;
  view.turnouts = [this] { return writer_.OrderedTurnouts(); };
  return view;
}

// Each caller passes the log of its own kind of event, so a burst of refused connections does not
// hold back the lines about closings or writer refusals.
void DccExServer::Note(RefusalLog& log, const std::string& what) {
  if (const auto line = log.Take(what, RefusalLog::Clock::now()); line) Log(*line);
}

void DccExServer::Log(const std::string& what) const {
  if (settings_.Log) std::fprintf(settings_.Log, "dccstation: DCC-EX: %s\n", what.c_str());
}

// Takes connections until none is pending. Past the refusal branch `why` is empty, which also
// means that `place` is set, so it can be dereferenced there.
void DccExServer::Accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    const QHostAddress peer = socket->peerAddress();
    std::optional<ConnectionShare::Id> place;
    std::string why;
    if (settings_.Allow && !settings_.Allow->Allows(peer)) {
      why = "not in --dccex-allow";
    } else {
      const ConnectionShare::Admission admission = share_.Admit(GroupOf(peer), ConnectionShare::Clock::now());
      if (admission.evicted) {
        // Closed clients stay listed until the sweep, so the search skips them and finds the
        // connection still open under that place.
        const auto evicted = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) {
          return !c.closed && c.place == *admission.evicted;
        });
        if (evicted != clients_.end()) Close(*evicted, "its place went to a new connection");
      }
      place = admission.admitted;
      if (!place) why = std::to_string(kMaxClients) + " clients are connected already";
    }
    if (!why.empty()) {
      socket->abort();
      socket->deleteLater();
      Note(refusals_, "refused a connection from " + peer.toString().toStdString() + ": " + why);
      continue;
    }
    // Limits what Qt buffers for this socket; beyond it the bytes stay with the system, and TCP
    // flow control slows the sender.
    socket->setReadBufferSize(kReadChunk);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The handlers below keep a reference to this element. A std::list never moves its elements,
    // and both ways of closing disconnect the handlers before the sweep can erase it.
    Client& client = clients_.emplace_back();
    client.id = nextClient_++;
    client.place = *place;
    client.socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, &client] { Read(client); });
    connect(socket, &QTcpSocket::disconnected, this, [this, &client] {
      if (client.closed) return;
      client.socket->disconnect(this);
      client.socket->deleteLater();
      Gone(client);
    });
  }
}

void DccExServer::Read(Client& client) {
  client.readPosted = false;
  const QByteArray bytes = client.socket->read(kReadChunk);
  // Only bytes received count as activity when the share looks for the longest-idle connection; an
  // empty read does not.
  if (!bytes.isEmpty()) share_.Touch(client.place, ConnectionShare::Clock::now());
  frames_.clear();
  client.reader.Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                     frames_);
  if (!frames_.empty()) {
    // One view serves the whole chunk: a frame after a stop in the same chunk still sees the
    // signal as it was before that stop.
    const StationView view = View(station_.Snapshot());
    for (const Frame& frame : frames_) {
      // Serving a frame can close the client, for instance when its replies pass the output limit;
      // the frames left are then dropped.
      if (client.closed) break;
      // Counted per frame, not per chunk: if 201 frames arrive at once, the first 200 are served
      // and the last closes the client.
      if (!client.rate.Take(CommandRate::Clock::now())) {
        Close(client, "more than " + std::to_string(kCommandsPerSecond) + " commands a second");
        break;
      }
      Serve(client, frame, view);
    }
  }
  // The rest after the events waiting meanwhile; readyRead comes only for new bytes.
  if (!client.closed && !client.readPosted && client.socket->bytesAvailable() > 0) {
    client.readPosted = true;
    // The client may be closed and swept before this runs, so it is looked up again by its socket
    // instead of being captured; the QPointer turns null if the socket has been deleted.
    QTimer::singleShot(0, this, [this, socket = QPointer<QTcpSocket>(client.socket)] {
      const auto found = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) {
        return !c.closed && c.socket == socket.data();
      });
      if (socket && found != clients_.end()) Read(*found);
    });
  }
}

void DccExServer::Serve(Client& client, const Frame& frame, const StationView& view) {
  // Carries the id, not the client, since the reply can come after the client has gone; Deliver
  // then finds nobody to send it to.
  const auto toSender = [this, id = client.id](const std::string& reply) { Deliver(WriterReply{.client = id, .text = reply}); };
  if (TakeProgCommand(frame.text, settings_.Programming, calls_.MakePoster(), toSender)) return;
  const Response response = HandleFrame(frame, view);
  for (const std::string& reply : response.replies) Send(client, reply);
  const QueuedCalls::Poster post = calls_.MakePoster();
  // The writer's callbacks only post; delivering and logging happen on the server's thread, so
  // clients_ and the refusal logs need no lock.
  HandToWriter(writer_, response, client.id,
               WriterAnswers{.reply = [this, post](WriterReply reply) {
                               post([this, reply = std::move(reply)] { Deliver(reply); });
                             },
                             .failed = [this, post](const std::string& message) {
                               post([this, message] { Log(message); });
                             },
                             .refused = [this, post](const std::string& message) {
                               post([this, message] { Note(writerRefusals_, message); });
                             }});
  if (response.power != PowerRequest::None) Power(client, response.power, view.running);
  if (response.stop_all) {
    // No reply: the locomotives' reports follow their files.
    StopAllTrains(station_, writer_, [this, post](const std::string& failure) {
      if (!failure.empty()) post([this, failure] { Log("stop all trains: " + failure); });
    });
  }
}

// Either answers the sender at once and returns, or falls through to the list of waits, which
// SignalChanged, AnswerWaiting or PowerWaitExpired empties later. `running` comes from the chunk's
// view.
void DccExServer::Power(Client& client, PowerRequest request, bool running) {
  if (request == PowerRequest::Stop) {
    station_.RequestEmergencyStop();
    if (!running) return Send(client, PowerReport(false));  // a stop starts nothing
  } else {
    switch (resets_->Ask(ResetPace::Clock::now(), [this] { return station_.RequestReset(); })) {
      case ResetPace::Answer::Asked:
        break;
      case ResetPace::Answer::NotAllowed:
        return Send(client, PowerReport(running));  // "Notaus-Reset" not allowed: nothing happens
      case ResetPace::Answer::TooSoon:
        Send(client, std::string("<* ") + ResetPace::kRefusal + " *>");
        return Send(client, PowerReport(running));
    }
  }
  // The change is broadcast once the station has made it (SignalChanged).
  powerWaits_.push_back(PowerWait{client.id, request, std::chrono::steady_clock::now() + settings_.PowerAnswerWait});
  // Each wait has the same length, so the list is also in order of deadline, and a timer already
  // running is set for an earlier one.
  if (!powerWaitTimer_.isActive()) powerWaitTimer_.start(settings_.PowerAnswerWait);
}

// The senders of the requests waiting (`only` those of that kind, None: all) are told
// the power state as it is: their request changed nothing.
void DccExServer::AnswerWaiting(PowerRequest only) {
  if (powerWaits_.empty()) return;
  const std::string report = PowerReport(lastRunning_);
  std::vector<PowerWait> answered;
  std::erase_if(powerWaits_, [&](const PowerWait& w) {
    if (only != PowerRequest::None && w.request != only) return false;
    answered.push_back(w);
    return true;
  });
  for (const PowerWait& w : answered) Deliver(WriterReply{.client = w.client, .text = report});
  // With waits of the other kind left, the timer runs on, perhaps for a deadline already answered;
  // PowerWaitExpired copes with finding nothing due.
  if (powerWaits_.empty()) powerWaitTimer_.stop();
}

// Answers the waits whose deadline has passed and rearms for the oldest left. With a 10 s wait, a
// reset asked at 0 s and a stop at 4 s, the reset answered at 5 s: the timer fires at 10 s, finds
// nothing due and starts again for about 4 s.
void DccExServer::PowerWaitExpired() {
  const auto now = std::chrono::steady_clock::now();
  const std::string report = PowerReport(lastRunning_);
  std::vector<PowerWait> due;
  std::erase_if(powerWaits_, [&](const PowerWait& w) {
    if (w.until > now) return false;
    due.push_back(w);
    return true;
  });
  for (const PowerWait& w : due) Deliver(WriterReply{.client = w.client, .text = report});
  // The cast rounds down, so 0.4 ms left would become a zero timeout; the added millisecond puts
  // the next expiry past the deadline.
  if (!powerWaits_.empty())
    powerWaitTimer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(powerWaits_.front().until - now) +
                          std::chrono::milliseconds(1));
}

void DccExServer::Send(Client& client, const std::string& reply) {
  if (client.closed) return;
  const std::string line = reply + "\n";
  client.socket->write(line.data(), static_cast<qint64>(line.size()));
  // Checked after the write, so the reply that crosses the limit closes the client: with the
  // default, 65536 bytes pending are allowed and 65537 are not.
  if (client.socket->bytesToWrite() > settings_.OutputLimit)
    Close(client, "more than " + std::to_string(settings_.OutputLimit) + " bytes of replies not taken");
}

void DccExServer::Broadcast(const std::string& reply) {
  // Send may close a client here, but that only marks it, so the loop's iterator stays valid.
  for (Client& client : clients_) Send(client, reply);
}

void DccExServer::Deliver(const WriterReply& reply) {
  // Compares with the last number only: replies marked 7, 7, 8 go out as one for 7 and one for 8.
  if (reply.writing) {  // the report of changes merged into one writing goes out once
    if (reply.writing == lastWriting_) return;
    lastWriting_ = reply.writing;
  }
  if (!reply.client) return Broadcast(reply.text);
  for (Client& client : clients_) {
    if (client.id == *reply.client) Send(client, reply.text);  // nothing once it has closed
  }
}

void DccExServer::Close(Client& client, const std::string& why) {
  if (client.closed) return;
  // Read before abort, after which the socket no longer knows its peer.
  const std::string peer = client.socket->peerAddress().toString().toStdString();
  // Without this, abort would emit disconnected and its handler would run Gone before the call
  // below. Deletion is deferred because Close can run inside the socket's own readyRead.
  client.socket->disconnect(this);
  client.socket->abort();
  client.socket->deleteLater();
  Note(closings_, "closed the connection from " + peer + ": " + why);
  Gone(client);
}

// An evicted connection has left the share already: Leave does nothing then.
void DccExServer::Gone(Client& client) {
  // The place is free at once while the record waits for the sweep, so the list can briefly hold
  // more than kMaxClients entries.
  client.closed = true;
  share_.Leave(client.place);
  ScheduleSweep();
}

// Closed clients leave the list only from the event loop, never while a loop over the
// clients or over one client's frames is running.
void DccExServer::ScheduleSweep() {
  if (sweepPosted_) return;
  sweepPosted_ = true;
  QTimer::singleShot(0, this, [this] {
    sweepPosted_ = false;
    clients_.remove_if([](const Client& c) { return c.closed; });
  });
}

void DccExServer::LocoChanged(int number) {
  // Other numbers get no report from here; changes of extended locomotives are reported through
  // the writer's replies.
  if (number < throttle::kLowestNumber || number > throttle::kHighestNumber) return;
  // The event arrives queued, so the snapshot read now may be newer than the change that caused
  // it; the report gives the latest status.
  Broadcast(LocoReport(LineStateOfStatus(number, StoredStatus(station_.Snapshot(), number))));
}

// States other than Running count as stopped. Going from Running to stopped broadcasts once; a
// further stopped state only answers those waiting.
void DccExServer::SignalChanged(SignalState state) {
  const bool running = state == SignalState::Running;
  if (running == lastRunning_) {
    // Stopped -> port lost is no news for a throttle; a reset that ended so changed nothing.
    AnswerWaiting(PowerRequest::None);
    return;
  }
  lastRunning_ = running;
  powerWaits_.clear();  // the broadcast answers them
  powerWaitTimer_.stop();
  Broadcast(PowerReport(running));
}

}  // namespace dcc::dccex
