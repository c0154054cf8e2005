// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/control_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "local_control/control_protocol.h"
#include "local_control/peer_check.h"
#include "local_control/prog_requests.h"
#include "stop_all/stop_all_trains.h"

namespace dcc::local_control {
namespace {

// What a client may have waiting in Qt's buffer: a few lines; the rest stays in the kernel.
constexpr qint64 kReadBuffer = 4 * (kMaxLineBytes + 2);

// These words go out in the "signal=" field of the status line. The return after the switch covers
// a value outside the three enumerators.
std::string SignalWord(SignalState state) {
  switch (state) {
    case SignalState::Running:
      return "running";
    case SignalState::Stopped:
      return "stopped";
    case SignalState::PortLost:
      return "lost";
  }
  return "stopped";
}

}  // namespace

// resets_ reads settings_, not the parameter that was moved from, so settings_ must stay declared
// before resets_ in the class.
ControlServer::ControlServer(StationControl& station, throttle::WriterThread& writer, ControlSettings settings)
    : station_(station),
      writer_(writer),
      settings_(std::move(settings)),
      resets_(settings_.Resets ? settings_.Resets : std::make_shared<ResetPace>()),
      server_(new QLocalServer(this)),
      calls_(*this) {
  if (settings_.Pid == 0) settings_.Pid = ::getpid();
  if (!settings_.Now) settings_.Now = [] { return RequestPace::Clock::now(); };
  connect(server_, &QLocalServer::newConnection, this, &ControlServer::Accept);
}

// calls_ closes first because the posted answers use this object and its clients. If the lock went
// before the socket, a new station could listen at the same path and then lose its fresh socket
// file to this close.
ControlServer::~ControlServer() {
  calls_.Close();
  if (listening_) server_->close();  // removes the socket file
  lock_.reset();                     // then the lock: a new station finds neither
}

ControlStart ControlServer::Start() {
  ControlStart start;
  StationLock::Taken taken = StationLock::Take(settings_.Lock, settings_.Pid);
  if (taken.Result == StationLock::Taken::Outcome::Held) {
    start.Result = ControlStart::Outcome::Held;
    start.Message = "another station";
    if (taken.HolderPid) start.Message += " (process " + std::to_string(*taken.HolderPid) + ")";
    start.Message += " runs on this working directory and keeps its control socket " + settings_.Socket.string() +
                     "; this station runs without one";
    return start;
  }
  if (taken.Result == StationLock::Taken::Outcome::Failed) {
    // Result is not set here or in the later failures: it starts as Failed.
    start.Message = "no control socket: " + taken.Failure;
    return start;
  }
  lock_ = std::move(taken.Lock);
  // The lock is ours, so a socket file there is one a station left behind.
  std::error_code ignored;
  // The error can be ignored: no file is the usual case, and one that cannot be removed makes
  // listen fail below, which reports it.
  std::filesystem::remove(settings_.Socket, ignored);
  // This bounds the connections Accept has not taken yet; the clients being served are counted in
  // Accept.
  server_->setMaxPendingConnections(settings_.MaxClients);
  if (!server_->listen(QString::fromStdString(settings_.Socket.string()))) {
    start.Message = "no control socket: cannot listen at " + settings_.Socket.string() + ": " +
                    server_->errorString().toStdString();
    lock_.reset();
    return start;
  }
  listening_ = true;
  // If the mode cannot be set, the socket closes before the lock is given back, in the same order
  // as in the destructor.
  if (::chmod(settings_.Socket.c_str(), S_IRUSR | S_IWUSR) != 0) {
    start.Message = "no control socket: cannot restrict " + settings_.Socket.string() + " to its user";
    server_->close();
    listening_ = false;
    lock_.reset();
    return start;
  }
  start.Result = ControlStart::Outcome::Listening;
  return start;
}

void ControlServer::Accept() {
  // One signal may stand for several waiting connections, so they are taken until none is left.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!PeerRefusal(PeerUid(static_cast<int>(socket->socketDescriptor())), ::getuid()).empty()) {
      socket->abort();  // not a word to another user's program
      // No entry in clients_ exists yet, so Drop would not find this socket to delete it.
      socket->deleteLater();
      continue;
    }
    // Ids are not reused, so an answer that arrives after its client has gone finds no entry and
    // cannot reach a newer client.
    const std::uint64_t id = nextId_++;
    Client& client = clients_[id];
    client.socket = socket;
    socket->setReadBufferSize(kReadBuffer);
    // Connected before the limit is checked, so that a client turned away is dropped from clients_
    // too.
    connect(socket, &QLocalSocket::disconnected, this, [this, id] { Drop(id); });
    // The new client is already counted: with MaxClients at 8, the ninth makes 9 and is let go. It
    // gets no timer and no readyRead connection, so Serve does not run for it.
    if (static_cast<int>(clients_.size()) > settings_.MaxClients) {
      LetGo(client, std::string("refused ") + kTooManyClients + std::to_string(settings_.MaxClients) + " at once");
      continue;
    }
    client.idle = new QTimer(socket);
    client.idle->setSingleShot(true);
    // The disconnect leads to the disconnected signal and so to Drop, which erases the entry.
    connect(client.idle, &QTimer::timeout, socket, [socket] { socket->disconnectFromServer(); });
    client.idle->start(settings_.Idle);
    connect(socket, &QLocalSocket::readyRead, this, [this, id] { Serve(id); });
    Serve(id);  // what came with the connection
  }
}

// Each round either answers one complete line or reads more bytes. The client is looked up anew
// every time, since a reference from the round before would dangle once Drop had erased the entry.
void ControlServer::Serve(std::uint64_t id) {
  for (;;) {
    const auto found = clients_.find(id);
    if (found == clients_.end()) return;
    Client& client = found->second;
    // A busy client's further lines wait until Answered calls Serve again. After LetGo the socket
    // is no longer connected, which ends the loop here.
    if (client.busy || client.socket->state() != QLocalSocket::ConnectedState) return;
    const std::size_t end = client.pending.find('\n');
    if (end == std::string::npos) {
      // With the limit at 64, pending grows to 65 bytes at most: a 64-byte line and its '\n' fit,
      // while 65 bytes without a '\n' are too long.
      if (client.pending.size() > kMaxLineBytes)
        return LetGo(client, "error line too long: at most " + std::to_string(kMaxLineBytes) + " bytes");
      // pending holds at most 64 bytes at this point, so at least one byte is asked for and an
      // empty result means nothing is waiting.
      const QByteArray more = client.socket->read(static_cast<qint64>(kMaxLineBytes + 1 - client.pending.size()));
      if (more.isEmpty()) return;
      client.pending.append(more.constData(), static_cast<std::size_t>(more.size()));
      continue;
    }
    std::string line = client.pending.substr(0, end);
    client.pending.erase(0, end + 1);
    if (line.ends_with('\r')) line.pop_back();
    // The timer restarts for a complete line, not for single bytes, so a line sent in drips does
    // not extend the time. It must come before Answer, which stops the timer for requests that
    // wait.
    client.idle->start(settings_.Idle);
    Answer(id, client, line);
  }
}

void ControlServer::Answer(std::uint64_t id, Client& client, const std::string& line) {
  // Every line counts against the pace, even an empty or unknown one, because this check comes
  // before any parsing.
  if (!pace_.Allow(settings_.Now())) return Send(client, std::string("refused ") + RequestPace::kRefusal);
  // Programming requests are tried first, since ParseRequest would call them Unknown.
  if (const ProgRequestParse prog = ParseProgRequest(line); prog.Result != ProgRequestParse::Outcome::NotProg) {
    if (prog.Result == ProgRequestParse::Outcome::Bad) return Send(client, "error " + prog.Why);
    return Program(id, client, prog.Request);
  }
  switch (ParseRequest(line)) {
    case Request::Status:
      return Send(client, Status());
    case Request::PowerOff:
      station_.RequestEmergencyStop();
      return Send(client, "ok power off");
    case Request::PowerOn:
      return Send(client, PowerOn());
    case Request::StopAll:
      client.busy = true;
      client.idle->stop();  // waiting for the writer is not asking nothing
      // The callback posts its result back to this object's thread and carries the id, not the
      // Client, which may be erased by then.
      StopAllTrains(station_, writer_, [post = calls_.MakePoster(), this, id](const std::string& failure) {
        post([this, id, failure] { StopAllDone(id, failure); });
      });
      return;
    case Request::Empty:
      return Send(client, "error empty request (status, power off, power on or stop all)");
    case Request::Unknown:
      return Send(client, "error unknown request (status, power off, power on or stop all)");
  }
}

void ControlServer::StopAllDone(std::uint64_t id, const std::string& failure) {
  // Gone meanwhile: the trains are stopped all the same.
  Answered(id, failure.empty() ? std::string("ok stop all") : "failed " + failure);
}

void ControlServer::Program(std::uint64_t id, Client& client, const programming::ProgRequest& request) {
  if (settings_.Programming == nullptr) return Send(client, "refused " + std::string(kNoProgrammingTrack));
  // The answer is posted to this thread: it comes after `busy` is set below.
  const std::optional<programming::OpResult> refused = settings_.Programming->Submit(
      request, [post = calls_.MakePoster(), this, id, request](const programming::OpResult& result) {
        post([this, id, line = ProgAnswerLine(request, result)] { Answered(id, line); });
      });
  // A result returned by Submit is a refusal: it is answered now and the client stays free for its
  // next line. Otherwise the answer comes through the callback.
  if (refused) return Send(client, ProgAnswerLine(request, *refused));
  client.busy = true;
  client.idle->stop();  // waiting for the operation is not asking nothing
}

// Ends a wait begun by "stop all" or a programming request. Serve comes last because lines that
// arrived meanwhile may already be buffered, and no new readyRead would announce them.
void ControlServer::Answered(std::uint64_t id, const std::string& line) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  found->second.busy = false;
  found->second.idle->start(settings_.Idle);
  Send(found->second, line);
  Serve(id);
}

std::string ControlServer::PowerOn() {
  // The reset is handed over as a call, so ResetPace decides whether it is made. The time comes
  // from ResetPace's own clock; settings_.Now serves only the request pace.
  switch (resets_->Ask(ResetPace::Clock::now(), [this] { return station_.RequestReset(); })) {
    case ResetPace::Answer::Asked:
      return "ok power on";
    case ResetPace::Answer::NotAllowed:
      return "refused Notaus-Reset is not enabled: the signal was not stopped";
    case ResetPace::Answer::TooSoon:
      break;
  }
  return std::string("refused ") + ResetPace::kRefusal;
}

std::string ControlServer::Status() const {
  // One snapshot supplies both the signal and the reset permission, so the two belong to the same
  // moment.
  const StationSnapshot snapshot = station_.Snapshot();
  return StatusLine(StationStatus{.Pid = settings_.Pid,
                                  .Extended = settings_.Extended,
                                  .QuickCycle = settings_.QuickCycle,
                                  .Signal = SignalWord(snapshot.Signal),
                                  .PowerOnAllowed = snapshot.ResetAllowed,
                                  .Servers = settings_.Servers});
}

void ControlServer::Send(Client& client, const std::string& line) {
  // The line end is added after OneLine, which would turn it into a space.
  const std::string out = OneLine(line) + "\n";
  client.socket->write(out.data(), static_cast<qint64>(out.size()));
}

// The entry stays in clients_, and counts towards MaxClients, until the disconnected signal brings
// Drop.
void ControlServer::LetGo(Client& client, const std::string& line) {
  Send(client, line);
  client.pending.clear();
  client.socket->disconnectFromServer();  // once the answer is written
}

void ControlServer::Drop(std::uint64_t id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  // Drop runs inside a signal of this very socket, so deletion waits for the event loop. The idle
  // timer is the socket's child and goes with it.
  found->second.socket->deleteLater();
  clients_.erase(found);
}

}  // namespace dcc::local_control
