// SPDX-License-Identifier: GPL-3.0-or-later
// The pushes to a page that does not read: its unsent bytes stay within the soft cap
// and one message, it gets the latest state once it reads again, and past the hard cap
// it is closed and may connect again. The page that stops reading is a plain TCP
// socket speaking WebSocket by hand (a QWebSocket reads all it is sent), with small
// buffers on both sides (the throttle's sockets get a small send buffer), so that it
// is behind at once instead of after the loopback's megabytes.
#include "tests/web/throttle_fixture.h"

#include <functional>

#include <QSslSocket>

namespace dcc::web {
namespace {

using namespace std::chrono_literals;

using test::Page;

// A WebSocket client that reads only when told to; over TLS trusting `tls`'s
// authorities when it is given.
class StalledPage {
 public:
  StalledPage(const std::string& host, quint16 port, const std::optional<QSslConfiguration>& tls = std::nullopt) {
    socket_.setReadBufferSize(kBuffer);
    EXPECT_TRUE(socket_.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, static_cast<int>(kBuffer));
    if (tls) {
      socket_.setSslConfiguration(*tls);
      socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);  // what is written waits for it
    } else {
      socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " +
                                (tls ? "https://" : "http://") + host +
                                "\r\nCookie: " + test::Cookie() +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    socket_.write(upgrade.data(), static_cast<qint64>(upgrade.size()));
  }

  // Reads until the server's answer to the upgrade has come; whether it was 101.
  bool Open() {
    const bool answered = test::PumpUntil([&] {
      received_ += socket_.readAll();
      return received_.contains("\r\n\r\n") || socket_.state() == QAbstractSocket::UnconnectedState;
    });
    const bool upgraded = answered && received_.startsWith("HTTP/1.1 101");
    if (upgraded) received_.remove(0, received_.indexOf("\r\n\r\n") + 4);
    return upgraded;
  }

  // A text message, masked as a client must (with the key 0).
  void Send(const char* json) {
    const QByteArray payload(json);
    QByteArray frame;
    frame.append(char(0x81)).append(char(0x80 | payload.size())).append(4, '\0').append(payload);
    socket_.write(frame);
  }

  // Takes in all that has come and goes on taking until `done` holds for the messages.
  bool ReadUntil(const std::function<bool(const std::vector<QJsonObject>&)>& done) {
    socket_.setReadBufferSize(0);
    return test::PumpUntil([&] {
      received_ += socket_.readAll();
      Parse();
      return done(messages_);
    });
  }

  bool Closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
  const std::vector<QJsonObject>& Messages() const { return messages_; }
  // The state the page holds: its whole state with the deltas since applied.
  const QJsonObject& State() const { return state_; }
  qsizetype LargestMessage() const { return largest_; }

 private:
  static constexpr qint64 kBuffer = 4096;

  // Splits what has come into messages (the server's frames are not masked).
  void Parse() {
    while (received_.size() >= 2) {
      const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(received_[i]); };
      qsizetype header = 2;
      quint64 length = byte(1) & 0x7f;
      if (length == 126) {
        if (received_.size() < 4) return;
        length = (quint64{byte(2)} << 8) | byte(3);
        header = 4;
      } else if (length == 127) {
        if (received_.size() < 10) return;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | byte(i);
        header = 10;
      }
      if (static_cast<quint64>(received_.size() - header) < length) return;
      const int opcode = byte(0) & 0x0f;
      const bool last = (byte(0) & 0x80) != 0;
      const QByteArray payload = received_.mid(header, static_cast<qsizetype>(length));
      received_.remove(0, header + static_cast<qsizetype>(length));
      if (opcode != 0 && opcode != 1) continue;  // ping, pong, close
      partial_ = opcode == 1 ? payload : partial_ + payload;
      if (!last) continue;
      largest_ = std::max(largest_, partial_.size());
      messages_.push_back(QJsonDocument::fromJson(partial_).object());
      const QString type = messages_.back().value(QStringLiteral("type")).toString();
      if (type == QStringLiteral("state")) state_ = messages_.back();
      if (type == QStringLiteral("delta")) state_ = ApplyDelta(state_, messages_.back());
    }
  }

  QSslSocket socket_;  // in the clear unless connected encrypted
  QByteArray received_;
  QByteArray partial_;
  std::vector<QJsonObject> messages_;
  QJsonObject state_;
  qsizetype largest_ = 0;
};

std::size_t CountOf(const std::vector<QJsonObject>& messages, const char* type) {
  return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [type](const QJsonObject& m) {
    return m.value(QStringLiteral("type")).toString() == QLatin1String(type);
  }));
}

std::size_t StatePushes(const std::vector<QJsonObject>& messages) {
  return CountOf(messages, "state") + CountOf(messages, "delta");
}

int AskedSpeed(const QJsonObject& state, int number) {
  for (const QJsonValue loco : state.value(QStringLiteral("locos")).toArray())
    if (loco.toObject().value(QStringLiteral("n")).toInt() == number)
      return loco.toObject().value(QStringLiteral("asked")).toObject().value(QStringLiteral("speed")).toInt(-1);
  return -1;
}

constexpr int kLocos = 61;  // 7 and 10..69: a state of some 12 kB

class PagePushBoundsTest : public test::ThrottleOnLoopbackTest {
 protected:
  void SetUp() override {
    sendBuffer_ = 4096;
    ThrottleOnLoopbackTest::SetUp();
    for (int n = 10; n < 70; ++n) test::WriteLoco(n, "+00", "000000000");
  }

  template <class Result>
  Result OnServers(const std::function<Result()>& call) {
    return servers_->Call(call);
  }
  std::uint64_t Skipped() { return OnServers<std::uint64_t>([&] { return throttle_->PushesSkipped(); }); }
  std::uint64_t CutOff() { return OnServers<std::uint64_t>([&] { return throttle_->PagesCutOff(); }); }
  qint64 MostUnsent() { return OnServers<qint64>([&] { return throttle_->MostUnsentPushed(); }); }

  // The reading page's state once it lists every locomotive.
  void WaitForAllLocos(const Page& page) {
    ASSERT_TRUE(test::PumpUntil(
        [&] { return page.State().value(QStringLiteral("locos")).toArray().size() == kLocos; }));
  }
};

class SoftCapTest : public PagePushBoundsTest {
 protected:
  SoftCapTest() { pushSoftCap_ = 8 * 1024; }
  void StalledPageHoldsOneMessageBeyondTheCapAndGetsTheLatestStateAfter();
};

// Over TLS the unsent bytes are counted with what waits encrypted.
class SoftCapOverTlsTest : public SoftCapTest {
 protected:
  SoftCapOverTlsTest() { tls_ = true; }
};

TEST_F(SoftCapTest, APageThatStopsReadingHoldsOneMessageBeyondTheCapAndGetsTheLatestStateAfter) {
  StalledPageHoldsOneMessageBeyondTheCapAndGetsTheLatestStateAfter();
}

TEST_F(SoftCapOverTlsTest, APageThatStopsReadingHoldsOneMessageBeyondTheCapAndGetsTheLatestStateAfter) {
  StalledPageHoldsOneMessageBeyondTheCapAndGetsTheLatestStateAfter();
}

void SoftCapTest::StalledPageHoldsOneMessageBeyondTheCapAndGetsTheLatestStateAfter() {
  std::unique_ptr<Page> reader = OpenPage();
  WaitForAllLocos(*reader);
  StalledPage stalled(host_, port_, clientTls_);
  ASSERT_TRUE(stalled.Open());

  // The reading page drives locomotive 7; every change is a state push to both pages.
  int speed = 0;
  const auto drive = [&] {
    speed = speed % 15 + 1;
    reader->Send(("{\"op\":\"loco\",\"number\":7,\"speed\":" + std::to_string(speed) + "}").c_str());
    test::PumpFor(60ms);  // below the page's 40 messages a second
  };
  ASSERT_TRUE(test::PumpUntil([&] {
    drive();
    return Skipped() > 10;
  })) << "the stalled page is behind: pushes to it are skipped";
  for (int i = 0; i < 10; ++i) drive();
  reader->Send(R"({"op":"loco","number":7,"speed":3})");
  ASSERT_TRUE(test::PumpUntil([&] { return AskedSpeed(reader->State(), 7) == 3; }));
  EXPECT_FALSE(stalled.Closed()) << "behind is not past the hard cap";

  ASSERT_TRUE(stalled.ReadUntil([&](const std::vector<QJsonObject>&) { return AskedSpeed(stalled.State(), 7) == 3; }))
      << "the state it missed comes fresh once it reads";
  EXPECT_LT(StatePushes(stalled.Messages()), reader->Count("state") + reader->Count("delta"))
      << "not a queue of every state";
  EXPECT_EQ(CountOf(stalled.Messages(), "state"), 1u) << "after its first, only what changed";
  EXPECT_EQ(stalled.State().value(QStringLiteral("locos")).toArray().size(), kLocos);
  const qint64 unsent = MostUnsent();
  EXPECT_GT(unsent, pushSoftCap_);
  EXPECT_LE(unsent, pushSoftCap_ + stalled.LargestMessage() + 256) << "the soft cap and one message with its frame";
}

class HardCapTest : public PagePushBoundsTest {
 protected:
  HardCapTest() {
    pushSoftCap_ = 4 * 1024;
    pushHardCap_ = 24 * 1024;  // above the soft cap and a state: a page that reads is never closed
  }
};

TEST_F(HardCapTest, APageThatAsksButNeverReadsIsClosedPastTheCapAndMayConnectAgain) {
  std::unique_ptr<Page> reader = OpenPage();
  WaitForAllLocos(*reader);
  auto stalled = std::make_unique<StalledPage>(host_, port_);
  ASSERT_TRUE(stalled->Open());

  // Every reset while the signal runs is answered with a refusal, which is not skipped.
  ASSERT_TRUE(test::PumpUntil([&] {
    stalled->Send(R"({"op":"reset"})");
    test::PumpFor(40ms);
    return CutOff() > 0;
  }));
  EXPECT_TRUE(test::PumpUntil([&] {
    stalled->Send(R"({"op":"reset"})");  // writing to it shows the client the reset connection
    test::PumpFor(40ms);
    return stalled->Closed();
  }));
  const auto stateBytes = QJsonDocument(reader->State()).toJson(QJsonDocument::Compact).size();
  EXPECT_LE(MostUnsent(), pushHardCap_ + stateBytes + 256) << "past the cap by one message at most";

  // The page that reads was never behind, and the closed one connects again.
  reader->Send(R"({"op":"loco","number":7,"speed":9})");
  ASSERT_TRUE(test::PumpUntil([&] { return AskedSpeed(reader->State(), 7) == 9; }));
  EXPECT_FALSE(reader->Closed());
  stalled = std::make_unique<StalledPage>(host_, port_);
  ASSERT_TRUE(stalled->Open());
  ASSERT_TRUE(stalled->ReadUntil([&](const std::vector<QJsonObject>&) { return !stalled->State().isEmpty(); }));
  EXPECT_EQ(stalled->State().value(QStringLiteral("locos")).toArray().size(), kLocos);
  EXPECT_EQ(AskedSpeed(stalled->State(), 7), 9) << "a page that connects again gets the whole state";
}

}  // namespace
}  // namespace dcc::web
