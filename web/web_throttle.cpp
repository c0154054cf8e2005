#include "web/web_throttle.h"

#include <cmath>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include "web/loco_view.h"

namespace dcc::web {
namespace {

using Clock = std::chrono::steady_clock;
using throttle::CommandError;
using throttle::Direction;
using throttle::LocoCommand;
using throttle::LocoState;

constexpr std::chrono::milliseconds kStateEvery{50};
constexpr std::chrono::milliseconds kLineEvery{250};
constexpr std::chrono::milliseconds kScanEvery{1000};
constexpr std::chrono::milliseconds kPendingScanEvery{200};
constexpr std::chrono::seconds kWatchLimit{30};
constexpr int kLinePacketsPerPush = 30;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const char* SignalText(SignalState state) {
  switch (state) {
    case SignalState::Running: return "running";
    case SignalState::Stopped: return "stopped";
    case SignalState::PortLost: return "port lost";
  }
  return "stopped";
}

// A JSON number that is a whole number within int's range.
std::optional<int> WholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (std::floor(d) != d || std::fabs(d) > 1e6) return std::nullopt;
  return static_cast<int>(d);
}

// The locomotive command in a message, or nothing when the message is malformed (then
// the socket is closed). Values out of range are left for CheckCommand to refuse.
std::optional<LocoCommand> ReadLocoCommand(const QJsonObject& message) {
  LocoCommand command;
  const std::optional<int> number = WholeNumber(message.value(QStringLiteral("number")));
  if (!number) return std::nullopt;
  command.number = *number;
  if (message.contains(QStringLiteral("speed"))) {
    command.speed_value = WholeNumber(message.value(QStringLiteral("speed")));
    if (!command.speed_value) return std::nullopt;
  }
  if (message.contains(QStringLiteral("direction"))) {
    const QJsonValue direction = message.value(QStringLiteral("direction"));
    if (direction == QStringLiteral("forward"))
      command.direction = Direction::Forward;
    else if (direction == QStringLiteral("reverse"))
      command.direction = Direction::Reverse;
    else
      return std::nullopt;
  }
  const bool hasFunction = message.contains(QStringLiteral("function"));
  if (hasFunction != message.contains(QStringLiteral("on"))) return std::nullopt;
  if (hasFunction) {
    const std::optional<int> index = WholeNumber(message.value(QStringLiteral("function")));
    const QJsonValue on = message.value(QStringLiteral("on"));
    if (!index || !on.isBool()) return std::nullopt;
    command.functions.push_back({*index, on.toBool()});
  }
  for (const QString& key : message.keys())
    if (key != QLatin1String("op") && key != QLatin1String("number") && key != QLatin1String("speed") &&
        key != QLatin1String("direction") && key != QLatin1String("function") && key != QLatin1String("on"))
      return std::nullopt;
  return command;
}

// Which packets show a command's effect: speed and direction in the speed packet, FL in
// it and in group one, F1 to F4 in group one, F5 to F8 in group two.
unsigned KindsOf(const LocoCommand& command) {
  unsigned kinds = 0;
  if (command.speed_value || command.direction) kinds |= 1;
  for (const throttle::FunctionChange& f : command.functions)
    kinds |= f.index == 0 ? 1 | 2 : f.index <= 4 ? 2 : 4;
  return kinds == 0 ? 1 | 2 | 4 : kinds;
}

bool Shows(const PacketMeaning& m, const LocoState& s, unsigned kinds) {
  // The station's locomotives have short addresses; long 3 is another decoder than 3.
  if (m.longAddress || m.address != s.number) return false;
  const auto& f = s.functions;
  switch (m.kind) {
    case PacketKind::SpeedDirection:
      return (kinds & 1) != 0 && m.forward == (s.direction == Direction::Forward) &&
             m.speedBits == s.speed_value && m.headlight == f[0];
    case PacketKind::FunctionGroupOne:
      return (kinds & 2) != 0 && m.headlight == f[0] &&
             m.functions == ((f[1] ? 1 : 0) | (f[2] ? 2 : 0) | (f[3] ? 4 : 0) | (f[4] ? 8 : 0));
    case PacketKind::FunctionGroupTwo:
      return (kinds & 4) != 0 && m.firstFunction == 5 &&
             m.functions == ((f[5] ? 1 : 0) | (f[6] ? 2 : 0) | (f[7] ? 4 : 0) | (f[8] ? 8 : 0));
    default:
      return false;
  }
}

QByteArray Json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

}  // namespace

WebThrottle::WebThrottle(TForm1& window, WebThrottleSettings settings)
    : window_(window),
      directory_(std::move(settings.Directory)),
      server_(WebServerSettings{.Where = settings.Where,
                                .Token = std::move(settings.Token),
                                .MaxConnections = settings.MaxConnections,
                                .HeadTimeout = settings.HeadTimeout,
                                .IdleTimeout = settings.IdleTimeout}),
      writer_(std::make_unique<throttle::CommandWriter>(directory_)) {
  writerContext_ = new QObject;
  writerContext_->moveToThread(&writerThread_);
  writerThread_.setObjectName(QStringLiteral("command writer"));
  writerThread_.start();

  connect(&server_, &WebServer::WebSocketReady, this, [this](QWebSocket* s) { Adopt(s); });
  connect(&window_, &TForm1::SignalStateChanged, this, [this](SignalState state) {
    if (state != SignalState::Running) line_.SignalStopped();
    ScheduleState();
  });
  connect(&window_, &TForm1::ErrorShown, this, [this](const QString& message) {
    if (message.toStdString() == lastError_) return;
    lastError_ = message.toStdString();
    ScheduleState();
  });
  connect(&window_, &TForm1::LocoStatusChanged, this, [this](int) { ScheduleState(); });
  connect(&window_, &TForm1::LineBytesQueued, this,
          [this](const ByteString& bytes) { line_.BytesQueued(bytes, Clock::now()); });
  line_.SetPacketObserver([this](const LinePacket& p) { Watch(p); });

  stateTimer_.setSingleShot(true);
  connect(&stateTimer_, &QTimer::timeout, this, [this] { SendState(); });
  connect(&lineTimer_, &QTimer::timeout, this, [this] { SendLine(); });
  connect(&scanTimer_, &QTimer::timeout, this, [this] { Scan(); });
  connect(&pingTimer_, &QTimer::timeout, this, [this] { Ping(); });
}

WebThrottle::~WebThrottle() {
  std::vector<QPointer<QWebSocket>> sockets;
  for (const Client& c : clients_) sockets.push_back(c.socket);
  for (const QPointer<QWebSocket>& socket : sockets) {
    if (!socket) continue;
    socket->disconnect(this);
    socket->abort();
  }
  writerThread_.quit();
  writerThread_.wait();
  delete writerContext_;
}

std::string WebThrottle::Start() { return server_.Start(); }

std::string WebThrottle::Url() const {
  return "http://" + DescribeAddress(server_.Address(), server_.Port()) + "/";
}

template <typename Work>
void WebThrottle::OnWriterThread(Work&& work) {
  QMetaObject::invokeMethod(writerContext_, std::forward<Work>(work), Qt::QueuedConnection);
}

void WebThrottle::Adopt(QWebSocket* socket) {
  socket->setParent(this);
  socket->setMaxAllowedIncomingMessageSize(kMessageBytes);
  socket->setMaxAllowedIncomingFrameSize(kMessageBytes);
  const auto now = Clock::now();
  clients_.push_back(Client{socket, now, now, 0});
  connect(socket, &QWebSocket::textMessageReceived, this,
          [this, socket](const QString& m) { Received(socket, m); });
  connect(socket, &QWebSocket::binaryMessageReceived, this,
          [socket] { socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("text only")); });
  connect(socket, &QWebSocket::pong, this, [this, socket] {
    for (Client& c : clients_)
      if (c.socket == socket) c.lastHeard = Clock::now();
  });
  connect(socket, &QWebSocket::disconnected, this, [this, socket] {
    std::erase_if(clients_, [socket](const Client& c) { return c.socket == socket || !c.socket; });
    socket->deleteLater();
    if (clients_.empty()) {
      lineTimer_.stop();
      scanTimer_.stop();
      pingTimer_.stop();
    }
  });
  if (!lineTimer_.isActive()) lineTimer_.start(kLineEvery);
  if (!scanTimer_.isActive()) scanTimer_.start(kScanEvery);
  if (!pingTimer_.isActive()) pingTimer_.start(kPing);
  socket->sendTextMessage(QString::fromUtf8(StateMessage()));
  Scan();
}

void WebThrottle::Refuse(QWebSocket* socket, const std::string& message) {
  socket->sendTextMessage(QString::fromUtf8(Json(QJsonObject{
      {QStringLiteral("type"), QStringLiteral("refused")},
      {QStringLiteral("message"), QString::fromStdString(message)}})));
}

void WebThrottle::Received(QWebSocket* socket, const QString& text) {
  const auto now = Clock::now();
  for (Client& c : clients_) {
    if (c.socket != socket) continue;
    c.lastHeard = now;
    if (now - c.windowStart >= std::chrono::seconds(1)) {
      c.windowStart = now;
      c.messagesInWindow = 0;
    }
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
  const QJsonObject message = document.object();
  const QJsonValue op = message.value(QStringLiteral("op"));
  if (op == QStringLiteral("stop") && message.size() == 1) {
    window_.RequestEmergencyStop();
    ScheduleState();
  } else if (op == QStringLiteral("reset") && message.size() == 1) {
    if (!window_.RequestReset()) Refuse(socket, "Notaus-Reset is not enabled: the signal was not stopped");
    ScheduleState();
  } else if (op == QStringLiteral("loco")) {
    const std::optional<LocoCommand> command = ReadLocoCommand(message);
    if (!command) return malformed();
    Command(socket, *command, now);
  } else {
    malformed();
  }
}

void WebThrottle::Command(QWebSocket* socket, const LocoCommand& command, Clock::time_point since) {
  try {
    throttle::CheckCommand(command);
  } catch (const CommandError& e) {
    return Refuse(socket, e.what());
  }
  QPointer<QWebSocket> asker(socket);
  OnWriterThread([this, command, asker, since] {
    const auto started = Clock::now();
    std::optional<throttle::AppliedCommand> applied;
    std::string failure;
    try {
      applied = writer_->Apply(command);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const double workMs = Ms(Clock::now() - started);
    QMetaObject::invokeMethod(this, [this, command, asker, since, applied, failure, workMs] {
      lastFileWorkMs_ = workMs;
      if (!applied) {
        if (asker) Refuse(asker, failure);
        return;
      }
      asked_[command.number] = applied->state;
      pending_[command.number] = Pending{nextPendingId_++, applied->entry};
      watches_[command.number] = LatencyWatch{applied->state, KindsOf(command), since};
      if (!scanTimer_.isActive() || scanTimer_.interval() != kPendingScanEvery.count())
        scanTimer_.start(kPendingScanEvery);
      ScheduleState();
    }, Qt::QueuedConnection);
  });
}

void WebThrottle::Scan() {
  if (scanRunning_) return;
  scanRunning_ = true;
  std::map<int, Pending> pending = pending_;
  OnWriterThread([this, pending] {
    std::vector<LocoState> states;
    try {
      for (int n : writer_->LocosWithFiles()) {
        try {
          states.push_back(writer_->ReadState(n));
        } catch (const CommandError&) {
          // A file another program is writing, or one that makes no sense: left out.
        }
      }
    } catch (const CommandError&) {
      // The directory cannot be listed: the page keeps what it had.
    }
    std::vector<std::uint64_t> taken;
    for (const auto& [number, p] : pending)
      if (writer_->IsTaken(p.entry)) taken.push_back(p.id);
    QMetaObject::invokeMethod(this, [this, states = std::move(states), taken = std::move(taken)] {
      scanRunning_ = false;
      std::map<int, LocoState> asked;
      for (const LocoState& s : states) asked[s.number] = s;
      for (const auto& [number, p] : pending_)  // a command newer than the scan wins
        if (!asked.count(number) && asked_.count(number)) asked[number] = asked_.at(number);
      bool changed = asked != asked_;
      asked_ = std::move(asked);
      for (std::uint64_t id : taken)
        changed |= std::erase_if(pending_, [id](const auto& e) { return e.second.id == id; }) > 0;
      if (pending_.empty() && scanTimer_.interval() != kScanEvery.count()) {
        if (clients_.empty())
          scanTimer_.stop();
        else
          scanTimer_.start(kScanEvery);
      }
      if (changed) ScheduleState();
    }, Qt::QueuedConnection);
  });
}

void WebThrottle::Watch(const LinePacket& packet) {
  const auto found = watches_.find(packet.meaning.address);
  if (found == watches_.end()) return;
  const LatencyWatch& watch = found->second;
  if (packet.when - watch.since > kWatchLimit) {
    watches_.erase(found);
    return;
  }
  if (!Shows(packet.meaning, watch.expected, watch.kinds)) return;
  lastLatencyMs_ = std::max(0.0, Ms(packet.when - watch.since));
  watches_.erase(found);
  ScheduleState();
}

void WebThrottle::ScheduleState() {
  if (!clients_.empty() && !stateTimer_.isActive()) stateTimer_.start(kStateEvery);
}

QByteArray WebThrottle::StateMessage() const {
  QJsonArray locos;
  std::map<int, bool> numbers;
  for (const auto& [n, s] : asked_) numbers[n] = true;
  for (const auto& [n, p] : pending_) numbers[n] = true;
  for (const auto& [n, unused] : numbers) {
    QJsonObject loco{{QStringLiteral("n"), n}};
    const std::optional<LocoState> line =
        window_.Core.EverListed[static_cast<std::size_t>(n)] == 1
            ? StateOfStatusLine(n, window_.Core.StoredStatus[static_cast<std::size_t>(n)])
            : std::nullopt;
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
    loco.insert(QStringLiteral("pending"), pending_.count(n) > 0 && !onLine);
    locos.append(loco);
  }
  QJsonObject state{
      {QStringLiteral("type"), QStringLiteral("state")},
      {QStringLiteral("signal"), QString::fromLatin1(SignalText(window_.CurrentSignalState()))},
      {QStringLiteral("reset"), window_.ResetEnabled()},
      {QStringLiteral("error"), QString::fromStdString(lastError_)},
      {QStringLiteral("latencyMs"), lastLatencyMs_ ? QJsonValue(*lastLatencyMs_) : QJsonValue()},
      {QStringLiteral("fileWorkMs"), lastFileWorkMs_ ? QJsonValue(*lastFileWorkMs_) : QJsonValue()},
      {QStringLiteral("locos"), locos}};
  return Json(state);
}

void WebThrottle::SendState() {
  const QString message = QString::fromUtf8(StateMessage());
  for (const Client& c : clients_)
    if (c.socket) c.socket->sendTextMessage(message);
}

void WebThrottle::SendLine() {
  std::vector<LinePacket> packets = line_.Take();
  if (packets.empty() || clients_.empty()) return;
  const auto now = Clock::now();
  QJsonArray items;
  int count = 0;
  for (auto p = packets.rbegin(); p != packets.rend() && count < kLinePacketsPerPush; ++p, ++count)
    items.append(QJsonObject{{QStringLiteral("agoMs"), std::round(Ms(now - p->when))},
                             {QStringLiteral("text"), QString::fromStdString(p->text)}});
  const QString message = QString::fromUtf8(
      Json(QJsonObject{{QStringLiteral("type"), QStringLiteral("line")}, {QStringLiteral("packets"), items}}));
  for (const Client& c : clients_)
    if (c.socket) c.socket->sendTextMessage(message);
}

void WebThrottle::Ping() {
  const auto now = Clock::now();
  std::vector<QPointer<QWebSocket>> silent;
  for (const Client& c : clients_) {
    if (!c.socket) continue;
    if (now - c.lastHeard > kSilentLimit)
      silent.push_back(c.socket);
    else
      c.socket->ping();
  }
  for (const QPointer<QWebSocket>& socket : silent)
    if (socket) socket->abort();  // its disconnected signal takes it off the list
}

}  // namespace dcc::web
