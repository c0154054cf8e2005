// The HTTP layer's bounds against clients that try to hold it, on loopback (127.0.0.2
// and up are loopback addresses too, standing for other peers): a client that
// pipelines requests and never reads, and a peer that holds idle connections.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QTcpSocket>

#include "tests/support/event_pump.h"
#include "web/web_server.h"

namespace dcc::web {
namespace {

using namespace std::chrono_literals;

class WebServerBoundsTest : public ::testing::Test {
 protected:
  void Start(WebServerSettings settings) {
    settings.Where = {QHostAddress(QHostAddress::LocalHost), 0};
    settings.Token = std::string(32, '5') + std::string(32, 'a');
    server_ = std::make_unique<WebServer>(std::move(settings));
    ASSERT_EQ(server_->Start(), "");
    host_ = "127.0.0.1:" + std::to_string(server_->Port());
  }

  std::unique_ptr<QTcpSocket> ConnectFrom(const char* address) {
    auto socket = std::make_unique<QTcpSocket>();
    EXPECT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(address))));
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), server_->Port());
    return socket;
  }

  // The status of the answer to one GET /login from `from`, 0 when closed unanswered.
  int LoginPageStatus(const char* from) {
    const std::unique_ptr<QTcpSocket> socket = ConnectFrom(from);
    const std::string request = "GET /login HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n";
    socket->write(request.data(), static_cast<qint64>(request.size()));
    QByteArray received;
    EXPECT_TRUE(test::PumpUntil([&] {
      received += socket->readAll();
      return socket->state() == QAbstractSocket::UnconnectedState;
    }));
    received += socket->readAll();
    return received.startsWith("HTTP/1.1 ") ? received.mid(9, 3).toInt() : 0;
  }

  std::unique_ptr<WebServer> server_;
  std::string host_;
};

TEST_F(WebServerBoundsTest, APipeliningClientThatNeverReadsHoldsOneAnswerAtMost) {
  Start({});
  // Small buffers on the client's side, and it takes nothing out of them.
  const std::unique_ptr<QTcpSocket> client = ConnectFrom("127.0.0.2");
  client->setReadBufferSize(4096);
  client->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
  ASSERT_TRUE(test::PumpUntil([&] { return client->state() == QAbstractSocket::ConnectedState; }));
  const std::string one = "GET /login HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  std::string many;
  for (int i = 0; i < 20000; ++i) many += one;  // some 30 MB of answers: more than any socket buffer
  client->write(many.data(), static_cast<qint64>(many.size()));

  ASSERT_TRUE(test::PumpUntil([&] { return server_->Holding() == 1; }));
  test::PumpFor(200ms);  // a server that went on reading would pile up answers meanwhile
  EXPECT_EQ(server_->Holding(), 1u);
  EXPECT_GT(server_->MostUnsentBytes(), 0u);
  EXPECT_LE(server_->MostUnsentBytes(), WebServerSettings{}.MostUnsentBytes);

  // The owner is served meanwhile, and the client's end costs nothing that waits.
  EXPECT_EQ(LoginPageStatus("127.0.0.1"), 200);
  client->abort();
  ASSERT_TRUE(test::PumpUntil([&] { return server_->Connections() == 0; }));
  EXPECT_EQ(server_->Holding(), 0u);
}

TEST_F(WebServerBoundsTest, AnAnswerLeftUntakenIsClosedAfterTheIdleTime) {
  WebServerSettings settings;
  settings.IdleTimeout = 300ms;
  Start(settings);
  const std::unique_ptr<QTcpSocket> client = ConnectFrom("127.0.0.2");
  client->setReadBufferSize(1024);
  client->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "GET /login HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  client->write(many.data(), static_cast<qint64>(many.size()));
  ASSERT_TRUE(test::PumpUntil([&] { return server_->Holding() == 1; }));
  ASSERT_TRUE(test::PumpUntil([&] { return server_->Connections() == 0; }));
  EXPECT_EQ(server_->Holding(), 0u);
}

TEST_F(WebServerBoundsTest, SixteenIdleSocketsOfOnePeerLeaveTheOwnerServed) {
  Start({});
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(ConnectFrom("127.0.0.2"));
  const auto open = [&] {
    int count = 0;
    for (const auto& s : idle) count += s->state() == QAbstractSocket::ConnectedState;
    return count;
  };
  // The peer keeps its share, 8; each connection beyond replaced one of its own.
  ASSERT_TRUE(test::PumpUntil([&] { return server_->Connections() == 8 && open() == 8; }));
  EXPECT_EQ(LoginPageStatus("127.0.0.1"), 200) << "the owner is served";
  // Another peer's share does not come out of the owner's either.
  std::vector<std::unique_ptr<QTcpSocket>> more;
  for (int i = 0; i < 16; ++i) more.push_back(ConnectFrom("127.0.0.3"));
  ASSERT_TRUE(test::PumpUntil([&] { return server_->Connections() >= 12; }));
  EXPECT_EQ(LoginPageStatus("127.0.0.1"), 200) << "from the reserve, or at the cost of the peer holding most";
  EXPECT_LE(server_->Connections(), 16u);
}

}  // namespace
}  // namespace dcc::web
