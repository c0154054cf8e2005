// SPDX-License-Identifier: GPL-3.0-or-later
// The control server as the station runs it: on the servers' thread, with a stand-in
// station and a real command writer, asked over a real Unix socket by a plain client.
#include "local_control/control_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "local_control/control_protocol.h"
#include "local_control/prog_requests.h"
#include "net/server_thread.h"
#include "programming/programming_thread.h"
#include "tests/programming/fake_track.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_station_control.h"
#include "tests/support/work_dir.h"

namespace dcc::local_control {
namespace {

using namespace std::chrono_literals;

// Runs the control server against real sockets and files and checks both what a client reads and
// what reached the station. A test adjusts settings_, calls Start, sends lines through a RawClient
// and then looks at the counters of station_. The server works on its own thread, so reading an
// answer doubles as the signal that the request was handled; where no answer can come yet, tests
// poll the station or block the command writer on a promise. Start builds the writer before the
// server that refers to it, and teardown goes the other way.
constexpr const char* kKnown = "(status, power off, power on or stop all)";

// A client as a local program is one: a blocking Unix socket, lines in and out.
class RawClient {
 public:
  // A failed connect is kept as a result and not asserted, since the test of the stale socket
  // expects one. Success does not mean that the server has accepted the client: the kernel
  // completes a Unix connect as soon as the connection is queued at the listener. The zeroed
  // address and the "- 1" keep the copied path terminated.
  explicit RawClient(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  // The server may already have closed its end, and without MSG_NOSIGNAL such a send would end the
  // whole test program with SIGPIPE. The ASSERT returns from this method alone; the calling test
  // goes on with the failure recorded.
  void Send(const std::string& bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // The next line without its end; nothing once the server has closed the connection.
  std::optional<std::string> Line() {
    // Buffered text is searched before the socket is read, so several answers that arrive in one
    // piece are handed out one by one, even after the server has closed. An unfinished line stays
    // in got_, where Closed finds it and reports false.
    for (;;) {
      if (const std::size_t end = got_.find('\n'); end != std::string::npos) {
        std::string line = got_.substr(0, end);
        got_.erase(0, end + 1);
        return line;
      }
      if (!Receive()) return std::nullopt;
    }
  }
  // Whether the server closes the connection with nothing more to read (not merely
  // stays silent until the patience runs out).
  bool Closed() { return !Line().has_value() && got_.empty() && ended_; }

 private:
  // Fetches one chunk. False means either that nothing came within the patience or that the
  // connection ended; ended_ tells the two apart. The patience starts afresh with each chunk, so
  // it does not bound the time for a whole line.
  bool Receive() {
    pollfd wanted{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&wanted, 1, static_cast<int>(std::chrono::milliseconds(test::kPatience).count())) != 1) return false;
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero is an orderly close, a negative result an error such as a reset; both count as the end
    // of the connection.
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    got_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool ended_ = false;  // the server closed its end
  std::string got_;
};

// Holds what one station would have around its control server. SetUp only fills in the settings,
// so a test can still change them, for example MaxClients or Idle, before it calls Start.
class ControlServerTest : public test::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    settings_.Socket = Dir() / "control.sock";
    settings_.Lock = Dir() / "control.lock";
    // A made-up process number, so that the expected status text is fixed. Status below spells out
    // these same settings and has to change along with them.
    settings_.Pid = 4242;
    settings_.Extended = true;
    settings_.QuickCycle = true;
    settings_.Servers = {{"http", "http://127.0.0.1:8080/"}, {"dccex", "127.0.0.1:2560"}};
  }
  void TearDown() override {
    // The server uses the writer by reference, so its thread has to end before the writer goes.
    servers_.reset();
    writer_.reset();
    WorkDirTest::TearDown();
  }

  // Runs the server's own Start on the servers' thread and hands back its outcome. A test that
  // calls this twice must call Stop in between: the first line replaces the writer, which a server
  // still running would go on using.
  ControlStart Start() {
    writer_ = std::make_unique<throttle::WriterThread>(Dir());
    servers_ = std::make_unique<ServerThread>();
    server_ = &servers_->Make<ControlServer>(station_, *writer_, settings_);
    return servers_->Call([this] { return server_->Start(); });
  }
  void Stop() { servers_.reset(); }
  std::string Status(const char* signal, const char* powerOn) const {
    return std::string("status pid=4242 extended=yes cycle=quick signal=") + signal + " power-on=" + powerOn +
           " http=http://127.0.0.1:8080/ dccex=127.0.0.1:2560";
  }

  test::FakeStationControl station_;
  ControlSettings settings_;
  std::unique_ptr<throttle::WriterThread> writer_;
  std::unique_ptr<ServerThread> servers_;
  // Belongs to servers_, so it is valid from Start until Stop.
  ControlServer* server_ = nullptr;
};

TEST_F(ControlServerTest, AnswersEachRequestOnItsLine) {
  ASSERT_EQ(Start().Result, ControlStart::Outcome::Listening);
  struct Case {
    std::string sent;
    SignalState signal;
    bool resetAllowed;
    std::string answer;
  };
  // A line of exactly kMaxLineBytes is still read and merely unknown; one byte more is the
  // business of the test for lines that are too long. The twelve requests stay below the 20 a
  // second at which the server begins to refuse.
  const Case cases[] = {
      {"status\n", SignalState::Running, false, Status("running", "not-allowed")},
      {"status\n", SignalState::Stopped, true, Status("stopped", "allowed")},
      {"status\r\n", SignalState::PortLost, true, Status("lost", "allowed")},
      {"power off\n", SignalState::Running, false, "ok power off"},
      {"power on\n", SignalState::Running, false, "refused Notaus-Reset is not enabled: the signal was not stopped"},
      {"power on\n", SignalState::Stopped, true, "ok power on"},
      {"stop all\n", SignalState::Running, false, "ok stop all"},
      {"\n", SignalState::Running, false, std::string("error empty request ") + kKnown},
      {"status please\n", SignalState::Running, false, std::string("error unknown request ") + kKnown},
      {"Power Off\n", SignalState::Running, false, std::string("error unknown request ") + kKnown},
      {std::string(kMaxLineBytes, 'x') + "\n", SignalState::Running, false, std::string("error unknown request ") + kKnown},
      {"\xff\xfe\x01\n", SignalState::Running, false, std::string("error unknown request ") + kKnown},
  };
  // One connection serves all cases, which also shows that an error or a refusal does not end it.
  RawClient client(settings_.Socket);
  ASSERT_TRUE(client.Connected());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    station_.ChangeSignal(c.signal, c.resetAllowed);
    client.Send(c.sent);
    EXPECT_EQ(client.Line(), c.answer);
  }
  EXPECT_EQ(station_.Stops(), 1);
  EXPECT_EQ(station_.Resets(), 2);  // asked both times; allowed the second
  EXPECT_EQ(station_.StopAlls(), 1);
  EXPECT_EQ(station_.Callers(), std::set<QThread*>{&servers_->Thread()}) << "only from the servers' thread";
}

// Requests sent in one piece are answered in order, one at a time: a "stop all" that
// waits for the command writer holds back the requests after it.
TEST_F(ControlServerTest, AnswersRequestsInTheOrderTheyCame) {
  ASSERT_EQ(Start().Result, ControlStart::Outcome::Listening);
  std::promise<void> release;
  // Keeps the writer's thread busy until the promise is fulfilled. share() makes the captured
  // future copyable, and with it the lambda. If an ASSERT leaves the test early, destroying the
  // promise ends the wait as well, so TearDown does not hang on the writer.
  writer_->Post([held = release.get_future().share()](throttle::CommandWriter&) { held.wait(); });
  RawClient client(settings_.Socket);
  client.Send("status\nstop all\npower off\nstatus\n");
  EXPECT_EQ(client.Line(), Status("stopped", "not-allowed"));
  // The station has been asked to stop all, but the answer is still held back by the writer: the
  // moment at which "power off" could wrongly overtake it.
  ASSERT_TRUE(test::WaitWithoutEvents([&] { return station_.StopAlls() == 1; }));
  servers_->Call([] {});  // whatever the server had to do with the lines is done
  EXPECT_EQ(station_.Stops(), 0) << "power off answered before stop all";
  release.set_value();
  EXPECT_EQ(client.Line(), "ok stop all");
  EXPECT_EQ(client.Line(), "ok power off");
  EXPECT_EQ(client.Line(), Status("stopped", "not-allowed"));
  EXPECT_EQ(station_.Stops(), 1);
}

TEST_F(ControlServerTest, LetsGoOfAClientWhoseLineIsTooLong) {
  ASSERT_EQ(Start().Result, ControlStart::Outcome::Listening);
  const std::string tooLong = "error line too long: at most " + std::to_string(kMaxLineBytes) + " bytes";
  struct Case {
    std::string sent;
    std::vector<std::string> answers;
  };
  // The refusal comes as soon as the bound is passed, without waiting for a line end, as the 4096
  // bytes show. Requests before the long line still get their answers first, even a "stop all"
  // that has to wait for the writer; the "status" after it gets none.
  const Case cases[] = {
      {std::string(kMaxLineBytes + 1, 'x') + "\n", {tooLong}},
      {std::string(4096, 's'), {tooLong}},  // no end in sight
      {"status\n" + std::string(200, 'x') + "\nstatus\n", {Status("stopped", "not-allowed"), tooLong}},
      {"stop all\n" + std::string(kMaxLineBytes + 1, 'x'), {"ok stop all", tooLong}},
  };
  // A new client for each case, because the server closes the connection after this error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.substr(0, 20));
    RawClient client(settings_.Socket);
    client.Send(c.sent);
    for (const std::string& answer : c.answers) EXPECT_EQ(client.Line(), answer);
    EXPECT_TRUE(client.Closed());
  }
}

TEST_F(ControlServerTest, ServesSoManyClientsAtOnce) {
  settings_.MaxClients = 2;
  ASSERT_EQ(Start().Result, ControlStart::Outcome::Listening);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<RawClient>(settings_.Socket));
    clients.back()->Send("status\n");
    // Waiting for the answer makes sure that the server has taken this client on; otherwise the
    // third could be among the first two it counts.
    EXPECT_EQ(clients.back()->Line(), Status("stopped", "not-allowed"));
  }
  RawClient third(settings_.Socket);
  third.Send("power off\n");
  EXPECT_EQ(third.Line(), "refused too many clients: at most 2 at once");
  EXPECT_TRUE(third.Closed());
  EXPECT_EQ(station_.Stops(), 0) << "a client beyond the bound is not served";

  clients.front().reset();  // one goes: another may come
  // The server learns of the closed connection on its own thread, at some later moment, so the
  // first attempts may still be refused. A refused connection is closed, hence a new client for
  // each try.
  const bool servedAgain = test::WaitWithoutEvents([&] {
    RawClient next(settings_.Socket);
    next.Send("status\n");
    return next.Line() == Status("stopped", "not-allowed");
  });
  EXPECT_TRUE(servedAgain);
}

TEST_F(ControlServerTest, PacesTheRequestsOfAllClientsTogether) {
  // The servers' thread reads this clock while the test moves it, hence the atomic. The lambda is
  // kept in settings_, which outlives the test body, so it shares ownership of the value instead
  // of referring to a local.
  const auto now = std::make_shared<std::atomic<long long>>(0);  // ms; frozen until moved
  settings_.Now = [now] { return RequestPace::Clock::time_point(std::chrono::milliseconds(now->load())); };
  ASSERT_EQ(Start().Result, ControlStart::Outcome::Listening);
  RawClient first(settings_.Socket), second(settings_.Socket);
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen += "status\n";
  first.Send(fifteen);
  for (int i = 0; i < 15; ++i) ASSERT_EQ(first.Line(), Status("stopped", "not-allowed")) << i;
  // With the 15 requests of the first client, these five "status" lines make 20, all at the same
  // frozen instant. "power off" is the 21st and is refused, although this client has sent only six
  // itself.
  second.Send("status\nstatus\nstatus\nstatus\nstatus\npower off\n");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(second.Line(), Status("stopped", "not-allowed")) << i;
  EXPECT_EQ(second.Line(), std::string("refused ") + RequestPace::kRefusal);
  EXPECT_EQ(station_.Stops(), 0);
  first.Send("status\n");
  EXPECT_EQ(first.Line(), std::string("refused ") + RequestPace::kRefusal) << "for everyone";
  *now = 1000;
  // One second on, the earlier requests no longer count against the limit, and the connection that
  // was refused before is still usable.
  second.Send("power off\n");
  EXPECT_EQ(second.Line(), "ok power off");
  EXPECT_EQ(station_.Stops(), 1);
}

TEST_F(ControlServerTest, LetsGoOfAClientThatAsksNothing) {
  settings_.Idle = 50ms;
  ASSERT_EQ(Start().Result, ControlStart::Outcome::Listening);
  // Sends nothing at all. Closed waits for the server to hang up and would report false if the
  // patience ran out first.
  RawClient idle(settings_.Socket);
  EXPECT_TRUE(idle.Closed());

  // One that waits for its "stop all" is not idle: it gets its answer, however long the
  // command writer takes.
  std::promise<void> release;
  writer_->Post([held = release.get_future().share()](throttle::CommandWriter&) { held.wait(); });
  RawClient waiting(settings_.Socket);
  waiting.Send("stop all\n");
  ASSERT_TRUE(test::WaitWithoutEvents([&] { return station_.StopAlls() == 1; }));
  test::PumpFor(200ms);  // four times the idle time: what should not happen has its chance
  release.set_value();
  // Getting the answer proves that the connection outlived the 200 ms; the idle time of 50 ms did
  // not run while the request was pending.
  EXPECT_EQ(waiting.Line(), "ok stop all");
  EXPECT_TRUE(waiting.Closed()) << "idle again after its answer";
}

TEST_F(ControlServerTest, ReplacesAStaleSocketWithAnOwnOneOnlyItsUserMayUse) {
  // What a killed station leaves: a socket file nobody listens at.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, settings_.Socket.c_str(), sizeof address.sun_path - 1);
  // Binding creates the socket file, and closing the descriptor does not remove it. That is why
  // the file is still there for the server to find, while connecting to it fails.
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  EXPECT_FALSE(RawClient(settings_.Socket).Connected());

  ASSERT_EQ(Start().Result, ControlStart::Outcome::Listening);
  struct stat seen {};
  ASSERT_EQ(::stat(settings_.Socket.c_str(), &seen), 0);
  EXPECT_TRUE(S_ISSOCK(seen.st_mode));
  // The mask leaves out the file type bits, so what is compared is the permissions: read and write
  // for the owner, nothing for group and others.
  EXPECT_EQ(seen.st_mode & 0777, 0600);
  RawClient client(settings_.Socket);
  client.Send("status\n");
  EXPECT_EQ(client.Line(), Status("stopped", "not-allowed"));

  Stop();
  EXPECT_FALSE(std::filesystem::exists(settings_.Socket)) << "removed at the end";
  EXPECT_FALSE(std::filesystem::exists(settings_.Lock));
}

TEST_F(ControlServerTest, LeavesTheSocketOfALiveStationAlone) {
  // Plays the other station within this process. The number given here ends up in the lock file,
  // and the message expected below names it. The variable has to live to the end of the test,
  // since it stands for the lock being held.
  StationLock::Taken live = StationLock::Take(settings_.Lock, 777);
  ASSERT_EQ(live.Result, StationLock::Taken::Outcome::Taken);
  // An ordinary file in place of a socket: its content shows whether anyone has replaced or
  // rewritten it.
  test::WriteFile(settings_.Socket.string(), "the live station's");

  const ControlStart start = Start();
  EXPECT_EQ(start.Result, ControlStart::Outcome::Held);
  EXPECT_EQ(start.Message, "another station (process 777) runs on this working directory and keeps its control "
                           "socket " + settings_.Socket.string() + "; this station runs without one");
  // Ending a server that did not get the lock must not clean up either file, as both belong to the
  // holder.
  Stop();
  EXPECT_EQ(test::ReadFile(settings_.Socket.string()), "the live station's");
  EXPECT_EQ(test::ReadFile(settings_.Lock.string()), "777\n");
}

// The programming track's requests: through the programming thread on a fake track (its
// decoder reads the line back), answered in their place in the client's order.
TEST_F(ControlServerTest, ProgrammingRequestsAreAnsweredWhenTheirOperationEnds) {
  programming::test::FakeTrack track;
  programming::ProgrammingThread thread(track);
  settings_.Programming = &thread;
  ASSERT_EQ(Start().Result, ControlStart::Outcome::Listening);
  const std::string forms = "(prog read CV, prog write CV VALUE, prog address [N])";
  struct Case {
    std::string sent;
    std::string answer;
  };
  // The order matters, as the fake decoder keeps what is written: CV 3 reads 77 after the write,
  // and the address reads 1000 after it was set. Numbers out of range are "refused" with the
  // range, while lines that cannot be understood are an "error" that lists the forms.
  const Case cases[] = {
      {"prog read 8\n", "ok prog read 8 13"},
      {"prog write 3 77\n", "ok prog write 3 77"},
      {"prog read 3\n", "ok prog read 3 77"},
      {"prog address\n", "ok prog address 3 short"},
      {"prog address 1000\n", "ok prog address 1000 long"},
      {"prog address\r\n", "ok prog address 1000 long"},
      {"prog address 20000\n", "refused address 20000 is outside 1..10239"},
      {"prog read 2000\n", "refused CV 2000 is outside 1..1024"},
      {"prog write 3 256\n", "refused value 256 is outside 0..255"},
      {"prog read\n", "error unknown programming request " + forms},
      {"prog read x\n", "error not a number: x " + forms},
      {"prog erase 3\n", "error unknown programming request " + forms},
  };
  RawClient client(settings_.Socket);
  ASSERT_TRUE(client.Connected());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    client.Send(c.sent);
    EXPECT_EQ(client.Line(), c.answer);
  }
  EXPECT_EQ(track.cvs()[3], 77);
  // The high byte of a long address carries 0xC0 on top: 1000 / 256 is 3, so CV 17 holds 0xC3. The
  // remaining 232 is the low byte.
  EXPECT_EQ(track.cvs()[17], 0xC0 + 1000 / 256);
  // In one piece: the status waits for the operation before it.
  station_.ChangeSignal(SignalState::Running, false);
  client.Send("prog read 8\nstatus\n");
  EXPECT_EQ(client.Line(), "ok prog read 8 13");
  EXPECT_EQ(client.Line(), Status("running", "not-allowed"));
}

TEST_F(ControlServerTest, ProgrammingRequestsWithoutATrackOrADecoder) {
  struct Case {
    bool track;
    bool decoder;
    std::string answer;
  };
  // Without a programming thread the request is turned down before anything is tried; with one,
  // the operation runs and fails because nobody answers on the track. Hence "refused" for the one
  // and "failed" for the other.
  const Case cases[] = {
      {false, false, "refused " + std::string(kNoProgrammingTrack)},
      {true, false, "failed no decoder answers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    programming::test::DecoderScript script;
    script.present = c.decoder;
    programming::test::FakeTrack track(script);
    // Filled only for the case with a track; a null Programming pointer is how the server is told
    // that there is none.
    std::optional<programming::ProgrammingThread> thread;
    if (c.track) thread.emplace(track);
    settings_.Programming = thread ? &*thread : nullptr;
    ASSERT_EQ(Start().Result, ControlStart::Outcome::Listening);
    {
      RawClient client(settings_.Socket);
      ASSERT_TRUE(client.Connected());
      client.Send("prog read 8\n");
      EXPECT_EQ(client.Line(), c.answer);
    }
    // Ends the server before this round's thread and track go out of scope, since it holds a
    // pointer to the thread, and clears the way for the next Start.
    Stop();
  }
}

}  // namespace
}  // namespace dcc::local_control

// An own main, because Qt's event handling needs an application object that lives as long as the
// tests run. GoogleTest goes first and takes its own flags out of argv before Qt sees them.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
