// SPDX-License-Identifier: GPL-3.0-or-later
// A station on the simulated line with the web throttle on loopback, for the tests
// that talk to it as a browser would: raw HTTP exchanges and WebSockets. The throttle
// runs as in dccstation: on a server thread of its own, with a command writer thread,
// seeing the window's station through its StationControl.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QWebSocket>

#include "net/server_thread.h"
#include "tests/window/window_test_support.h"
#include "throttle/writer_thread.h"
#include "web/access_token.h"
#include "web/page_state.h"
#include "web/tls_identity.h"
#include "web/web_throttle.h"

namespace dcc::web::test {

using namespace std::chrono_literals;
using namespace dcc::test;

inline const std::string kToken(32, 'c');

// Every file of the working directory with its bytes.
inline std::map<std::string, std::string> Files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = dcc::test::ReadFile(entry.path().string());
  return files;
}

// A page's socket and every message it has received, parsed.
class Page {
 public:
  explicit Page(std::unique_ptr<QWebSocket> socket) : socket_(std::move(socket)) {
    QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, [this](const QString& m) {
      messages_.push_back(QJsonDocument::fromJson(m.toUtf8()).object());
      const QString type = messages_.back().value(QStringLiteral("type")).toString();
      if (type == QStringLiteral("state")) state_ = messages_.back();
      if (type == QStringLiteral("delta")) state_ = ApplyDelta(state_, messages_.back());
    });
  }
  bool Open() {
    return PumpUntil([&] { return socket_->state() == QAbstractSocket::ConnectedState; });
  }
  bool Closed() const { return socket_->state() == QAbstractSocket::UnconnectedState; }
  void Send(const char* json) { socket_->sendTextMessage(QString::fromUtf8(json)); }

  // The state the page holds (the whole state with the deltas since applied), or an
  // empty object before the first.
  const QJsonObject& State() const { return state_; }
  QJsonObject Loco(int number) const {
    for (const QJsonValue loco : State().value(QStringLiteral("locos")).toArray())
      if (loco.toObject().value(QStringLiteral("n")).toInt() == number) return loco.toObject();
    return {};
  }
  // Locomotive `number`'s speed value on the line, or -1.
  int LineSpeed(int number) const {
    const QJsonValue line = Loco(number).value(QStringLiteral("line"));
    return line.isObject() ? line.toObject().value(QStringLiteral("speed")).toInt() : -1;
  }
  QString Signal() const { return State().value(QStringLiteral("signal")).toString(); }
  bool LineShows(const QString& text) const {
    for (const QJsonObject& m : messages_)
      if (m.value(QStringLiteral("type")) == QStringLiteral("line"))
        for (const QJsonValue p : m.value(QStringLiteral("packets")).toArray())
          if (p.toObject().value(QStringLiteral("text")).toString() == text) return true;
    return false;
  }
  // Every message received, oldest first.
  const std::vector<QJsonObject>& Messages() const { return messages_; }
  // The last message of `type` received, or an empty object.
  QJsonObject Last(const char* type) const {
    for (auto m = messages_.rbegin(); m != messages_.rend(); ++m)
      if (m->value(QStringLiteral("type")).toString() == QLatin1String(type)) return *m;
    return {};
  }
  // How many messages of `type` ("state", "delta", "line", "refused") it has received.
  std::size_t Count(const char* type) const {
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(), [type](const QJsonObject& m) {
      return m.value(QStringLiteral("type")).toString() == QLatin1String(type);
    }));
  }
  // The messages of the refusals received, oldest first.
  std::vector<std::string> Refusals() const {
    std::vector<std::string> refusals;
    for (const QJsonObject& m : messages_)
      if (m.value(QStringLiteral("type")) == QStringLiteral("refused"))
        refusals.push_back(m.value(QStringLiteral("message")).toString().toStdString());
    return refusals;
  }

 private:
  std::unique_ptr<QWebSocket> socket_;
  std::vector<QJsonObject> messages_;
  QJsonObject state_;
};

struct Reply {
  int status = 0;  // 0: closed without an answer
  std::string text;
};

// The session cookie the token gives.
inline std::string Cookie() { return "dccsession=" + SessionCookieValue(kToken); }

// A WebSocket to the throttle at `host` ("127.0.0.1:PORT"), opening; over TLS (wss)
// trusting `tls`'s authorities when it is given.
inline std::unique_ptr<QWebSocket> OpenSocket(const std::string& host, const std::string& origin,
                                              const std::string& cookie,
                                              const std::optional<QSslConfiguration>& tls = std::nullopt) {
  auto socket = std::make_unique<QWebSocket>(QString::fromStdString(origin));
  if (tls) socket->setSslConfiguration(*tls);
  QNetworkRequest request(QUrl(QString::fromStdString((tls ? "wss://" : "ws://") + host + "/ws")));
  request.setRawHeader("Cookie", QByteArray::fromStdString(cookie));
  socket->open(request);
  return socket;
}

// A page logged in from the page's own origin, open.
inline std::unique_ptr<Page> OpenPage(const std::string& host,
                                      const std::optional<QSslConfiguration>& tls = std::nullopt) {
  auto page = std::make_unique<Page>(OpenSocket(host, (tls ? "https://" : "http://") + host, Cookie(), tls));
  EXPECT_TRUE(page->Open());
  return page;
}

class ThrottleOnLoopbackTest : public dcc::test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    dcc::test::WriteFile("aktuell.txt", dcc::test::kMarker);
    dcc::test::WriteLoco(7, "+05", "110000000");
    windowed_ = std::make_unique<WindowedStation>(
        ControllerSettings{.Port = "sim", .Backends = {.Sim = &line_}, .Extended = {.On = extended_}});
    ASSERT_TRUE(windowed_->Start());
    station_ = &windowed_->station;
    writer_ = std::make_unique<throttle::WriterThread>(std::filesystem::current_path(),
                                                       throttle::WriterOptions{.extended = extended_});
    std::optional<QSslConfiguration> tls;
    if (tls_) {
      // A certificate for 127.0.0.1 made now; the client side trusts exactly it.
      ASSERT_EQ(std::system("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                            "-subj /CN=test -addext subjectAltName=IP:127.0.0.1 -keyout station.key "
                            "-out station.crt >/dev/null 2>&1"),
                0);
      TlsIdentityRead identity = LoadTlsIdentity("station.crt", "station.key");
      ASSERT_TRUE(identity.Configuration) << identity.Refusal;
      tls = identity.Configuration;
      clientTls_ = QSslConfiguration::defaultConfiguration();
      clientTls_->setCaCertificates({tls->localCertificate()});
    }
    servers_ = std::make_unique<ServerThread>();
    throttle_ = &servers_->Make<WebThrottle>(*station_, *writer_,
                                             WebThrottleSettings{.Where = {QHostAddress(QHostAddress::LocalHost), 0},
                                                                 .Token = kToken,
                                                                 .Tls = tls,
                                                                 .MaxConnections = 4,
                                                                 .HeadTimeout = 300ms,
                                                                 .Extended = extended_,
                                                                 .PushSoftCap = pushSoftCap_,
                                                                 .PushHardCap = pushHardCap_,
                                                                 .WebSocketSendBuffer = sendBuffer_,
                                                                 .Programming = programming_});
    ASSERT_EQ(servers_->Call([&] { return throttle_->Start(); }), "");
    port_ = servers_->Call([&] { return throttle_->Server().Port(); });
    host_ = "127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    servers_.reset();
    writer_.reset();
    windowed_.reset();
    WorkDirTest::TearDown();
  }

  // The server's connections now, asked on its thread.
  std::size_t Connections() { return servers_->Call([&] { return throttle_->Server().Connections(); }); }

  // Sends `request` on a new connection (from the loopback address `from`); the answer
  // once it is whole, or 0 when the server closed the connection without one.
  Reply Exchange(const std::string& request, const char* from = "127.0.0.1") {
    QTcpSocket socket;
    EXPECT_TRUE(socket.bind(QHostAddress(QString::fromLatin1(from))));
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
    // A connection over the limit may be closed before it is seen open.
    EXPECT_TRUE(dcc::test::PumpUntil([&] {
      return socket.state() == QAbstractSocket::ConnectedState ||
             socket.state() == QAbstractSocket::UnconnectedState;
    }));
    socket.write(request.data(), static_cast<qint64>(request.size()));
    QByteArray received;
    const auto whole = [&] {
      received += socket.readAll();
      const qsizetype end = received.indexOf("\r\n\r\n");
      if (end < 0) return false;
      const qsizetype length = received.indexOf("Content-Length: ");
      if (length < 0 || length > end) return true;
      const qsizetype value = length + 16;
      const int size = received.mid(value, received.indexOf("\r\n", value) - value).toInt();
      return received.size() >= end + 4 + size;
    };
    EXPECT_TRUE(dcc::test::PumpUntil([&] {
      return whole() || socket.state() == QAbstractSocket::UnconnectedState;
    }));
    received += socket.readAll();
    Reply reply;
    reply.text = received.toStdString();
    if (received.startsWith("HTTP/1.1 ")) reply.status = received.mid(9, 3).toInt();
    return reply;
  }

  std::unique_ptr<QWebSocket> OpenSocket(const std::string& origin, const std::string& cookie) {
    return test::OpenSocket(host_, origin, cookie);
  }
  std::unique_ptr<Page> OpenPage() { return test::OpenPage(host_, clientTls_); }

  bool extended_ = false;  // a station with --extended and its web throttle; set before SetUp
  bool tls_ = false;       // the throttle over TLS, with a certificate made at SetUp; set before it
  std::optional<QSslConfiguration> clientTls_;  // with tls_: a client's, trusting that certificate
  // The throttle's push caps and its sockets' send buffer (WebThrottleSettings); set before SetUp.
  qint64 pushSoftCap_ = WebThrottleSettings{}.PushSoftCap;
  qint64 pushHardCap_ = WebThrottleSettings{}.PushHardCap;
  int sendBuffer_ = 0;
  programming::ProgrammingThread* programming_ = nullptr;  // the programming page's; set before SetUp
  SimulatedLine line_;
  std::unique_ptr<WindowedStation> windowed_;
  StationControl* station_ = nullptr;  // the controller of windowed_
  std::unique_ptr<throttle::WriterThread> writer_;
  std::unique_ptr<ServerThread> servers_;  // destroyed first: the throttle with it
  WebThrottle* throttle_ = nullptr;        // lives on servers_
  quint16 port_ = 0;
  std::string host_;
};

}  // namespace dcc::web::test
