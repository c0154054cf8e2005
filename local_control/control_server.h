// SPDX-License-Identifier: GPL-3.0-or-later
// ControlServer: the running station's control socket for the local programs of its user
// (dccthrottle --power, --stop-all, --status): where it is (control_paths.h), what it
// says (control_protocol.h), and what it asks of the station.
//
// Principles of operation
//   Start takes the lock (station_lock.h); a live station holding it keeps the socket,
//   and this one runs without. With the lock held, a socket file found at the path was
//   left by a station that is gone: it is replaced. The socket gets mode 0600, and every
//   peer is checked (peer_check.h) before a word is read from it.
//   Requests are answered in order, one at a time per client: "power off" is
//   StationControl::RequestEmergencyStop, "power on" RequestReset paced with the
//   servers' ResetPace, "stop all" StopAllTrains (answered once the command writer has
//   the files stopped; the client's next line waits for that), "status" the snapshot,
//   "prog ..." (prog_requests.h) a request to the programming thread, answered when its
//   operation has ended (the client's next line waits for that too), or refused at once
//   without a programming track or beyond the thread's queue.
//   Bounds: a line of at most kMaxLineBytes, at most MaxClients at once (one more is
//   told so and let go), RequestPace for all of them together, and a client that asks
//   nothing for Idle is let go, so that no program can hold the slots.
//
// Interface
//   ControlServer(station, writer, settings)   nothing opened yet
//   Start()        a ControlStart: Listening, or Held (another station's; its message)
//                  or Failed (the reason); the station runs on in every case
//   SocketPath()   where it listens
//
// Threads. Made, started and destroyed on one thread with an event loop, never the line
// thread: the servers' thread (net/server_thread.h). The writer's answers come back as
// queued calls (net/queued_calls.h).
//
// Failures. Start reports them; a client's failure ends that client only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "control/station_control.h"
#include "local_control/request_pace.h"
#include "local_control/station_lock.h"
#include "net/queued_calls.h"
#include "net/reset_pace.h"
#include "programming/programming_thread.h"
#include "throttle/writer_thread.h"

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace dcc::local_control {

struct ControlSettings {
  std::filesystem::path Socket;  // control_paths.h
  std::filesystem::path Lock;
  pid_t Pid = 0;  // 0: this process's
  bool Extended = false;
  bool QuickCycle = false;
  std::vector<std::pair<std::string, std::string>> Servers;  // name, address: said by "status"
  std::shared_ptr<ResetPace> Resets;                         // shared with the servers; null: its own
  int MaxClients = 8;
  std::chrono::milliseconds Idle{10000};
  std::function<RequestPace::Clock::time_point()> Now;  // null: the steady clock (tests set it)
  // The programming track's thread (--prog-port), which must outlive the server; null: none.
  programming::ProgrammingThread* Programming = nullptr;
};

struct ControlStart {
  enum class Outcome { Listening, Held, Failed };
  Outcome Result = Outcome::Failed;
  std::string Message;  // Held, Failed: for the station's standard error
};

class ControlServer : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kTooManyClients = "too many clients: at most ";

  ControlServer(StationControl& station, throttle::WriterThread& writer, ControlSettings settings);
  ~ControlServer() override;

  ControlStart Start();
  const std::filesystem::path& SocketPath() const { return settings_.Socket; }

 private:
  struct Client {
    QLocalSocket* socket = nullptr;
    QTimer* idle = nullptr;
    std::string pending;  // read, not yet answered: at most kMaxLineBytes + 1
    bool busy = false;    // a "stop all" waits for the writer
  };

  void Accept();
  void Serve(std::uint64_t id);
  void Answer(std::uint64_t id, Client& client, const std::string& line);
  void StopAllDone(std::uint64_t id, const std::string& failure);
  void Program(std::uint64_t id, Client& client, const programming::ProgRequest& request);
  void Answered(std::uint64_t id, const std::string& line);  // after a wait: the line, then the next request
  void Send(Client& client, const std::string& line);
  void LetGo(Client& client, const std::string& line);
  void Drop(std::uint64_t id);
  std::string PowerOn();
  std::string Status() const;

  StationControl& station_;
  throttle::WriterThread& writer_;
  ControlSettings settings_;
  std::shared_ptr<ResetPace> resets_;
  RequestPace pace_;
  std::unique_ptr<StationLock> lock_;
  QLocalServer* server_ = nullptr;  // child of this
  bool listening_ = false;
  std::map<std::uint64_t, Client> clients_;
  std::uint64_t nextId_ = 1;
  QueuedCalls calls_;  // last: closed first in the destructor
};

}  // namespace dcc::local_control
