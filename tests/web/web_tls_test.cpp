// SPDX-License-Identifier: GPL-3.0-or-later
// The web throttle over TLS (--http-cert, --http-key), on loopback: the identity read at
// the start, and the server as a browser and as bad clients meet it. The certificates
// are made here, at test time, with the openssl program; nothing secret is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QNetworkRequest>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>

#include "tests/support/event_pump.h"
#include "tests/support/work_dir.h"
#include "web/access_token.h"
#include "web/tls_identity.h"
#include "web/web_server.h"

namespace dcc::web {
namespace {

using namespace std::chrono_literals;

// A self-signed certificate for 127.0.0.1 and its key, made by openssl in the working
// directory as `name`.crt and `name`.key.
void MakeCertificate(const std::string& name, const std::string& algorithm = "ec -pkeyopt ec_paramgen_curve:prime256v1") {
  const std::string command = "openssl req -x509 -newkey " + algorithm + " -nodes -days 2 -subj /CN=dccstation-test"
                              " -addext subjectAltName=IP:127.0.0.1 -keyout " + name + ".key -out " + name +
                              ".crt >/dev/null 2>&1";
  // A fatal assertion leaves just this helper, not the calling test, which runs on without the
  // files. The command is printed because openssl's own messages were discarded.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class TlsIdentityTest : public test::WorkDirTest {};

// Each row of the table is one call of LoadTlsIdentity on files made at the top, so a new kind of
// refusal needs its file made there and a row here.
TEST_F(TlsIdentityTest, ACertificateAndItsOwnKeyAreTakenAnythingElseRefusedWithTheReason) {
  MakeCertificate("ec");
  MakeCertificate("rsa", "rsa:2048");
  // This is the key from ec.key again, now encrypted. As it does belong to ec.crt, a refusal of
  // locked.key comes from the passphrase and not from a mismatch.
  ASSERT_EQ(std::system("openssl pkey -in ec.key -aes128 -passout pass:secret -out locked.key 2>/dev/null"), 0);
  // The PEM markers are in place and just the body is bad, so looking for the BEGIN line alone
  // would not be enough to refuse it.
  test::WriteFile("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);  // must be refused, not waited on

  struct Case {
    const char* name;
    const char* certificate;
    const char* key;
    // It is matched as a substring, so a row may give the whole message or just its telling part.
    const char* refusal;  // found in the refusal; empty: taken
  };
  // clang-format off
  const Case cases[] = {
    {"EC, its own key",         "ec.crt",      "ec.key",     ""},
    {"RSA, its own key",        "rsa.crt",     "rsa.key",    ""},
    {"another certificate's",   "ec.crt",      "rsa.key",    "--http-key rsa.key and --http-cert ec.crt: the key is not the certificate's"},
    {"same kind, another key",  "rsa.crt",     "ec.key",     "the key is not the certificate's"},
    {"a missing certificate",   "none.crt",    "ec.key",     "--http-cert none.crt: No such file or directory"},
    {"a missing key",           "ec.crt",      "none.key",   "--http-key none.key: No such file or directory"},
    {"a FIFO as the key",       "ec.crt",      "fifo",       "--http-key fifo: not a regular file"},
    {"a directory",             ".",           "ec.key",     "--http-cert .: not a regular file"},
    {"no certificate in it",    "garbage.pem", "ec.key",     "--http-cert garbage.pem: no PEM certificate in it"},
    {"the key as certificate",  "ec.key",      "ec.key",     "--http-cert ec.key: no PEM certificate in it"},
    {"the certificate as key",  "ec.crt",      "ec.crt",     "--http-key ec.crt: no PEM private key in it"},
    {"a key with a passphrase", "ec.crt",      "locked.key", "--http-key locked.key: no PEM private key in it"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TlsIdentityRead read = LoadTlsIdentity(c.certificate, c.key);
    if (*c.refusal == '\0') {
      ASSERT_TRUE(read.Configuration.has_value()) << read.Refusal;
      EXPECT_FALSE(read.Configuration->privateKey().isNull());
      EXPECT_EQ(read.Configuration->localCertificateChain().size(), 1);
      // The certificate's common name is dccstation-test, so this value shows that Subject reports
      // the alternative name, the one clients check.
      EXPECT_EQ(read.Subject, "127.0.0.1");
      EXPECT_TRUE(read.Warnings.empty());
    } else {
      EXPECT_FALSE(read.Configuration.has_value());
      EXPECT_NE(read.Refusal.find(c.refusal), std::string::npos) << read.Refusal;
    }
  }
}

// The server with a fresh certificate for 127.0.0.1 (127.0.0.2 and up stand for other peers).
class WebServerTlsTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    // The certificate's file names are relative, so the base class's set-up has to come before
    // they are written and read.
    WorkDirTest::SetUp();
    MakeCertificate("station");
    TlsIdentityRead identity = LoadTlsIdentity("station.crt", "station.key");
    ASSERT_TRUE(identity.Configuration.has_value()) << identity.Refusal;
    // The clients' side needs the certificate too: Trusting() makes it their one authority.
    certificate_ = identity.Configuration->localCertificate();
    WebServerSettings settings;
    // Port 0 lets the system choose a free port. The number is known after Start(), which is why
    // host_ is built below it.
    settings.Where = {QHostAddress(QHostAddress::LocalHost), 0};
    settings.Token = kToken;
    settings.Tls = identity.Configuration;
    settings.MaxConnections = 4;  // 2 per address, 2 kept for new ones
    // Kept short because some tests leave handshakes unfinished and wait for the server to give
    // them up.
    settings.HandshakeTimeout = 300ms;
    server_ = std::make_unique<WebServer>(std::move(settings));
    ASSERT_EQ(server_->Start(), "");
    host_ = "127.0.0.1:" + std::to_string(server_->Port());
    // The fixture takes ownership of the socket handed over; a later one replaces and deletes the
    // earlier. While served_ is null, no upgrade has been accepted.
    QObject::connect(server_.get(), &WebServer::WebSocketReady, [this](QWebSocket* socket) { served_.reset(socket); });
  }
  // Undone in the reverse order of the set-up: the socket that came out of the server, then the
  // server, then the working directory.
  void TearDown() override {
    served_.reset();
    server_.reset();
    WorkDirTest::TearDown();
  }

  // A client that trusts exactly the station's certificate, as a phone with it installed.
  QSslConfiguration Trusting() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This replaces the system's authorities instead of adding to them. A self-signed certificate
    // is its own issuer, so verification succeeds with it alone in the list.
    configuration.setCaCertificates({certificate_});
    return configuration;
  }

  std::unique_ptr<QSslSocket> ConnectEncrypted(const char* from = "127.0.0.1") {
    auto socket = std::make_unique<QSslSocket>();
    socket->setSslConfiguration(Trusting());
    // Binding before connecting fixes the source address, by which the server counts a peer's
    // share. EXPECT is used because a fatal assertion cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(from))));
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server_->Port());
    // A TCP connection is not enough here: isEncrypted() turns true once the handshake is through.
    // After a failure the caller still gets the socket, unencrypted.
    EXPECT_TRUE(test::PumpUntil([&] { return socket->isEncrypted(); })) << socket->errorString().toStdString();
    return socket;
  }

  // One request over `socket`, the answer once it is whole or the connection closed.
  static std::string Exchange(QTcpSocket& socket, const std::string& request) {
    socket.write(request.data(), static_cast<qint64>(request.size()));
    QByteArray received;
    EXPECT_TRUE(test::PumpUntil([&] {
      // Each poll appends what has arrived, so the searches below run over the whole answer so
      // far, even when a header was split between two reads.
      received += socket.readAll();
      const qsizetype end = received.indexOf("\r\n\r\n");
      const qsizetype length = received.indexOf("Content-Length: ");
      // Without a complete head or a length there is no telling where the answer ends, so the
      // connection's close has to mark it.
      if (end < 0 || length < 0) return socket.state() == QAbstractSocket::UnconnectedState;
      // 16 is the length of "Content-Length: ". With that header at offset 100 and its line end at
      // 119, the number starts at 116 and has 119 - 100 - 16 = 3 digits.
      const int size = received.mid(length + 16, received.indexOf("\r\n", length) - length - 16).toInt();
      // The 4 is the blank line's "\r\n\r\n". A head ending at offset 200 with a length of 512 is
      // whole at 716 bytes.
      return received.size() >= end + 4 + size;
    }));
    return received.toStdString();
  }

  const std::string kToken = std::string(32, '5') + std::string(32, 'a');
  std::unique_ptr<WebServer> server_;
  std::unique_ptr<QWebSocket> served_;  // the last WebSocket the server handed over
  QSslCertificate certificate_;
  std::string host_;
};

TEST_F(WebServerTlsTest, ServesThePagesAndTheLoginOverHttps) {
  EXPECT_EQ(server_->Scheme(), "https");
  // All three requests of this test use this one connection, so the server must also keep it open
  // after refusing a login.
  const std::unique_ptr<QSslSocket> socket = ConnectEncrypted();
  const std::string page = Exchange(*socket, "GET /login HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 ")) << page.substr(0, 200);
  EXPECT_NE(page.find("X-Frame-Options: DENY\r\n"), std::string::npos);
  EXPECT_NE(page.find("<form"), std::string::npos);

  // The page's own origin is https now; the plain one is another site's.
  const std::string body = "token=" + kToken;
  // Both logins send the same correct token, so the differing answers can come from the Origin
  // header alone. The body is 6 + 64 = 70 bytes.
  const auto login = [&](const std::string& origin) {
    return Exchange(*socket, "POST /login HTTP/1.1\r\nHost: " + host_ + "\r\nOrigin: " + origin +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  const std::string foreign = login("http://" + host_);
  EXPECT_TRUE(foreign.starts_with("HTTP/1.1 403 ")) << foreign.substr(0, 200);
  const std::string own = login("https://" + host_);
  EXPECT_TRUE(own.starts_with("HTTP/1.1 303 ")) << own.substr(0, 200);
  // Secure keeps the browser from sending the cookie over plain HTTP. The text ends at a
  // semicolon, so attributes after it are left unchecked.
  EXPECT_NE(own.find("Set-Cookie: dccsession=" + SessionCookieValue(kToken) + "; Path=/; HttpOnly; SameSite=Strict; Secure;"),
            std::string::npos)
      << own.substr(0, 400);
}

TEST_F(WebServerTlsTest, UpgradesToAWebSocketOverTlsFromThePagesOwnOrigin) {
  const QByteArray cookie = QByteArray("dccsession=") + QByteArray::fromStdString(SessionCookieValue(kToken));
  // QWebSocket takes the origin in its constructor. Both attempts carry the same valid cookie,
  // which leaves the origin as the sole difference.
  const auto open = [&](const std::string& origin) {
    auto client = std::make_unique<QWebSocket>(QString::fromStdString(origin));
    client->setSslConfiguration(Trusting());
    QNetworkRequest request(QUrl(QString::fromStdString("wss://" + host_ + "/ws")));
    request.setRawHeader("Cookie", cookie);
    client->open(request);
    return client;
  };
  const std::unique_ptr<QWebSocket> foreign = open("http://" + host_);
  EXPECT_TRUE(test::PumpUntil([&] { return foreign->state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(served_, nullptr);

  const std::unique_ptr<QWebSocket> client = open("https://" + host_);
  // The client's connection and the server's handover are separate events, so both are awaited;
  // served_ is dereferenced right below.
  ASSERT_TRUE(test::PumpUntil([&] { return client->state() == QAbstractSocket::ConnectedState && served_ != nullptr; }));
  QString heard, answered;
  QObject::connect(served_.get(), &QWebSocket::textMessageReceived, [&](const QString& m) { heard = m; });
  QObject::connect(client.get(), &QWebSocket::textMessageReceived, [&](const QString& m) { answered = m; });
  client->sendTextMessage(QStringLiteral("{\"op\":\"stop\"}"));
  ASSERT_TRUE(test::PumpUntil([&] { return !heard.isEmpty(); }));
  EXPECT_EQ(heard, QStringLiteral("{\"op\":\"stop\"}"));
  served_->sendTextMessage(QStringLiteral("state"));
  ASSERT_TRUE(test::PumpUntil([&] { return !answered.isEmpty(); }));
  EXPECT_EQ(answered, QStringLiteral("state"));
}

TEST_F(WebServerTlsTest, ClientsThatDoNotSpeakTlsAreClosedAndTakeNoPlaceLong) {
  struct Case {
    const char* name;
    std::string sent;  // in the clear
  };
  // The third text gives its length, 11, because it contains zero bytes: built from the bare
  // literal, the string would stop after 4 bytes. The empty one sends nothing at all, so its close
  // has to come from HandshakeTimeout.
  const Case cases[] = {
      {"plain HTTP to the HTTPS port", "GET /login HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"},
      {"a handshake never begun", ""},
      {"a handshake begun and left", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), server_->Port());
    ASSERT_TRUE(test::PumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(c.sent.data(), static_cast<qint64>(c.sent.size()));
    QByteArray received;
    ASSERT_TRUE(test::PumpUntil([&] {
      received += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_FALSE(received.contains("HTTP/1.1")) << "answered in the clear";
    // The client's view of the close is not enough: the server must have given the place back too,
    // and the next case then starts from zero connections.
    ASSERT_TRUE(test::PumpUntil([&] { return server_->Connections() == 0; }));
  }
}

TEST_F(WebServerTlsTest, APipeliningClientThatNeverReadsHoldsOneAnswerAtMostEncryptedToo) {
  // What waits encrypted counts: were it left out, the server would take request after
  // request while the encrypted answers piled up.
  const std::unique_ptr<QSslSocket> client = ConnectEncrypted("127.0.0.2");
  // The limits are set after the handshake. With both the socket's own buffer and the system's
  // small, the unread answers soon back up to the server.
  client->setReadBufferSize(4096);
  client->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
  const std::string one = "GET /login HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  std::string many;
  for (int i = 0; i < 20000; ++i) many += one;
  client->write(many.data(), static_cast<qint64>(many.size()));
  ASSERT_TRUE(test::PumpUntil([&] { return server_->Holding() == 1; }));
  // Holding() reaching 1 could be a passing moment; the pause gives a server that kept reading
  // time to exceed it.
  test::PumpFor(200ms);
  EXPECT_EQ(server_->Holding(), 1u);
  // The fixture leaves this setting alone, so a default-constructed WebServerSettings gives the
  // limit in force.
  EXPECT_LE(server_->MostUnsentBytes(), WebServerSettings{}.MostUnsentBytes);
  client->abort();
  ASSERT_TRUE(test::PumpUntil([&] { return server_->Connections() == 0; }));
}

TEST_F(WebServerTlsTest, HandshakesLeftOpenByOnePeerDoNotLockTheOwnerOut) {
  // More unfinished handshakes from one address than the whole listener takes.
  std::vector<std::unique_ptr<QTcpSocket>> held;
  // Six are tried against MaxConnections of 4, of which one address may have 2. They are plain TCP
  // sockets that never begin the handshake, and the vector keeps them open to the end of the test.
  for (int i = 0; i < 6; ++i) {
    auto socket = std::make_unique<QTcpSocket>();
    ASSERT_TRUE(socket->bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), server_->Port());
    held.push_back(std::move(socket));
  }
  // Waiting for at least 2 and then checking for at most 2 pins the peer at its full share, which
  // leaves 2 of the 4 places for the owner's connection below.
  ASSERT_TRUE(test::PumpUntil([&] { return server_->Connections() >= 2; }));
  EXPECT_LE(server_->Connections(), 2u) << "one address held more than its share";
  const std::unique_ptr<QSslSocket> owner = ConnectEncrypted("127.0.0.1");
  const std::string page = Exchange(*owner, "GET /login HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 ")) << page.substr(0, 200);
}

}  // namespace
}  // namespace dcc::web
