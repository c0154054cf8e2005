// SPDX-License-Identifier: GPL-3.0-or-later
// QueuedCalls: how an answer computed on another thread (the command writer's) gets back
// to a server on its own thread, and never to a server that is gone.
//
// Principles of operation
//   A server keeps a QueuedCalls for itself and gives the writer's callbacks a Poster,
//   a small copyable handle. A Poster queues a call onto the server's thread (a queued
//   Qt call with the server as its context), so the call runs there, between the
//   server's other events. Once the QueuedCalls is closed (at the latest when it is
//   destroyed: close it first thing in the server's destructor) a Poster drops what it
//   is given; calls queued before then and not yet run are dropped with the server
//   itself, as Qt drops the events of a deleted object. A callback may hold a Poster
//   for as long as it likes.
//
// Interface
//   QueuedCalls(owner)   calls go to `owner`'s thread, in `owner`'s context
//   MakePoster           a handle for other threads
//   Close                from here on nothing more is queued
//   Poster::operator()   queues `call`, or drops it once closed
//
// Threads. QueuedCalls is made, closed and destroyed on the owner's thread; a Poster is
// used from any thread. Close waits at most for a post that is under way (a lock held
// only while one call is queued).
//
// Failures: none; a call dropped because its server is gone is not reported.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QObject>

namespace dcc {

class QueuedCalls {
  struct Gate {
    std::mutex mutex;
    QObject* owner = nullptr;  // guarded by mutex; null once closed
  };

 public:
  class Poster {
   public:
    void operator()(std::function<void()> call) const;

   private:
    friend class QueuedCalls;
    explicit Poster(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    std::shared_ptr<Gate> gate_;
  };

  explicit QueuedCalls(QObject& owner);
  ~QueuedCalls() { Close(); }
  QueuedCalls(const QueuedCalls&) = delete;
  QueuedCalls& operator=(const QueuedCalls&) = delete;

  Poster MakePoster() const { return Poster(gate_); }
  void Close();

 private:
  std::shared_ptr<Gate> gate_;
};

}  // namespace dcc
