// SPDX-License-Identifier: GPL-3.0-or-later
#include "local_control/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "local_control/control_protocol.h"

namespace dcc::local_control {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

StationReply Failed(const std::string& what) {
  return StationReply{.Result = StationReply::Outcome::Failed, .Line = {}, .Failure = what};
}

StationReply SystemFailure(const std::string& what) { return Failed(what + ": " + std::strerror(errno)); }

}  // namespace

StationReply AskStation(const std::filesystem::path& socketPath, std::string_view request,
                        std::chrono::milliseconds patience) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.native().size() >= sizeof address.sun_path) return Failed("the control socket's path is too long");
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size());
  const Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return SystemFailure("cannot make a socket");
  int connected = -1;
  do {
    connected = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return StationReply{.Result = StationReply::Outcome::NoStation, .Line = {}, .Failure = {}};
    return SystemFailure("cannot connect to " + socketPath.string());
  }
  const std::string line = std::string(request) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t wrote = ::send(fd.Get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return SystemFailure("cannot write to " + socketPath.string());
    sent += static_cast<std::size_t>(wrote);
  }
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  std::string answer;
  for (;;) {
    if (const std::size_t end = answer.find('\n'); end != std::string::npos) {
      answer.resize(end);
      if (answer.ends_with('\r')) answer.pop_back();
      return StationReply{.Result = StationReply::Outcome::Answered, .Line = answer, .Failure = {}};
    }
    if (answer.size() > kMaxAnswerBytes) return Failed("the station's answer is too long");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Failed("the station did not answer in time");
    pollfd wanted{.fd = fd.Get(), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return SystemFailure("cannot wait for the station's answer");
    if (ready == 0) continue;  // the time is checked above
    char buffer[256];
    const ssize_t got = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemFailure("cannot read the station's answer");
    if (got == 0) return Failed("the station closed the connection without an answer");
    answer.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace dcc::local_control
