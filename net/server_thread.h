// SPDX-License-Identifier: GPL-3.0-or-later
// ServerThread: the one thread on which the station's network servers run (the web
// throttle with its HTTP layer and WebSocket server, the DCC-EX server), off the window
// thread and off the thread that keeps the line fed. A flood of connections, a socket
// torn down or a page's messages then cost this thread's time, never the line's.
//
// Principles of operation
//   The thread runs a Qt event loop from construction to destruction. A server is made
//   on it (Make): its constructor runs there, so the server, its timers, its listening
//   socket and every socket it accepts live on this thread and are served by its loop
//   (Qt sockets must be used on the thread they live on; a socket handed to
//   QWebSocketServer::handleConnection must live on that server's thread). Whatever
//   the caller wants of a server afterwards (Start, its address) goes through Call,
//   which runs on the thread and waits for the answer, so "cannot listen" reaches main
//   before the station goes on.
//
// Interface
//   ServerThread()   starts the thread and its event loop
//   Make<T>(args)    constructs a T (a QObject without a parent) on the thread, keeps it
//                    until the end and returns it; waits until it is made
//   Call(f)          runs f() on the thread and returns its result; what f throws is
//                    thrown here. From the thread itself f runs at once.
//   Thread()         the QThread, to tell whether code runs on it
//   ~ServerThread    destroys what Make made, on the thread, newest first (a server
//                    made later may use one made before it), lets the sockets they
//                    released with deleteLater go, then ends the loop and joins
//
// Threads. Make, Call and the destructor are called by the thread that made the
// ServerThread (main), which must not be this thread; Call may also be called on the
// thread itself. Between calls the made objects belong to the thread: touch them only
// through Call, or through queued signals and calls.
//
// Failures. An exception from T's constructor or from f comes back to the caller of
// Make or Call; nothing is kept of a T whose constructor threw.
#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <QObject>
#include <QThread>

namespace dcc {

class ServerThread {
 public:
  ServerThread();
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  template <std::derived_from<QObject> T, typename... Args>
  T& Make(Args&&... args) {
    T* made = Call([&] { return new T(std::forward<Args>(args)...); });
    made_.emplace_back(made);
    return *made;
  }

  template <typename F>
  std::invoke_result_t<F&> Call(F&& f) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
      Run([&] { f(); });
    } else {
      std::optional<Result> result;
      Run([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  QThread& Thread() { return thread_; }

 private:
  // Runs `work` on the thread and waits for it; rethrows what it threw.
  void Run(const std::function<void()>& work);

  QThread thread_;
  QObject context_;  // lives on thread_: the target of the calls made onto it
  std::vector<std::unique_ptr<QObject>> made_;  // live on thread_; the list is the caller's
};

}  // namespace dcc
