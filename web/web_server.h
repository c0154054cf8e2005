// SPDX-License-Identifier: GPL-3.0-or-later
// The web throttle's HTTP/1.1 server: a small layer on QTcpServer that serves the page
// and its assets from the program's resources, trades the access token for a session
// cookie, and hands checked WebSocket upgrades to QWebSocketServer.
//
// Principles of operation
//   Requests are read with ParseRequestHead (http_request.h) from bytes peeked at in the
//   socket, so that an upgrade's bytes are still there for QWebSocketServer to read; a
//   request that is not an upgrade is taken out of the socket once it is answered. A
//   connection may carry several requests one after the other (keep-alive).
//   Routes (nothing reaches the file system; a path not in this table is 404):
//     GET /            the throttle page; without the session cookie 303 to /login
//     GET /login       the login page; its script sends the token from the link's
//                      "#fragment" (which never leaves the browser in a request line)
//     POST /login      body "token=<hex>": right, 303 to / with the session cookie
//                      (HttpOnly, SameSite=Strict); wrong, 403; too many wrong, 429
//     GET /app.js, /login.js, /style.css, /favicon.svg   the assets
//     GET /ws          the WebSocket: cookie, Origin ("http://" + Host) and upgrade
//                      fields checked (401, 403, 400), then handed over
//   Every answer carries Content-Security-Policy "default-src 'self'; frame-ancestors
//   'none'", Cache-Control "no-store", X-Content-Type-Options "nosniff" and
//   Referrer-Policy "no-referrer".
//   Checks on every request: when bound to loopback the Host field must name the
//   loopback address and port (421 otherwise), against DNS rebinding.
//   Bounds: the limits of RequestLimits; at most MaxConnections sockets at once (HTTP
//   and WebSocket together; one more is closed at once); a request must be complete
//   within HeadTimeout of its first byte (408, closed); a connection idle for
//   IdleTimeout between requests is closed.
//
// Interface summary
//   WebServer(settings)   a server; nothing listens yet
//   Start                 listens; empty or the reason it cannot
//   Address, Port         where it listens (port 0 given: the one the system chose)
//   WebSocketReady        an authenticated WebSocket, handshake done; the receiver
//                         takes it over (parent, limits, deletion)
//   Connections           sockets counted against MaxConnections now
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

#include "net/listen_address.h"
#include "web/http_request.h"
#include "web/login_limiter.h"

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace dcc::web {

struct WebServerSettings {
  ListenAddress Where;
  std::string Token;  // the access token (access_token.h)
  std::size_t MaxConnections = 16;
  std::chrono::milliseconds HeadTimeout{5000};
  std::chrono::milliseconds IdleTimeout{30000};
  RequestLimits Limits{};
};

class HttpConnection;

class WebServer : public QObject {
  Q_OBJECT

 public:
  explicit WebServer(WebServerSettings settings, QObject* parent = nullptr);
  ~WebServer() override;

  std::string Start();
  QHostAddress Address() const { return server_.serverAddress(); }
  quint16 Port() const { return server_.serverPort(); }
  std::size_t Connections() const { return connections_; }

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

  const WebServerSettings settings_;
  const std::string cookieValue_;
  QTcpServer server_;
  std::unique_ptr<QWebSocketServer> sockets_;
  LoginLimiter limiter_;
  std::size_t connections_ = 0;
};

}  // namespace dcc::web
