// SPDX-License-Identifier: GPL-3.0-or-later
#include "withrottle/withrottle_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include <QTcpSocket>

#include "withrottle/loco_view.h"
#include "withrottle/replies.h"
#include "withrottle/writer_jobs.h"

namespace dcc::withrottle {
namespace {

// Joins several lambdas into one callable, so that std::visit in Carry picks the one for the
// action's type. An action type that no lambda takes is a compile error there.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// Members are initialised in the order the header declares them, so resets_ and rosterWatch_ read
// the member settings_, already filled, and not the parameter it was moved from.
WiThrottleServer::WiThrottleServer(StationControl& station, throttle::WriterThread& writer,
                                   WiThrottleSettings settings)
    : station_(station),
      writer_(writer),
      settings_(std::move(settings)),
      resets_(settings_.Resets ? settings_.Resets : std::make_shared<ResetPace>()),
      share_(ConnectionShare::ForCapacity(kMaxClients)),
      rosterWatch_(std::make_shared<roster::RosterWatch>(settings_.Directory)),
      calls_(*this) {
  // The first look before any client: the greeting carries the roster.
  RosterUpdate(rosterWatch_->Look());
  // The first look may bring nothing, and RosterUpdate then leaves roster_ null. An empty roster
  // stands in, since Accept hands roster_ to each new session.
  if (!roster_) roster_ = std::make_shared<const roster::Roster>();
  connect(&server_, &QTcpServer::newConnection, this, &WiThrottleServer::Accept);
  connect(&server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
    Note(refusals_, "cannot accept a connection: " + server_.errorString().toStdString());
  });
  // Queued, so the slot runs from this object's event loop and not in the middle of what the
  // station was doing when it emitted the signal.
  connect(&station_, &StationControl::LocoStatusChanged, this, &WiThrottleServer::LocoStatusChanged,
          Qt::QueuedConnection);
  connect(&station_, &StationControl::SignalStateChanged, this, &WiThrottleServer::SignalChanged,
          Qt::QueuedConnection);
  connect(&tick_, &QTimer::timeout, this, &WiThrottleServer::Tick);
  connect(&look_, &QTimer::timeout, this, &WiThrottleServer::Look);
  tick_.start(kTick);
  look_.start(kLookPeriod);
  // Read after the signal is connected: a change just before this line is in the snapshot, and its
  // queued signal then finds nothing new in SignalChanged.
  lastRunning_ = station_.Snapshot().Signal == SignalState::Running;
}

WiThrottleServer::~WiThrottleServer() {
  // Comes first because the writer's callbacks hold this pointer, but use it only inside calls
  // posted through calls_. Once that is closed they can no longer reach the members torn down
  // below.
  calls_.Close();
  for (Client& client : clients_) {
    if (!client.socket) continue;
    // Before abort(), which can emit disconnected at once: the handler would go through Hang,
    // which sets client.socket to null and carries out the session's last actions.
    client.socket->disconnect(this);
    client.socket->abort();
    delete client.socket;
  }
}

std::string WiThrottleServer::Start() { return Listen(server_, settings_.Where); }

std::string WiThrottleServer::Address() const {
  return DescribeAddress(server_.serverAddress(), server_.serverPort());
}

// Counts sockets, not entries: a detached session stays in clients_ without one.
int WiThrottleServer::ClientCount() const {
  return static_cast<int>(
      std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.socket != nullptr; }));
}

// Every signal state other than Running counts as Off; Unknown is not given here.
PowerState WiThrottleServer::Power() const {
  return station_.Snapshot().Signal == SignalState::Running ? PowerState::On : PowerState::Off;
}

void WiThrottleServer::Log(const std::string& what) const {
  if (settings_.Log) std::fprintf(settings_.Log, "dccstation: WiThrottle: %s\n", what.c_str());
}

void WiThrottleServer::Note(dccex::RefusalLog& log, const std::string& what) {
  if (const auto line = log.Take(what, dccex::RefusalLog::Clock::now()); line) Log(*line);
}

// Handlers and posted calls keep a client's id and look it up here when they run, because Tick may
// have removed the entry meanwhile. Null is thus an ordinary answer that callers must check.
WiThrottleServer::Client* WiThrottleServer::Find(ClientId id) {
  const auto found = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.id == id; });
  return found == clients_.end() ? nullptr : &*found;
}

void WiThrottleServer::Accept() {
  // One newConnection signal can stand for several waiting connections, so the queue is emptied.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    const QHostAddress peer = socket->peerAddress();
    if (settings_.Allow && !settings_.Allow->Allows(peer)) {
      socket->abort();
      socket->deleteLater();
      Note(refusals_, "refused a connection from " + peer.toString().toStdString() + ": not in --withrottle-allow");
      continue;
    }
    const ConnectionShare::Admission admission = share_.Admit(GroupOf(peer), ConnectionShare::Clock::now());
    // Admitting this peer may cost an older connection its place. Hang closes that one but leaves
    // its entry in the list, so the loop can go on.
    if (admission.evicted) {
      for (Client& c : clients_) {
        if (c.socket && c.share == *admission.evicted) Hang(c, "its peer opened more connections than its share");
      }
    }
    if (!admission.admitted) {
      socket->abort();
      socket->deleteLater();
      Note(refusals_, "refused a connection from " + peer.toString().toStdString() + ": " +
                          std::to_string(kMaxClients) + " clients are connected already");
      continue;
    }
    // Qt buffers no more than one chunk; a client that sends faster is held back by TCP itself
    // instead of filling memory here.
    socket->setReadBufferSize(kReadChunk);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // clients_ is a std::list, so this reference stays valid while other entries come and go.
    Client& client = clients_.emplace_back();
    client.id = nextClient_++;
    client.share = *admission.admitted;
    client.socket = socket;
    client.session = std::make_unique<Session>(
        SessionSettings{.extended = settings_.Extended,
                        .heartbeat = settings_.Heartbeat,
                        .name_deadline = settings_.NameDeadline,
                        .web_port = settings_.WebPort,
                        .address_form = {}},
        roster_, Clock::now());
    const ClientId id = client.id;
    // With this as the context object, Hang can cut both handlers by socket->disconnect(this).
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { Read(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] {
      // The peer closed the connection itself; the empty reason keeps it out of the log.
      if (Client* c = Find(id); c && c->socket) Hang(*c, {});
    });
    Carry(client, client.session->Greeting(StationFacts{.power = Power(), .turnouts = writer_.OrderedTurnouts()}));
  }
}

void WiThrottleServer::Read(ClientId id) {
  Client* client = Find(id);
  if (!client || !client->socket) return;
  client->readPosted = false;
  const QByteArray bytes = client->socket->read(kReadChunk);
  share_.Touch(client->share, ConnectionShare::Clock::now());
  std::vector<Line> lines;
  // The framer belongs to the client and lives across reads, since a chunk can end in the middle
  // of a line.
  client->framer.Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), lines);
  for (const Line& line : lines) {
    // Carrying out the line before may have closed the connection; the rest of the chunk is then
    // dropped.
    if (!client->socket) break;
    Carry(*client, client->session->LineIn(line, Clock::now()));
  }
  // The rest after the events waiting meanwhile; readyRead comes only for new bytes.
  if (client->socket && !client->readPosted && client->socket->bytesAvailable() > 0) {
    // The flag keeps a readyRead that comes before the posted call from adding a second one for
    // the same rest.
    client->readPosted = true;
    QTimer::singleShot(0, this, [this, id] { Read(id); });
  }
}

// Carries out one answer of a session: lines first, then actions, then the close. It is
// re-entered, since actions and Hang feed the session again and carry its new answer. Without a
// socket the lines are dropped but the actions still run, which is how a detached session's
// emergency stop reaches the writer.
void WiThrottleServer::Carry(Client& client, Output out) {
  if (client.socket) {
    std::string text;
    for (const std::string& line : out.lines) (text += line) += '\n';
    if (!text.empty()) client.socket->write(text.data(), static_cast<qint64>(text.size()));
    // The count includes the text just written. With the default limit, 65536 bytes waiting are
    // still accepted and 65537 close the connection.
    if (client.socket->bytesToWrite() > settings_.OutputLimit) {
      Hang(client, "more than " + std::to_string(settings_.OutputLimit) + " bytes of replies not taken");
    }
  }
  for (const Action& action : out.actions) {
    std::visit(Overloaded{
                   [&](const LocoOrder& a) { Order(client, a); },
                   [&](const ReadLoco& a) { ReadLocoFor(client.id, a.number); },
                   [&](const PowerOrder& a) { Power(client, a.on); },
                   [&](const TurnoutOrder& a) { Turnout(client, a); },
                   [&](const DeviceIdentified& a) { Identified(client, a.id); },
               },
               action);
  }
  // The socket is tested again because the output limit or one of the actions may have closed the
  // connection already.
  if (out.close && client.socket) {
    // The lines first: a client should read why it is closed.
    client.socket->flush();
    Hang(client, "closed by the session's bounds");
  }
}

// Hands the change to the writer and returns without answering the client. Success comes back
// later through Seen to every session, the asker's included; a failure goes to the asker alone.
void WiThrottleServer::Order(Client& client, const LocoOrder& order) {
  const QueuedCalls::Poster post = calls_.MakePoster();
  const ClientId asker = client.id;
  const int number = order.number;
  // The number and the id are captured by value: order and client may be gone when the result
  // comes.
  writer_.Push(ChangeOf(order), [this, post, asker, number](const throttle::LocoResult& result) {
    if (const std::optional<LocoView> view = ViewOfResult(result)) {
      post([this, view = *view] { Seen(view); });
    } else {
      post([this, asker, number, failure = result.failure] { Unavailable(asker, number, failure); });
    }
  });
}

// An empty asker marks a read the server started itself, from LocoStatusChanged or Look. Its
// failure is only logged, while a state that was read goes to every session either way.
void WiThrottleServer::ReadLocoFor(std::optional<ClientId> asker, int number) {
  const QueuedCalls::Poster post = calls_.MakePoster();
  writer_.Post(
      [this, post, number](throttle::CommandWriter& files) {
        const LocoView view = ReadView(files, number);
        post([this, view] { Seen(view); });
      },
      [this, post, asker, number](const std::string& message) {
        post([this, asker, number, message] { Unavailable(asker, number, message); });
      });
}

void WiThrottleServer::Seen(const LocoView& view) {
  // Look relies on this entry to know which held locomotives have a DccN.txt to watch.
  kinds_[view.number] = view.kind;
  ToEverySession([&](Session& s) { return s.LocoChanged(view); });
}

void WiThrottleServer::Unavailable(std::optional<ClientId> asker, int number, const std::string& why) {
  Note(refusals_, "locomotive " + std::to_string(number) + ": " + why);
  if (!asker) return;
  if (Client* c = Find(*asker); c && !c->session->finished()) Carry(*c, c->session->LocoUnavailable(number, why));
}

// An order that changes the signal is answered by SignalChanged, to every session. One that
// changes nothing brings no such event, so the asking client is answered here. Off is passed to
// the station even when it is not running.
void WiThrottleServer::Power(Client& client, bool on) {
  const bool running = station_.Snapshot().Signal == SignalState::Running;
  if (!on) {
    station_.RequestEmergencyStop();
    if (!running) Carry(client, client.session->PowerChanged(PowerState::Off));  // a stop starts nothing
    return;
  }
  if (running) {
    Carry(client, client.session->PowerChanged(PowerState::On));  // nothing to start
    return;
  }
  switch (resets_->Ask(ResetPace::Clock::now(), [this] { return station_.RequestReset(); })) {
    case ResetPace::Answer::Asked:
      return;  // every session hears the change once the station has made it (SignalChanged)
    case ResetPace::Answer::TooSoon:
      // Told why first, then the power as it is, so that the client does not go on showing On.
      Carry(client, Output{.lines = {AlertLine(ResetPace::kRefusal)}, .actions = {}, .close = false});
      [[fallthrough]];
    case ResetPace::Answer::NotAllowed:
      Carry(client, client.session->PowerChanged(PowerState::Off));  // the power as it is
      return;
  }
}

void WiThrottleServer::Turnout(Client& client, const TurnoutOrder& order) {
  const QueuedCalls::Poster post = calls_.MakePoster();
  const ClientId asker = client.id;
  // The writer can say no in two ways: at once, by the returned text, or later, by a result
  // without an entry. Both end in Refused. Client 3 orders under the key 2^62 + 3.
  const std::string refusal = writer_.PushOrder(
      kOrderClients + asker, OrderOf(order), [this, post, asker, order](const throttle::OrderResult& result) {
        post([this, asker, order, result] {
          if (!result.entry)
            return Refused(asker, order, "turnout " + std::to_string(order.userAddress) + ": " + result.failure);
          // Output 1 is reported as thrown, any other as closed.
          ToEverySession([&](Session& s) { return s.TurnoutChanged(order.userAddress, order.output == 1); });
        });
      });
  if (!refusal.empty()) Refused(asker, order, refusal);
}

// A turnout order the writer did not carry out: the asker's session takes the turnout's
// last ordered state again (a toggle goes from there) and is told why; the log hears of
// it at most once a second.
void WiThrottleServer::Refused(ClientId asker, const TurnoutOrder& order, const std::string& why) {
  Note(refusals_, why);
  Client* c = Find(asker);
  // A detached session still takes the state back below; only the message needs a socket.
  if (c == nullptr || c->session->finished()) return;
  const std::map<int, bool> ordered = writer_.OrderedTurnouts();
  const auto last = ordered.find(order.userAddress);
  // A turnout the writer has no order for becomes unknown again, not closed.
  c->session->TurnoutRefused(order.userAddress,
                             last == ordered.end() ? std::nullopt : std::optional<bool>(last->second));
  if (c->socket) Carry(*c, Output{.lines = {AlertLine(why)}, .actions = {}, .close = false});
}

// Runs inside Carry for the new client, whose own session already has this id and must be skipped.
void WiThrottleServer::Identified(Client& client, const std::string& id) {
  if (id.empty()) return;
  for (Client& older : clients_) {
    if (&older == &client || older.session->finished() || older.session->id() != id) continue;
    // A phone back after losing its network: the new connection keeps the locomotives.
    client.session->TakeOver(*older.session);
    // Only after TakeOver, which finishes the older session: Hang reports the connection lost, and
    // a session still holding locomotives under a watched heartbeat would later stop them.
    if (older.socket) Hang(older, "replaced by a new connection of the same device");
  }
}

// Detached sessions hear events too, as they still hold locomotives. An event may close
// connections on the way, but entries are removed only in Tick, so the loop stays valid.
void WiThrottleServer::ToEverySession(const std::function<Output(Session&)>& event) {
  for (Client& client : clients_) {
    if (!client.session->finished()) Carry(client, event(*client.session));
  }
}

void WiThrottleServer::Hang(Client& client, const std::string& why) {
  if (!client.socket) return;
  // Set to null before anything else, so that a nested Hang returns at once and Carry below writes
  // nothing.
  QTcpSocket* socket = std::exchange(client.socket, nullptr);
  if (!why.empty()) Note(closings_, "closed the connection from " + socket->peerAddress().toString().toStdString() + ": " + why);
  // Otherwise the disconnected signal of the close below would call back into this server.
  socket->disconnect(this);
  if (socket->state() == QAbstractSocket::ConnectedState) {
    socket->disconnectFromHost();  // what was written still goes out
  }
  // Not deleted at once: Hang may be running inside a signal of this very socket, by way of Read
  // and Carry.
  socket->deleteLater();
  share_.Leave(client.share);
  // Last, with the socket already gone: only the actions of this answer have an effect.
  Carry(client, client.session->ConnectionLost(Clock::now()));
}

// Sessions are polled, not woken at their own deadlines, so a heartbeat of 10 s is acted on up to
// about one tick, 100 ms, late.
void WiThrottleServer::Tick() {
  const Clock::time_point now = Clock::now();
  for (Client& client : clients_) {
    if (!client.session->finished()) Carry(client, client.session->TimePasses(now));
  }
  // Only from the event loop: no loop over the clients is running.
  clients_.remove_if([](const Client& c) { return !c.socket && c.session->finished(); });
}

bool WiThrottleServer::Holds(int number) const {
  return std::any_of(clients_.begin(), clients_.end(), [&](const Client& c) {
    if (c.session->finished()) return false;
    const std::vector<int> held = c.session->HeldNumbers();
    // The binary search needs the ascending order that HeldNumbers promises.
    return std::binary_search(held.begin(), held.end(), number);
  });
}

void WiThrottleServer::LocoStatusChanged(int number) {
  // A locomotive no session holds is not read, as nobody would be told; an add reads it afresh.
  if (number < throttle::kLowestNumber || number > throttle::kHighestNumber || !Holds(number)) return;
  ReadLocoFor(std::nullopt, number);
}

void WiThrottleServer::SignalChanged(SignalState state) {
  const bool running = state == SignalState::Running;
  // Only running or not matters to clients: a change between two states that are both not Running
  // sends nothing.
  if (lastRunning_ == running) return;
  lastRunning_ = running;
  ToEverySession([&](Session& s) { return s.PowerChanged(running ? PowerState::On : PowerState::Off); });
}

void WiThrottleServer::RosterUpdate(std::optional<roster::RosterRead> read) {
  if (!read) return;
  // Logged before the comparison, so messages appear even when the roster itself is unchanged.
  for (const std::string& message : read->messages) Log(message);
  auto roster = std::make_shared<const roster::Roster>(std::move(read->roster));
  // Compared by content: a file rewritten with the same roster sends nothing to the clients.
  if (roster_ && *roster_ == *roster) return;
  roster_ = roster;
  ToEverySession([&](Session& s) { return s.RosterChanged(roster_); });
}

void WiThrottleServer::Look() {
  // At most one look waits at the writer; while it is busy for several seconds, further rounds do
  // not pile up.
  if (!rosterLookPosted_) {
    rosterLookPosted_ = true;
    const QueuedCalls::Poster post = calls_.MakePoster();
    // The job shares ownership of the watch, which therefore outlives the server if the job runs
    // late.
    writer_.Post([this, post, watch = rosterWatch_](throttle::CommandWriter&) {
      std::optional<roster::RosterRead> read = watch->Look();
      post([this, read = std::move(read)]() mutable {
        // Cleared in the posted call, on the server's thread like every other use of the flag, so
        // it needs no lock.
        rosterLookPosted_ = false;
        RosterUpdate(std::move(read));
      });
    });
  }
  // The held extended locomotives whose DccN.txt changed since the last look.
  std::map<int, FileSeen> seen;
  for (const Client& client : clients_) {
    if (client.session->finished()) continue;
    for (const int number : client.session->HeldNumbers()) {
      const auto kind = kinds_.find(number);
      // The kind is unknown until a first state has come through Seen. A locomotive held by
      // several sessions is looked at once per round.
      if (kind == kinds_.end() || kind->second != throttle::LocoKind::Extended || seen.contains(number)) continue;
      struct stat info {};
      const std::filesystem::path file = settings_.Directory / ("Dcc" + std::to_string(number) + ".txt");
      FileSeen now;
      // When stat fails, now keeps exists = false: a file that vanishes or comes back counts as a
      // change, one that stays missing does not.
      if (::stat(file.c_str(), &info) == 0) {
        // Times are joined into nanoseconds: 5 s and 20 ns give 5000000020. The inode shows a file
        // replaced by another even when size and modification time agree.
        now = FileSeen{.inode = static_cast<std::int64_t>(info.st_ino),
                       .size = static_cast<std::int64_t>(info.st_size),
                       .modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                       .changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec,
                       .exists = true};
      }
      seen[number] = now;
      const auto before = extendedSeen_.find(number);
      // Newly held: read once more, it may have changed since the add's read.
      if (before == extendedSeen_.end() || before->second != now) ReadLocoFor(std::nullopt, number);
    }
  }
  // Replaced whole, so a locomotive no longer held drops out and counts as newly held when it is
  // taken again.
  extendedSeen_ = std::move(seen);
}

}  // namespace dcc::withrottle
