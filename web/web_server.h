// SPDX-License-Identifier: GPL-3.0-or-later
// The web throttle's HTTP/1.1 server: a small layer on QTcpServer that serves the page
// and its assets from the program's resources, trades the access token for a session
// cookie, and hands checked WebSocket upgrades to QWebSocketServer; over TLS (HTTPS and
// WSS) when it is given a TLS identity (tls_identity.h, --http-cert and --http-key).
//
// Principles of operation
//   TLS: each accepted connection is a QSslSocket that starts the server's handshake at
//   once; it must be done within HandshakeTimeout of the accept, else the connection is
//   closed, and a client that speaks anything but TLS (plain HTTP to the HTTPS port)
//   fails the handshake and is closed at once. The listener makes the QSslSocket itself
//   rather than leave it to QSslServer, which keeps a socket to itself until its
//   handshake is done: so a handshaking socket takes its place in the connection share
//   from its first byte, and its unsent output counts what waits encrypted as well
//   (QSslSocket's bytesToWrite alone does not), for the caps below and the page's.
//   Requests are read with ParseRequestHead (http_request.h) from bytes peeked at in the
//   socket, so that an upgrade's bytes are still there for QWebSocketServer to read; a
//   request that is not an upgrade is taken out of the socket once it is answered. A
//   connection may carry several requests one after the other (keep-alive).
//   Routes (nothing reaches the file system; a path not in this table is 404):
//     GET /            the throttle page; without the session cookie 303 to /login
//     GET /login       the login page; its script sends the token from the link's
//                      "#fragment" (which never leaves the browser in a request line);
//                      with the session cookie 303 to / (logged in in another tab, or
//                      a reload after the login)
//     POST /login      body "token=<hex>": right, 303 to / with the session cookie
//                      (HttpOnly, SameSite=Strict, Secure over TLS); wrong, 403; too
//                      many wrong from the peer's group, 429 (login_limiter.h); posted
//                      by another site, 403 and not counted (login_origin.h); each
//                      refusal is the login page again, saying why above its form
//     GET /session     200 with the session cookie, else 401: for the login page's
//                      script, to go on once another tab has logged in
//     GET /app.js, /login.js, /style.css, /favicon.svg   the assets
//     GET /manifest.webmanifest, /icon-192.png, /icon-512.png   the home-screen install
//                      (a browser fetches them without the cookie)
//     GET /ws          the WebSocket: cookie, Origin (Scheme() + "://" + Host) and upgrade
//                      fields checked (401, 403, 400), then handed over
//   Every answer carries Content-Security-Policy "default-src 'self'; frame-ancestors
//   'none'", X-Frame-Options "DENY", Cache-Control "no-store", X-Content-Type-Options
//   "nosniff" and Referrer-Policy "no-referrer" (the login page "same-origin", so
//   that its form is posted with its real Origin).
//   Checks on every request: a Host field (400 without one, HTTP/1.0 too); when bound
//   to loopback it must name the loopback address and port (421 otherwise), against
//   DNS rebinding.
//   Bounds: the limits of RequestLimits; at most MaxConnections sockets at once (HTTP
//   and WebSocket together), shared between peers by net/connection_share.h (with 16:
//   8 per IPv4 address or IPv6 /64, 4 kept for new peers; a peer over its share loses
//   its own longest-idle connection); a request must be complete within HeadTimeout of
//   its first byte (408, closed); a connection idle for IdleTimeout between requests
//   is closed. Output: the next request on a connection is not read while an answer
//   has not all been handed to the system (pipelined requests wait in the socket), so
//   a client that never reads holds at most one answer here; a connection whose unsent
//   answers would pass MostUnsentBytes is closed, and one that leaves an answer
//   untaken for IdleTimeout too. Closing aborts the socket: nothing blocks, and what
//   is unsent is dropped.
//
// Interface summary
//   WebServer(settings)   a server; nothing listens yet
//   Start                 listens; empty or the reason it cannot
//   Address, Port         where it listens (port 0 given: the one the system chose)
//   Scheme                "https" with a TLS identity, else "http"
//   WebSocketReady        an authenticated WebSocket, handshake done; the receiver
//                         takes it over (parent, limits, deletion)
//   Connections           sockets counted against MaxConnections now
//   Holding               connections whose next request waits for an answer to leave
//   MostUnsentBytes       the most unsent output one connection has had, since the start
//
// Ownership and threads: one thread, the one it lives on (the station's server thread),
// which runs the event loop; its QWebSocketServer lives there too, since a socket handed
// to it must. The server owns its connections and their sockets until they are handed
// over.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <map>
#include <optional>

#include <QPointer>
#include <QSslConfiguration>

#include "net/connection_share.h"
#include "net/listen_address.h"
#include "net/peer_group.h"
#include "web/http_request.h"
#include "web/login_limiter.h"

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace dcc::web {

struct WebServerSettings {
  ListenAddress Where;
  std::string Token;  // the access token (access_token.h)
  // HTTPS and WSS with this configuration (tls_identity.h); none: plain HTTP.
  std::optional<QSslConfiguration> Tls{};
  std::size_t MaxConnections = 16;
  std::chrono::milliseconds HeadTimeout{5000};
  std::chrono::milliseconds IdleTimeout{30000};
  std::chrono::milliseconds HandshakeTimeout{5000};  // over TLS: from the accept
  RequestLimits Limits{};
  // Unsent answers one connection may have: one answer waits at a time, and the largest
  // (the page's script, about 10 kB) fits several times.
  std::size_t MostUnsentBytes = 64 * 1024;
  // The kernel's send buffer of each WebSocket (SO_SNDBUF); 0: the system's. Tests make it
  // small, so that a page that does not read is behind at once instead of after the
  // loopback's megabytes.
  int WebSocketSendBuffer = 0;
};

class HttpConnection;

class WebServer : public QObject {
  Q_OBJECT

 public:
  explicit WebServer(WebServerSettings settings, QObject* parent = nullptr);
  ~WebServer() override;

  std::string Start();
  QHostAddress Address() const { return server_->serverAddress(); }
  quint16 Port() const { return server_->serverPort(); }
  std::string Scheme() const { return settings_.Tls ? "https" : "http"; }
  std::size_t Connections() const { return share_.Count(); }
  std::size_t Holding() const;
  std::size_t MostUnsentBytes() const { return mostUnsent_; }

 signals:
  void WebSocketReady(QWebSocket* socket);

 private:
  friend class HttpConnection;
  void Accept();
  // For a connection: answers `head` (+ body), or hands the socket over (true).
  bool Serve(HttpConnection& connection, const RequestHead& head, const std::string& body);
  bool HostAccepted(const RequestHead& head) const;
  bool HasSession(const RequestHead& head) const;
  void HandOver(HttpConnection& connection);
  void Forget(HttpConnection* connection);
  // Closes a connection the share gave up to make room for a new one.
  void Evict(ConnectionShare::Id id);
  void Touched(ConnectionShare::Id id);
  void NoteUnsent(std::size_t bytes);

  // A connection in the share: HTTP, or a socket handed over as a WebSocket.
  struct Live {
    QPointer<HttpConnection> http;
    QPointer<QTcpSocket> socket;
  };

  const WebServerSettings settings_;
  const std::string cookieValue_;
  std::unique_ptr<QTcpServer> server_;  // makes QSslSockets when serving TLS
  std::unique_ptr<QWebSocketServer> sockets_;
  LoginLimiter limiter_;
  ConnectionShare share_;
  std::map<ConnectionShare::Id, Live> live_;
  std::size_t mostUnsent_ = 0;
};

}  // namespace dcc::web
