// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/web_server.h"

#include <unistd.h>

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include <QFile>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include "web/access_token.h"
#include "web/login_origin.h"

namespace dcc::web {
namespace {

constexpr std::string_view kCookieName = "dccsession";
constexpr int kCookieDays = 30;

// What the server answers GET with, from the program's resources. Nothing else is served.
struct Asset {
  std::string_view path;
  const char* resource;
  std::string_view type;
  bool needsSession;
  std::string_view referrerPolicy;
};

// The login page's form must carry its real Origin (CrossSiteRefusal); under
// "no-referrer" a browser would send "Origin: null".
constexpr std::string_view kNoReferrer = "no-referrer";
constexpr std::string_view kSameOrigin = "same-origin";

// clang-format off
constexpr std::array<Asset, 11> kAssets = {{
  {"/",                     ":/web/index.html",            "text/html; charset=utf-8",       true,  kNoReferrer},
  {"/login",                ":/web/login.html",            "text/html; charset=utf-8",       false, kSameOrigin},
  {"/app.js",               ":/web/app.js",                "text/javascript; charset=utf-8", false, kNoReferrer},
  {"/login.js",             ":/web/login.js",              "text/javascript; charset=utf-8", false, kNoReferrer},
  // The programming page (--prog-port), behind the same login.
  {"/program",              ":/web/program.html",          "text/html; charset=utf-8",       true,  kNoReferrer},
  {"/program.js",           ":/web/program.js",            "text/javascript; charset=utf-8", false, kNoReferrer},
  {"/style.css",            ":/web/style.css",             "text/css; charset=utf-8",        false, kNoReferrer},
  {"/favicon.svg",          ":/web/favicon.svg",           "image/svg+xml",                  false, kNoReferrer},
  // The home-screen install: a browser fetches these without the cookie.
  {"/manifest.webmanifest", ":/web/manifest.webmanifest",  "application/manifest+json",      false, kNoReferrer},
  {"/icon-192.png",         ":/web/icon-192.png",          "image/png",                      false, kNoReferrer},
  {"/icon-512.png",         ":/web/icon-512.png",          "image/png",                      false, kNoReferrer},
}};
// clang-format on

const Asset* FindAsset(std::string_view path) {
  for (const Asset& asset : kAssets)
    if (asset.path == path) return &asset;
  return nullptr;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

struct Answer {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  QByteArray body;
  std::string extraFields;  // whole lines, each ended by CR LF
  std::string_view referrerPolicy = kNoReferrer;
};

QByteArray Render(const Answer& answer, bool keepAlive) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                     std::string(StatusText(answer.status)) + "\r\n";
  head += "Content-Type: " + answer.type + "\r\n";
  head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  head += "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n";
  head += "X-Frame-Options: DENY\r\n";  // for browsers that do not read frame-ancestors
  head += "Cache-Control: no-store\r\n";
  head += "X-Content-Type-Options: nosniff\r\n";
  head += "Referrer-Policy: " + std::string(answer.referrerPolicy) + "\r\n";
  head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += answer.extraFields;
  head += "\r\n";
  return QByteArray::fromStdString(head) + answer.body;
}

Answer Plain(int status, std::string_view text) {
  Answer answer;
  answer.status = status;
  answer.body = QByteArray::fromStdString(std::to_string(status) + " " +
                                          std::string(StatusText(status)) + ": " +
                                          std::string(text) + "\n");
  return answer;
}

Answer Redirect(std::string_view to, std::string extra = {}) {
  Answer answer = Plain(303, to);
  answer.extraFields = "Location: " + std::string(to) + "\r\n" + extra;
  return answer;
}

// Text for an HTML element: the five characters that could end it or an attribute escaped.
std::string HtmlText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The login page as it is served, or with `message` shown above its form (a refused
// login: the form again, saying why). The page holds an empty, hidden message element
// for it; its script shows the same element for a login it sends itself.
constexpr std::string_view kEmptyMessage = "<p id=\"message\" class=\"error\" role=\"alert\" hidden></p>";

Answer LoginPage(int status, std::string_view message) {
  Answer answer;
  answer.status = status;
  answer.type = "text/html; charset=utf-8";
  answer.referrerPolicy = kSameOrigin;
  QFile file(QStringLiteral(":/web/login.html"));
  if (!file.open(QIODevice::ReadOnly)) return answer;
  std::string page = file.readAll().toStdString();
  if (!message.empty()) {
    const std::size_t at = page.find(kEmptyMessage);
    if (at != std::string::npos)
      page.replace(at, kEmptyMessage.size(),
                   "<p id=\"message\" class=\"error\" role=\"alert\">" + HtmlText(message) + "</p>");
  }
  answer.body = QByteArray::fromStdString(page);
  return answer;
}

// The value of `name` in a list of "name=value" pairs separated by `separator` (blanks
// after a separator skipped): a Cookie field ("a=1; dccsession=...", ';') or a form body
// ("token=...", '&'; no percent escapes are decoded: a token is hexadecimal digits).
std::string_view ValueIn(std::string_view list, char separator, std::string_view name) {
  // The result points into list, which must outlive it. In "a=1; dccsession=x" the first pair
  // fails, the blank before the second is dropped, and "x" comes back; the first match wins.
  while (!list.empty()) {
    const std::size_t end = list.find(separator);
    std::string_view pair = list.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The size test is strict, so that pair[name.size()] exists; the '=' test keeps "tokens=1"
    // from matching "token".
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return {};
}

// Only the list is lowered, so token must be given in lower case. Whole items are compared:
// "upgrade" is not found in "upgrade-insecure".
bool ContainsToken(std::string_view list, std::string_view token) {
  // "keep-alive, Upgrade": comma-separated, case-insensitive.
  std::string lower(list);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view rest = lower;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == token) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// A server's TLS socket whose unsent output counts what waits encrypted too, and which
// says bytesWritten (of 0 bytes) when encrypted bytes leave, so that whoever waits for
// its output to drain (an HTTP connection holding, a page behind) hears of it.
class ServedTlsSocket : public QSslSocket {
 public:
  explicit ServedTlsSocket(QObject* parent) : QSslSocket(parent) {
    connect(this, &QSslSocket::encryptedBytesWritten, this, [this] { emit bytesWritten(0); });
  }
  qint64 bytesToWrite() const override { return QSslSocket::bytesToWrite() + encryptedBytesToWrite(); }
};

// The listener: a plain QTcpSocket per connection, or a ServedTlsSocket with the TLS
// configuration, handed out at once (its handshake is the connection's to start).
class Listener : public QTcpServer {
 public:
  explicit Listener(std::optional<QSslConfiguration> tls) : tls_(std::move(tls)) {}

 protected:
  void incomingConnection(qintptr handle) override {
    if (!tls_) {
      QTcpServer::incomingConnection(handle);
      return;
    }
    auto* socket = new ServedTlsSocket(this);
    socket->setSslConfiguration(*tls_);
    if (!socket->setSocketDescriptor(handle)) {
      delete socket;  // closes nothing it does not own: the descriptor is closed here
      ::close(static_cast<int>(handle));
      return;
    }
    addPendingConnection(socket);
  }

 private:
  const std::optional<QSslConfiguration> tls_;
};

}  // namespace

// One TCP connection until it is closed or handed over as a WebSocket.
//
// Its states, each with its deadline on the one timer:
//   handshaking  over TLS only, from the accept (HandshakeTimeout, then closed);
//   waiting    for a request's first byte (IdleTimeout, then closed);
//   reading    a request has begun (HeadTimeout, then 408 and closed);
//   holding    an answer is not yet all handed to the system: the next request, even one
//              already received, waits (IdleTimeout, then closed). So a client that
//              pipelines requests and never reads its answers costs at most one answer
//              here, and its further requests stay in the system's buffers and its own;
//   closing    answered with "Connection: close" (IdleTimeout for the answer to leave,
//              then closed).
class HttpConnection : public QObject {
 public:
  HttpConnection(WebServer& server, QTcpSocket* socket, ConnectionShare::Id id, PeerGroup peer)
      : server_(server), socket_(socket), id_(id), peer_(peer) {
    socket_->setParent(this);
    // Qt would otherwise buffer whatever a client sends; a request never needs more.
    const RequestLimits& limits = server_.settings_.Limits;
    socket_->setReadBufferSize(static_cast<qint64>(limits.headBytes + limits.bodyBytes));
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { TimedOut(); });
    QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { Read(); });
    QObject::connect(socket_, &QTcpSocket::bytesWritten, this, [this] { Written(); });
    QObject::connect(socket_, &QTcpSocket::disconnected, this, [this] { Close(); });
    QObject::connect(socket_, &QTcpSocket::errorOccurred, this, [this] { Close(); });
    if (auto* tls = qobject_cast<QSslSocket*>(socket_); tls != nullptr && server_.settings_.Tls) {
      handshaking_ = true;
      timer_.start(server_.settings_.HandshakeTimeout);
      QObject::connect(tls, &QSslSocket::encrypted, this, [this] {
        handshaking_ = false;
        StartReading();
      });
      tls->startServerEncryption();  // a failed handshake is an errorOccurred: closed
      return;
    }
    StartReading();
  }

  ~HttpConnection() override {
    // The socket goes with this object: its last signals must not come back here.
    if (socket_ != nullptr) socket_->disconnect(this);
  }

  QTcpSocket* Socket() const { return socket_; }
  ConnectionShare::Id Id() const { return id_; }
  const PeerGroup& Peer() const { return peer_; }
  bool Holding() const { return holding_; }

  // Detaches the socket for the WebSocket server; this connection then goes away.
  QTcpSocket* Release() {
    timer_.stop();
    // Cuts the signals to this object; a disconnect reaching Close would take the socket off
    // connections_ in addition to HandOver's own count.
    socket_->disconnect(this);
    // The connection is deleted soon after and would take a child socket with it.
    socket_->setParent(nullptr);
    socket_->setReadBufferSize(0);  // from here the WebSocket's frame and message limits hold
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    return socket;
  }

  void Send(const Answer& answer, bool keepAlive) {
    const QByteArray bytes = Render(answer, keepAlive);
    // Holding keeps this to one answer; the cap is what a fault there would meet.
    const std::size_t unsent = static_cast<std::size_t>(socket_->bytesToWrite()) + static_cast<std::size_t>(bytes.size());
    if (unsent > server_.settings_.MostUnsentBytes) {
      Close();
      return;
    }
    socket_->write(bytes);
    server_.NoteUnsent(unsent);
    if (!keepAlive) {
      closing_ = true;
      timer_.start(server_.settings_.IdleTimeout);
      socket_->disconnectFromHost();
    }
  }

  // Closes the connection at once (abort: what is unsent is dropped, nothing blocks).
  void Close() {
    if (closed_) return;
    // Set before abort, which can emit disconnected and so call Close again; an error can also
    // bring both signals. A second pass would count the connection off twice.
    closed_ = true;
    timer_.stop();
    if (socket_ != nullptr) socket_->abort();
    server_.Forget(this);
  }

 private:
  void StartReading() {
    reading_ = false;
    timer_.start(server_.settings_.IdleTimeout);
    if (socket_->bytesToWrite() > 0) {
      holding_ = true;  // the next request waits until this answer has left
      return;
    }
    if (socket_->bytesAvailable() > 0) Read();
  }

  void Written() {
    if (socket_ == nullptr || closing_ || closed_ || !holding_ || socket_->bytesToWrite() > 0) return;
    holding_ = false;
    StartReading();
  }

  void Read() {
    if (socket_ == nullptr || closing_ || closed_ || handshaking_) return;
    server_.Touched(id_);
    if (holding_) return;
    if (!reading_) {
      reading_ = true;  // the first byte of a request: it has HeadTimeout to be complete
      timer_.start(server_.settings_.HeadTimeout);
    }
    const RequestLimits& limits = server_.settings_.Limits;
    const QByteArray peeked = socket_->peek(static_cast<qint64>(limits.headBytes));
    const HeadParse parse =
        ParseRequestHead(std::string_view(peeked.constData(), static_cast<std::size_t>(peeked.size())), limits);
    if (parse.outcome == HeadParse::Outcome::NeedMore) return;
    if (parse.outcome == HeadParse::Outcome::Refused) {
      Send(Plain(parse.status, parse.reason), false);
      return;
    }
    const RequestHead& head = parse.head;
    const qint64 whole = static_cast<qint64>(head.headLength + head.bodyLength);
    if (socket_->bytesAvailable() < whole) return;  // the body is still coming
    const QByteArray request = socket_->peek(whole);
    const std::string body(request.constData() + head.headLength, head.bodyLength);
    if (server_.Serve(*this, head, body)) return;  // handed over: `this` is gone
    if (closed_) return;                           // closed past the output cap
    socket_->skip(whole);
    if (!closing_) StartReading();
  }

  void TimedOut() {
    if (reading_ && !closing_ && !handshaking_)
      Send(Plain(408, "the request did not come in time"), false);
    else
      Close();
  }

  WebServer& server_;
  QTcpSocket* socket_;
  const ConnectionShare::Id id_;
  const PeerGroup peer_;
  QTimer timer_;
  bool handshaking_ = false;  // over TLS: no request is read before the handshake is done
  bool reading_ = false;  // a request has begun and is not yet answered
  bool holding_ = false;  // an answer has not all left: the next request waits
  bool closing_ = false;  // answered with "Connection: close"
  bool closed_ = false;
};

WebServer::WebServer(WebServerSettings settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      cookieValue_(SessionCookieValue(settings_.Token)),
      server_(std::make_unique<Listener>(settings_.Tls)),
      sockets_(std::make_unique<QWebSocketServer>(QStringLiteral("dccstation"),
                                                  QWebSocketServer::NonSecureMode)),
      share_(ConnectionShare::ForCapacity(settings_.MaxConnections)) {
  server_->setMaxPendingConnections(static_cast<int>(settings_.MaxConnections));
  connect(server_.get(), &QTcpServer::newConnection, this, [this] { Accept(); });
  connect(sockets_.get(), &QWebSocketServer::newConnection, this, [this] {
    while (QWebSocket* socket = sockets_->nextPendingConnection()) emit WebSocketReady(socket);
  });
}

WebServer::~WebServer() {
  // A connection deletes itself when it closes; those still open go with the server.
  std::map<ConnectionShare::Id, Live> live;
  live.swap(live_);
  for (auto& [id, connection] : live) delete connection.http.data();
}

std::string WebServer::Start() { return Listen(*server_, settings_.Where); }

std::size_t WebServer::Holding() const {
  std::size_t holding = 0;
  for (const auto& [id, live] : live_)
    if (live.http != nullptr && live.http->Holding()) ++holding;
  return holding;
}

void WebServer::Accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    const PeerGroup peer = GroupOf(socket->peerAddress());
    const ConnectionShare::Admission admission = share_.Admit(peer, ConnectionShare::Clock::now());
    if (admission.evicted) Evict(*admission.evicted);
    if (!admission.admitted) {
      socket->abort();  // every place is another peer's single connection: closed at once
      socket->deleteLater();
      continue;
    }
    auto* connection = new HttpConnection(*this, socket, *admission.admitted, peer);  // deletes itself when closed
    live_[*admission.admitted] = {connection, socket};
  }
}

void WebServer::Evict(ConnectionShare::Id id) {
  const auto it = live_.find(id);
  if (it == live_.end()) return;
  const Live live = it->second;
  live_.erase(it);
  if (live.http != nullptr) {
    live.http->Close();
  } else if (live.socket != nullptr) {
    live.socket->abort();  // a WebSocket: its owner sees it disconnected and lets it go
  }
}

void WebServer::Touched(ConnectionShare::Id id) { share_.Touch(id, ConnectionShare::Clock::now()); }

void WebServer::NoteUnsent(std::size_t bytes) { mostUnsent_ = std::max(mostUnsent_, bytes); }

void WebServer::Forget(HttpConnection* connection) {
  share_.Leave(connection->Id());
  live_.erase(connection->Id());
  connection->deleteLater();
}

bool WebServer::HostAccepted(const RequestHead& head) const {
  if (!settings_.Where.Address.isLoopback()) return true;
  const std::string port = std::to_string(Port());
  const std::optional<std::string_view> host = head.Field("host");
  if (!host) return false;  // the parser refuses a request without one already
  for (const std::string name : {"127.0.0.1", "localhost", "[::1]"})
    if (*host == name + ":" + port) return true;
  return false;
}

bool WebServer::HasSession(const RequestHead& head) const {
  const std::optional<std::string_view> cookie = head.Field("cookie");
  return cookie && SameSecret(ValueIn(*cookie, ';', kCookieName), cookieValue_);
}

bool WebServer::Serve(HttpConnection& connection, const RequestHead& head, const std::string& body) {
  const bool keepAlive = head.KeepAlive();
  if (!HostAccepted(head)) {
    connection.Send(Plain(421, "this server answers to its loopback address only"), false);
    return false;
  }
  if (head.path == "/ws") {
    if (head.method != "GET") {
      connection.Send(Plain(405, "GET only"), false);
      return false;
    }
    const std::optional<std::string_view> upgrade = head.Field("upgrade");
    const std::optional<std::string_view> connectionField = head.Field("connection");
    if (!upgrade || !ContainsToken(*upgrade, "websocket") || !connectionField ||
        !ContainsToken(*connectionField, "upgrade") || !head.Field("sec-websocket-key") ||
        head.bodyLength != 0) {
      connection.Send(Plain(400, "not a WebSocket upgrade"), false);
      return false;
    }
    if (!HasSession(head)) {
      connection.Send(Plain(401, "log in first"), false);
      return false;
    }
    const std::optional<std::string_view> origin = head.Field("origin");
    const std::optional<std::string_view> host = head.Field("host");
    if (!origin || !host || *origin != Scheme() + "://" + std::string(*host)) {
      connection.Send(Plain(403, "foreign origin"), false);
      return false;
    }
    HandOver(connection);
    return true;
  }

  if (head.path == "/login" && head.method == "POST") {
    // Before the limiter: a post another site made is no attempt of this peer's.
    if (const std::string refusal = CrossSiteRefusal(head, Scheme()); !refusal.empty()) {
      connection.Send(LoginPage(403, refusal), keepAlive);
      return false;
    }
    const auto now = LoginLimiter::Clock::now();
    if (!limiter_.MayTry(connection.Peer(), now)) {
      connection.Send(LoginPage(429, "Too many wrong tokens from this address: wait a minute, then try again."),
                      keepAlive);
      return false;
    }
    const std::string_view given = ValueIn(body, '&', "token");
    if (given.empty() || !SameSecret(given, settings_.Token)) {
      limiter_.Failed(connection.Peer(), now);
      connection.Send(LoginPage(403, "Wrong token: this is not the station's access token."), keepAlive);
      return false;
    }
    connection.Send(Redirect("/", "Set-Cookie: " + std::string(kCookieName) + "=" + cookieValue_ +
                                      "; Path=/; HttpOnly; SameSite=Strict" +
                                      std::string(settings_.Tls ? "; Secure" : "") + "; Max-Age=" +
                                      std::to_string(kCookieDays * 24 * 3600) + "\r\n"),
                    keepAlive);
    return false;
  }

  if (head.path == "/session") {
    // For the login page's script: whether this browser is logged in now (in another tab).
    if (head.method != "GET") {
      Answer answer = Plain(405, "GET only");
      answer.extraFields = "Allow: GET\r\n";
      connection.Send(answer, keepAlive);
      return false;
    }
    connection.Send(HasSession(head) ? Plain(200, "logged in") : Plain(401, "log in first"), keepAlive);
    return false;
  }

  const Asset* asset = FindAsset(head.path);
  if (asset == nullptr) {
    connection.Send(Plain(404, "no such page"), keepAlive);
    return false;
  }
  if (head.method != "GET") {
    Answer answer = Plain(405, "GET only");
    answer.extraFields = head.path == "/login" ? "Allow: GET, POST\r\n" : "Allow: GET\r\n";
    connection.Send(answer, keepAlive);
    return false;
  }
  if (head.bodyLength != 0) {
    connection.Send(Plain(400, "GET has no body"), false);
    return false;
  }
  if (asset->needsSession && !HasSession(head)) {
    connection.Send(Redirect("/login"), keepAlive);
    return false;
  }
  if (head.path == "/login" && HasSession(head)) {
    // Logged in already (in another tab, or before a reload): on to the page. The empty
    // fragment keeps a login link's "#token" out of the page's address.
    connection.Send(Redirect("/#"), keepAlive);
    return false;
  }
  QFile file(QString::fromLatin1(asset->resource));
  if (!file.open(QIODevice::ReadOnly)) {
    connection.Send(Plain(404, "no such page"), keepAlive);
    return false;
  }
  Answer answer;
  answer.type = std::string(asset->type);
  answer.body = file.readAll();
  answer.referrerPolicy = asset->referrerPolicy;
  connection.Send(answer, keepAlive);
  return false;
}

void WebServer::HandOver(HttpConnection& connection) {
  const ConnectionShare::Id id = connection.Id();
  QTcpSocket* socket = connection.Release();
  // The socket keeps its place in the share until it is closed (or gone, if it never
  // opened as a WebSocket), whichever comes first; what the page sends keeps it active.
  live_[id] = {nullptr, socket};
  const auto gone = [this, id] {
    share_.Leave(id);
    live_.erase(id);
  };
  connect(socket, &QTcpSocket::readyRead, this, [this, id] { Touched(id); });
  connect(socket, &QTcpSocket::disconnected, this, gone);
  connect(socket, &QObject::destroyed, this, gone);
  connection.deleteLater();
  if (settings_.WebSocketSendBuffer > 0)
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, settings_.WebSocketSendBuffer);
  sockets_->handleConnection(socket);
}

}  // namespace dcc::web
