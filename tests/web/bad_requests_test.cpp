// SPDX-License-Identifier: GPL-3.0-or-later
// The web throttle against bad requests, on loopback: the real server in a station on
// the simulated line. Each request is answered with a 4xx (or closed) and no file in the
// working directory changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QNetworkRequest>
#include <QTcpSocket>
#include <QWebSocket>

#include "tests/web/throttle_fixture.h"

namespace dcc::web {
namespace {

using namespace std::chrono_literals;

using test::Files;
using test::kToken;
using test::Cookie;
using test::Reply;

// Sends raw HTTP requests and WebSocket messages to the running server and checks status, headers,
// connection state and the files in the working directory. Exchange sends one request and returns
// its reply, while OpenSocket takes the Origin and cookie for a WebSocket. The socket tests wait
// with PumpUntil for a condition, since connecting, answering and closing happen asynchronously.
// Failed logins add up within a test, so the order of login requests decides between 403 and 429.
class BadRequestsTest : public test::ThrottleOnLoopbackTest {};

// The request is a std::string because rows are joined at run time and the binary row contains
// zero bytes, which would end a C string.
struct BadRequest {
  const char* name;
  std::string request;
  int status;  // 0: closed without an answer
};

// Each row aims at one rule and keeps the rest of the request acceptable where it can. The login
// rows with a body declare 38 bytes: 6 for "token=" and 32 for the token. A row with a wrong token
// counts towards the login limit, so adding many of them could turn an expected 403 into 429.
TEST_F(BadRequestsTest, EachBadRequestIsAnsweredAndChangesNothing) {
  const std::string host = "Host: " + host_ + "\r\n";
  const std::string close = "Connection: close\r\n";
  // Without these headers /ws answers 400, as the row "not an upgrade" shows. Rows aimed at the
  // cookie or the Origin include them to get as far as those checks.
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // The valid Origin and cookie stand apart so that a row can omit or replace one of them and keep
  // the other.
  const std::string origin = "Origin: http://" + host_ + "\r\n";
  const std::string cookie = "Cookie: " + Cookie() + "\r\n";
  // clang-format off
  const BadRequest cases[] = {
    {"no token",             "POST /login HTTP/1.1\r\n" + host + close + "Content-Length: 0\r\n\r\n", 403},
    {"wrong token",          "POST /login HTTP/1.1\r\n" + host + close + "Content-Length: 38\r\n\r\ntoken=" + std::string(32, 'd'), 403},
    {"token in the query",   "POST /login?token=" + kToken + " HTTP/1.1\r\n" + host + close + "Content-Length: 0\r\n\r\n", 403},
    {"socket without cookie","GET /ws HTTP/1.1\r\n" + host + upgrade + origin + "\r\n", 401},
    {"socket, wrong cookie", "GET /ws HTTP/1.1\r\n" + host + upgrade + origin + "Cookie: dccsession=" + std::string(64, '0') + "\r\n\r\n", 401},
    {"socket, cookie of the token itself", "GET /ws HTTP/1.1\r\n" + host + upgrade + origin + "Cookie: dccsession=" + kToken + "\r\n\r\n", 401},
    {"wrong Host",           "GET /login HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port_) + "\r\n" + close + "\r\n", 421},
    {"Host, other port",     "GET /login HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + close + "\r\n", 421},
    {"foreign Origin",       "GET /ws HTTP/1.1\r\n" + host + upgrade + cookie + "Origin: http://attacker.example\r\n\r\n", 403},
    {"no Origin",            "GET /ws HTTP/1.1\r\n" + host + upgrade + cookie + "\r\n", 403},
    {"not an upgrade",       "GET /ws HTTP/1.1\r\n" + host + cookie + origin + close + "\r\n", 400},
    {"oversized header",     "GET /login HTTP/1.1\r\n" + host + "X-Fill: " + std::string(9000, 'x') + "\r\n\r\n", 431},
    {"oversized body",       "POST /login HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n", 413},
    {"chunked body",         "POST /login HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 400},
    {"unknown path",         "GET /aktuell.txt HTTP/1.1\r\n" + host + close + "\r\n", 404},
    {"path with ..",         "GET /../aktuell.txt HTTP/1.1\r\n" + host + close + "\r\n", 404},
    {"escaped ..",           "GET /%2e%2e/Lok7S.txt HTTP/1.1\r\n" + host + close + "\r\n", 404},
    {"absolute file path",   "GET //etc/passwd HTTP/1.1\r\n" + host + close + "\r\n", 404},
    {"PUT",                  "PUT /app.js HTTP/1.1\r\n" + host + close + "Content-Length: 0\r\n\r\n", 405},
    {"GET with a body",      "GET /app.js HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc", 400},
    {"malformed",            "HELLO\r\n\r\n", 400},
    {"binary",               std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400},
    {"HTTP/1.0 without Host","GET /login HTTP/1.0\r\n\r\n", 400},
    {"login from a foreign page", "POST /login HTTP/1.1\r\n" + host + close + "Origin: http://evil.example\r\nContent-Length: 38\r\n\r\ntoken=" + kToken, 403},
    {"login, Origin null",   "POST /login HTTP/1.1\r\n" + host + close + "Origin: null\r\nContent-Length: 38\r\n\r\ntoken=" + kToken, 403},
    {"login, cross-site",    "POST /login HTTP/1.1\r\n" + host + close + "Sec-Fetch-Site: cross-site\r\nContent-Length: 38\r\n\r\ntoken=" + kToken, 403},
  };
  // clang-format on
  const auto before = Files();
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = Exchange(c.request);
    EXPECT_EQ(reply.status, c.status) << reply.text.substr(0, 200);
    // Status 0 stands for a connection closed without a reply, which has no headers to check.
    if (c.status != 0) {
      // Error replies must carry the protective headers too, even where the request could not be
      // parsed. The line end is part of the searched text, so a policy with anything added to it
      // does not match.
      EXPECT_NE(reply.text.find("Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"),
                std::string::npos);
      EXPECT_NE(reply.text.find("Cache-Control: no-store\r\n"), std::string::npos);
      EXPECT_NE(reply.text.find("X-Frame-Options: DENY\r\n"), std::string::npos);
      // The cookie is what opens the page and the socket, so no refusal may hand it out.
      EXPECT_EQ(reply.text.find("Set-Cookie"), std::string::npos);
    }
    // Compared after every request, while the trace still names the row that caused a change.
    EXPECT_EQ(Files(), before);
  }
}

// Follows the whole login: the token earns a 303 with the cookie, the cookie opens the page, and a
// request without it is sent to the login page.
TEST_F(BadRequestsTest, TheRightTokenGivesTheCookieAndThePage) {
  const Reply login = Exchange("POST /login HTTP/1.1\r\nHost: " + host_ +
                               "\r\nConnection: close\r\nContent-Length: 38\r\n\r\ntoken=" + kToken);
  EXPECT_EQ(login.status, 303);
  // The attributes are matched together with the value. HttpOnly keeps page scripts from reading
  // the cookie, and SameSite=Strict keeps browsers from sending it with requests that come from
  // other sites.
  EXPECT_NE(login.text.find("Set-Cookie: " + Cookie() + "; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos)
      << login.text;
  // The name localhost with the right port is accepted as Host as well, and the cookie works
  // there.
  const Reply page = Exchange("GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                              "\r\nConnection: close\r\nCookie: " + Cookie() + "\r\n\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.text.find("<script src=\"/app.js\""), std::string::npos);
  const Reply none = Exchange("GET / HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(none.status, 303) << "without the cookie: to the login page";
  EXPECT_NE(none.text.find("Location: /login\r\n"), std::string::npos);
}

// Uses up the burst with wrong tokens, each answered 403, before the next one gets 429. The right
// token has to come last: if it were still answered differently while limited, a client could go
// on guessing and recognise a hit.
TEST_F(BadRequestsTest, FailedLoginsAreRateLimited) {
  const std::string wrong = "POST /login HTTP/1.1\r\nHost: " + host_ +
                            "\r\nConnection: close\r\nContent-Length: 38\r\n\r\ntoken=" + std::string(32, 'e');
  for (int i = 0; i < LoginLimiter::kBurst; ++i) EXPECT_EQ(Exchange(wrong).status, 403) << i;
  EXPECT_EQ(Exchange(wrong).status, 429);
  const Reply right = Exchange("POST /login HTTP/1.1\r\nHost: " + host_ +
                               "\r\nConnection: close\r\nContent-Length: 38\r\n\r\ntoken=" + kToken);
  EXPECT_EQ(right.status, 429) << "not even the right token is looked at while limited";
}

// Failures are counted per client address. The helper sends the login from the given loopback
// address and returns just the status.
TEST_F(BadRequestsTest, WrongTokensFromAnotherAddressDoNotHoldUpTheOwner) {
  const auto login = [&](const std::string& token, const char* from) {
    return Exchange("POST /login HTTP/1.1\r\nHost: " + host_ +
                        "\r\nConnection: close\r\nContent-Length: 38\r\n\r\ntoken=" + token,
                    from)
        .status;
  };
  // Two bursts from one address: the first kBurst attempts get 403, the second kBurst get 429.
  for (int i = 0; i < 2 * LoginLimiter::kBurst; ++i)
    EXPECT_EQ(login(std::string(32, 'e'), "127.0.0.2"), i < LoginLimiter::kBurst ? 403 : 429) << i;
  EXPECT_EQ(login(kToken, "127.0.0.1"), 303) << "the owner logs in";
  // The owner's success does not lift the hold on the other address.
  EXPECT_EQ(login(kToken, "127.0.0.2"), 429) << "the guesser's own address is held";
}

// A foreign page open in the owner's browser posts from the owner's address. If its attempts
// counted, it could lock the owner out, so even three bursts must keep getting 403 and never 429.
TEST_F(BadRequestsTest, ALoginPostedByAForeignPageIsRefusedAndNotCounted) {
  const std::string wrong = "POST /login HTTP/1.1\r\nHost: " + host_ +
                            "\r\nConnection: close\r\nOrigin: http://evil.example\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 38\r\n\r\ntoken=" +
                            std::string(32, 'e');
  for (int i = 0; i < 3 * LoginLimiter::kBurst; ++i) {
    const Reply reply = Exchange(wrong);
    EXPECT_EQ(reply.status, 403) << i;
    // A wrong token also gives 403; this text shows that the Origin was the reason.
    EXPECT_NE(reply.text.find("another site"), std::string::npos) << reply.text;
  }
  // The owner's own page, from the same address, is not held up.
  const Reply right = Exchange("POST /login HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\nOrigin: http://" +
                               host_ + "\r\nContent-Length: 38\r\n\r\ntoken=" + kToken);
  EXPECT_EQ(right.status, 303) << right.text;
}

TEST_F(BadRequestsTest, TheLoginPageSendsItsOriginAndNoPageCanBeFramed) {
  const Reply login = Exchange("GET /login HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(login.status, 200);
  // The login form needs this policy: under no-referrer, browsers send "Origin: null" with a form
  // post, and the server refuses such a login with 403.
  EXPECT_NE(login.text.find("Referrer-Policy: same-origin\r\n"), std::string::npos) << login.text;
  EXPECT_NE(login.text.find("X-Frame-Options: DENY\r\n"), std::string::npos);
  const Reply script = Exchange("GET /app.js HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(script.status, 200);
  // The script posts no form, so it can have the stricter policy.
  EXPECT_NE(script.text.find("Referrer-Policy: no-referrer\r\n"), std::string::npos);
  EXPECT_NE(script.text.find("X-Frame-Options: DENY\r\n"), std::string::npos);
}

// A client that never finishes its request must not hold its connection for good: the server
// answers 408 and closes.
TEST_F(BadRequestsTest, ASlowClientIsAnsweredAndClosed) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
  ASSERT_TRUE(test::PumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  // The Host line has no end and no blank line follows, so the server cannot treat the request as
  // complete.
  socket.write("GET /login HTTP/1.1\r\nHost: ");  // and nothing more
  ASSERT_TRUE(test::PumpUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
  // Bytes that arrived before the close stay readable in the socket's buffer.
  EXPECT_TRUE(socket.readAll().startsWith("HTTP/1.1 408 "));
}

// Covers both rules of a full listener: a new peer is turned away, while a peer that already has a
// place gives up its older connection for the newer one. Peers are told apart by their loopback
// address.
TEST_F(BadRequestsTest, ConnectionsBeyondTheLimitAreClosed) {
  // Four peers with one connection each fill the listener of four places.
  std::vector<std::unique_ptr<QTcpSocket>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<QTcpSocket>());
    ASSERT_TRUE(held.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(i + 2))));
    held.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
  }
  // Waits for the server's own count, because a client can see itself connected before the server
  // has taken the connection in.
  ASSERT_TRUE(test::PumpUntil([&] { return Connections() == 4; }));
  // Every place is another peer's only connection: a fifth peer is closed at once ...
  QTcpSocket extra;
  ASSERT_TRUE(extra.bind(QHostAddress(QStringLiteral("127.0.0.9"))));
  extra.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
  ASSERT_TRUE(test::PumpUntil([&] { return extra.state() == QAbstractSocket::UnconnectedState; }));
  // Closed without any HTTP answer, unlike the slow client, which gets a 408.
  EXPECT_TRUE(extra.readAll().isEmpty());
  // ... and a second connection of one of them replaces its own first one.
  QTcpSocket second;
  // The same address as held[0], so that is the connection to be replaced.
  ASSERT_TRUE(second.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
  second.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
  ASSERT_TRUE(test::PumpUntil([&] { return held[0]->state() == QAbstractSocket::UnconnectedState; }));
  // Starts at 1 because held[0] was just closed; the other three peers must not be affected.
  for (std::size_t i = 1; i < held.size(); ++i) EXPECT_EQ(held[i]->state(), QAbstractSocket::ConnectedState) << i;
  EXPECT_EQ(Connections(), 4u);
  // Gives up all connections to show that their places become free again and a new request is
  // served.
  held.clear();
  second.abort();
  ASSERT_TRUE(test::PumpUntil([&] { return Connections() == 0; }));
  EXPECT_EQ(Exchange("GET /login HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n").status, 200);
}

// A message of the wrong form closes the socket. One of the right form whose value or moment is
// not acceptable is answered "refused", and the socket stays open.
struct BadMessage {
  const char* name;
  const char* message;
  bool closes;  // else answered "refused"
};

// The refused rows sit just outside the accepted ranges, such as locomotive 0 and 100 or speed -1
// and 16. Rows that close the socket break the form instead: a wrong type, an unknown key or a
// missing one.
TEST_F(BadRequestsTest, BadMessagesOnTheSocketChangeNothing) {
  // clang-format off
  const BadMessage cases[] = {
    {"not JSON",           "{op: loco",                                       true},
    {"not an object",      "[1,2]",                                           true},
    {"unknown op",         R"({"op":"format"})",                              true},
    {"number as text",     R"({"op":"loco","number":"7"})",                   true},
    {"fraction",           R"({"op":"loco","number":7.5})",                   true},
    {"unknown key",        R"({"op":"loco","number":7,"path":"../x"})",       true},
    {"function without on",R"({"op":"loco","number":7,"function":1})",       true},
    {"bad direction",      R"({"op":"loco","number":7,"direction":"up"})",    true},
    {"clear with a key",   R"({"op":"clear-mailbox","all":true})",            true},
    {"locomotive 0",       R"({"op":"loco","number":0,"speed":5})",           false},
    {"locomotive 100",     R"({"op":"loco","number":100,"speed":5})",         false},
    {"speed 16",           R"({"op":"loco","number":7,"speed":16})",          false},
    {"speed -1",           R"({"op":"loco","number":7,"speed":-1})",          false},
    {"function 9",         R"({"op":"loco","number":7,"function":9,"on":true})", false},
    {"reset while running",R"({"op":"reset"})",                               false},
  };
  // clang-format on
  const auto before = Files();
  for (const BadMessage& c : cases) {
    SCOPED_TRACE(c.name);
    // A new socket for every row, since many rows end with the server closing it.
    std::unique_ptr<QWebSocket> socket = OpenSocket("http://" + host_, Cookie());
    std::vector<std::string> received;
    // Attached before the event loop runs again, so no message from the server is missed.
    QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                     [&](const QString& m) { received.push_back(m.toStdString()); });
    ASSERT_TRUE(test::PumpUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
    socket->sendTextMessage(QString::fromUtf8(c.message));
    if (c.closes) {
      EXPECT_TRUE(test::PumpUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
    } else {
      EXPECT_TRUE(test::PumpUntil([&] {
        // Searches everything received so far, so the refusal need not be the first message to
        // arrive.
        for (const std::string& m : received)
          if (m.find("\"type\":\"refused\"") != std::string::npos) return true;
        return false;
      }));
      EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    }
    test::PumpFor(50ms);  // a file write that should not happen would have happened by now
    EXPECT_EQ(Files(), before);
    // The track signal must still be on, also after the refused reset.
    EXPECT_EQ(windowed_->station.State().Signal, SignalState::Running);
  }
}

// The command itself is well formed and JSON allows trailing spaces, so the 2000 added characters
// are what closes the socket. The unchanged files show that the command was not carried out first.
TEST_F(BadRequestsTest, AnOversizedMessageClosesTheSocket) {
  std::unique_ptr<QWebSocket> socket = OpenSocket("http://" + host_, Cookie());
  ASSERT_TRUE(test::PumpUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
  const auto before = Files();
  socket->sendTextMessage(QString::fromStdString(R"({"op":"loco","number":7,"speed":5})" +
                                                 std::string(2000, ' ')));
  EXPECT_TRUE(test::PumpUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(Files(), before);
}

// The counterpart to the bad messages: a valid command must reach both the locomotive's file and
// the station's stored state. Without it, a server that ignored every message could pass the
// checks for unchanged files.
TEST_F(BadRequestsTest, AGoodMessageWritesTheFilesAndTheMailbox) {
  std::unique_ptr<QWebSocket> socket = OpenSocket("http://" + host_, Cookie());
  ASSERT_TRUE(test::PumpUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
  socket->sendTextMessage(QStringLiteral(R"({"op":"loco","number":7,"speed":9,"direction":"reverse"})"));
  // Speed 9 in reverse is written as a minus sign and two digits: "-09".
  ASSERT_TRUE(test::PumpUntil([&] { return test::ReadFile("Lok7S.txt") == "-09\r\n"; }));
  ASSERT_TRUE(test::PumpUntil([&] {
    // A fresh snapshot on every try, because the station takes the command over some time after it
    // was sent. contains comes before at, which would throw while locomotive 7 is still missing.
    const StationSnapshot station = windowed_->station.Snapshot();
    return station.Stored.contains(7) && station.Stored.at(7).find("Speed=-09") != std::string::npos;
  }));
}

}  // namespace
}  // namespace dcc::web
