// The web throttle as two pages see it: what one page changes reaches the other, stop
// and reset run the station's handlers, changes by other programs show up, and the
// decoded line is pushed.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/web/throttle_fixture.h"

namespace dcc::web {
namespace {

using namespace std::chrono_literals;

// A page's socket and every message it has received, parsed.
class Page {
 public:
  explicit Page(std::unique_ptr<QWebSocket> socket) : socket_(std::move(socket)) {
    QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, [this](const QString& m) {
      messages_.push_back(QJsonDocument::fromJson(m.toUtf8()).object());
    });
  }
  bool Open() {
    return test::PumpUntil([&] { return socket_->state() == QAbstractSocket::ConnectedState; });
  }
  void Send(const char* json) { socket_->sendTextMessage(QString::fromUtf8(json)); }

  // The latest state message, or an empty object.
  QJsonObject State() const {
    for (auto m = messages_.rbegin(); m != messages_.rend(); ++m)
      if (m->value(QStringLiteral("type")) == QStringLiteral("state")) return *m;
    return {};
  }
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

 private:
  std::unique_ptr<QWebSocket> socket_;
  std::vector<QJsonObject> messages_;
};

class WebThrottleTest : public test::ThrottleOnLoopbackTest {
 protected:
  std::unique_ptr<Page> OpenPage() {
    auto page = std::make_unique<Page>(OpenSocket("http://" + host_, Cookie()));
    EXPECT_TRUE(page->Open());
    return page;
  }
};

TEST_F(WebThrottleTest, WhatOnePageChangesTheOtherSees) {
  std::unique_ptr<Page> a = OpenPage(), b = OpenPage();
  ASSERT_TRUE(test::PumpUntil([&] { return !b->Loco(7).isEmpty(); })) << "locomotive 7 has files";

  a->Send(R"({"op":"loco","number":7,"speed":10})");
  ASSERT_TRUE(test::PumpUntil([&] { return b->LineSpeed(7) == 10; }));
  EXPECT_FALSE(b->Loco(7).value(QStringLiteral("pending")).toBool())
      << "no longer pending once what was asked is on the line";
  EXPECT_EQ(test::ReadFile("Lok7S.txt"), "+10\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return !a->State().value(QStringLiteral("latencyMs")).isNull(); }));
  EXPECT_GE(a->State().value(QStringLiteral("latencyMs")).toDouble(), 0.0);

  a->Send(R"({"op":"loco","number":7,"function":4,"on":true})");
  ASSERT_TRUE(test::PumpUntil([&] {
    const QJsonValue line = b->Loco(7).value(QStringLiteral("line"));
    return line.toObject().value(QStringLiteral("f")).toArray().at(4).toBool();
  }));
  EXPECT_TRUE(test::PumpUntil([&] { return b->LineShows(QStringLiteral("loco 7 group one: FL on, F1 on, F2 off, F3 off, F4 on")); }));
}

TEST_F(WebThrottleTest, AddingALocomotiveGivesItFiles) {
  std::unique_ptr<Page> page = OpenPage();
  page->Send(R"({"op":"loco","number":23})");
  ASSERT_TRUE(test::PumpUntil([&] { return page->LineSpeed(23) == 0; }));
  EXPECT_EQ(test::ReadFile("Lok23S.txt"), "+00\r\n");
}

TEST_F(WebThrottleTest, StopAndResetRunTheStationsHandlers) {
  std::unique_ptr<Page> a = OpenPage(), b = OpenPage();
  ASSERT_TRUE(test::PumpUntil([&] { return b->Signal() == QStringLiteral("running"); }));
  EXPECT_FALSE(b->State().value(QStringLiteral("reset")).toBool());

  a->Send(R"({"op":"stop"})");
  ASSERT_TRUE(test::PumpUntil([&] { return b->Signal() == QStringLiteral("stopped"); }));
  EXPECT_TRUE(form_->StopActive);
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_EQ(test::ReadFile("aktuell.txt"), test::kMarker) << "no Notaus left in the mailbox";
  EXPECT_TRUE(b->State().value(QStringLiteral("reset")).toBool()) << QJsonDocument(b->State()).toJson().toStdString();

  a->Send(R"({"op":"reset"})");
  ASSERT_TRUE(test::PumpUntil([&] { return b->Signal() == QStringLiteral("running"); }));
  EXPECT_FALSE(form_->StopActive);
  EXPECT_TRUE(line_.IsOpen());
  EXPECT_FALSE(b->State().value(QStringLiteral("reset")).toBool());
}

TEST_F(WebThrottleTest, ChangesByOtherProgramsAndFailuresShowUp) {
  std::unique_ptr<Page> page = OpenPage();
  test::WriteLoco(31, "-07", "000000000");
  test::RenameIntoPlace("aktuell.txt", "Lok31\r\nLok31\r\n");
  ASSERT_TRUE(test::PumpUntil([&] { return page->LineSpeed(31) == 7; }));

  ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("aktuell.txt") == test::kMarker; }));
  test::RenameIntoPlace("aktuell.txt", "Lok3x\r\nLok 7\r\n");
  ASSERT_TRUE(test::PumpUntil([&] {
    return page->State().value(QStringLiteral("error")).toString() ==
           QStringLiteral("'3x' ist kein gültiger Integerwert");
  }));
}

}  // namespace
}  // namespace dcc::web
