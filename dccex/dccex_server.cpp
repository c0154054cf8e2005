// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/dccex_server.h"

#include <algorithm>
#include <string_view>

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include "dccex/loco_report.h"

namespace dcc::dccex {

DccExServer::DccExServer(TForm1& window, DccExSettings settings)
    : window_(window),
      settings_(std::move(settings)),
      kinds_(settings_.Directory, throttle::WriterOptions{.extended = settings_.Extended}),
      writer_(
          settings_.Directory,
          [log = settings_.Log](const std::string& message) {
            if (log) std::fprintf(log, "dccstation: DCC-EX: %s\n", message.c_str());
          },
          [this](WriterReply reply) {
            QMetaObject::invokeMethod(this, [this, reply = std::move(reply)] { Deliver(reply); }, Qt::QueuedConnection);
          }) {
  connect(&server_, &QTcpServer::newConnection, this, &DccExServer::Accept);
  connect(&server_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
    Note(refusals_, "cannot accept a connection: " + server_.errorString().toStdString());
  });
  connect(&window_, &TForm1::LocoStatusChanged, this, &DccExServer::LocoChanged);
  connect(&window_, &TForm1::SignalStateChanged, this, &DccExServer::SignalChanged);
  lastRunning_ = Running();
}

DccExServer::~DccExServer() {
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

bool DccExServer::Running() const { return window_.CurrentSignalState() == SignalState::Running; }

StationView DccExServer::View() const {
  StationView view;
  view.running = Running();
  view.loco = [this](int n) { return LineStateOfStatus(n, window_.Core.StoredStatus.at(n)); };
  view.version = settings_.Version;
  view.extended = settings_.Extended;
  view.kind = [this](int n) { return kinds_.KindOf(n); };
  return view;
}

void DccExServer::Note(RefusalLog& log, const std::string& what) {
  if (const auto line = log.Take(what, RefusalLog::Clock::now()); line && settings_.Log)
    std::fprintf(settings_.Log, "dccstation: DCC-EX: %s\n", line->c_str());
}

void DccExServer::Accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    const QHostAddress peer = socket->peerAddress();
    std::string why;
    if (settings_.Allow && !settings_.Allow->Allows(peer))
      why = "not in --dccex-allow";
    else if (ClientCount() >= kMaxClients)
      why = std::to_string(kMaxClients) + " clients are connected already";
    if (!why.empty()) {
      socket->abort();
      socket->deleteLater();
      Note(refusals_, "refused a connection from " + peer.toString().toStdString() + ": " + why);
      continue;
    }
    socket->setReadBufferSize(kReadChunk);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Client& client = clients_.emplace_back();
    client.id = nextClient_++;
    client.socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, &client] { Read(client); });
    connect(socket, &QTcpSocket::disconnected, this, [this, &client] {
      if (client.closed) return;
      client.closed = true;
      client.socket->disconnect(this);
      client.socket->deleteLater();
      ScheduleSweep();
    });
  }
}

void DccExServer::Read(Client& client) {
  client.readPosted = false;
  const QByteArray bytes = client.socket->read(kReadChunk);
  frames_.clear();
  client.reader.Feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                     frames_);
  for (const Frame& frame : frames_) {
    if (client.closed) break;
    if (!client.rate.Take(CommandRate::Clock::now())) {
      Close(client, "more than " + std::to_string(kCommandsPerSecond) + " commands a second");
      break;
    }
    Serve(client, frame);
  }
  // The rest after the station's own events; readyRead comes only for new bytes.
  if (!client.closed && !client.readPosted && client.socket->bytesAvailable() > 0) {
    client.readPosted = true;
    QTimer::singleShot(0, this, [this, socket = QPointer<QTcpSocket>(client.socket)] {
      const auto found = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) {
        return !c.closed && c.socket == socket.data();
      });
      if (socket && found != clients_.end()) Read(*found);
    });
  }
}

void DccExServer::Serve(Client& client, const Frame& frame) {
  const Response response = HandleFrame(frame, View());
  for (const std::string& reply : response.replies) Send(client, reply);
  for (WriterJob& job : JobsOf(response, client.id)) writer_.Push(std::move(job));
  if (response.power != PowerRequest::None) Power(client, response.power);
}

void DccExServer::Power(Client& client, PowerRequest request) {
  const bool before = Running();
  if (request == PowerRequest::Stop)
    window_.RequestEmergencyStop();
  else
    window_.RequestReset();  // does nothing unless "Notaus-Reset" is enabled
  // A change has been broadcast (SignalChanged); the sender still wants an answer.
  if (Running() == before) Send(client, PowerReport(before));
}

void DccExServer::Send(Client& client, const std::string& reply) {
  if (client.closed) return;
  const std::string line = reply + "\n";
  client.socket->write(line.data(), static_cast<qint64>(line.size()));
  if (client.socket->bytesToWrite() > settings_.OutputLimit)
    Close(client, "more than " + std::to_string(settings_.OutputLimit) + " bytes of replies not taken");
}

void DccExServer::Broadcast(const std::string& reply) {
  for (Client& client : clients_) Send(client, reply);
}

void DccExServer::Deliver(const WriterReply& reply) {
  if (!reply.client) return Broadcast(reply.text);
  for (Client& client : clients_) {
    if (client.id == *reply.client) Send(client, reply.text);  // nothing once it has closed
  }
}

void DccExServer::Close(Client& client, const std::string& why) {
  if (client.closed) return;
  client.closed = true;
  const std::string peer = client.socket->peerAddress().toString().toStdString();
  client.socket->disconnect(this);
  client.socket->abort();
  client.socket->deleteLater();
  Note(closings_, "closed the connection from " + peer + ": " + why);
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
  if (number < throttle::kLowestNumber || number > throttle::kHighestNumber) return;
  Broadcast(LocoReport(LineStateOfStatus(number, window_.Core.StoredStatus.at(number))));
}

void DccExServer::SignalChanged() {
  const bool running = Running();
  if (running == lastRunning_) return;  // stopped -> port lost is no news for a throttle
  lastRunning_ = running;
  Broadcast(PowerReport(running));
}

}  // namespace dcc::dccex
