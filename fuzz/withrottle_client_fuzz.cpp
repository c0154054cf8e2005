// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the WiThrottle server's path for one client's bytes, as far as the files:
// the bytes in the pieces a socket read hands over, the line framer, the client's
// session, and its actions carried out as the server carries them out
// (withrottle/writer_jobs.h) by a real command writer in a scratch directory, whose
// results go back to the session as the server's do.
//
// Input: the first byte chooses --extended (bit 0) and the read size (bits 1-6: 1 to
// 64 bytes a read); the rest is the client's stream. Each read is 50 ms after the
// last; the station takes the mailbox after each read.
//
// Promises held: every reply is one line without a line end; every locomotive order is
// for a locomotive the session holds (or held just before) and the writer carries it
// out without a refusal or failure; what the session is told afterwards is what the
// files hold; no extended locomotive's file exists without --extended, and only held
// locomotives have files beside the seeded ones; turnout orders come only under
// --extended and the writer takes them; a read of a held locomotive never fails.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "roster/roster_text.h"
#include "throttle/command_writer.h"
#include "throttle/loco_change.h"
#include "withrottle/line_framer.h"
#include "withrottle/session.h"
#include "withrottle/writer_jobs.h"

namespace {

using namespace dcc;
using namespace dcc::withrottle;
using namespace std::chrono_literals;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

constexpr std::string_view kMarker = "Lok 3\r\n";
constexpr std::string_view kStopped = "+00\r\n";
constexpr std::string_view kAllOff = "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";

// A fresh working directory's files: locomotives 3 and 5 of the LokN files, the marker.
void Seed() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
  for (const int n : {3, 5}) {
    fuzz::WriteFile("Lok" + std::to_string(n) + "S.txt", kStopped);
    fuzz::WriteFile("Lok" + std::to_string(n) + "F.txt", kAllOff);
  }
  fuzz::WriteFile("aktuell.txt", kMarker);
}

class Server {
 public:
  Server(Session& session, bool extended)
      : session_(session), extended_(extended), files_(".", throttle::WriterOptions{.extended = extended}) {}

  // Calls `call` on the session, checks its output and carries out its actions.
  void Run(const std::function<Output()>& call) {
    FUZZ_CHECK(++depth_ < 8, "actions without end");
    const std::vector<int> held_before = session_.HeldNumbers();
    const Output out = call();
    for (const std::string& line : out.lines) {
      FUZZ_CHECK(!line.empty() && line.find_first_of("\r\n") == std::string::npos,
                 "reply '" + fuzz::Shown(line) + "'");
    }
    for (const Action& action : out.actions) Carry(held_before, action);
    if (out.close) closed_ = true;
    --depth_;
  }
  // The session asked for its connection to be closed: the server reads no more of it.
  bool closed() const { return closed_; }

  // The files beside the seeded ones and the mailbox belong to held locomotives only.
  void CheckFiles() const {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name == "aktuell.txt" || name.starts_with("Lok3") || name.starts_with("Lok5")) continue;
      FUZZ_CHECK(extended_ || !name.starts_with("Dcc"), "an extended file without --extended: " + name);
      const std::size_t digits = name.find_first_of("0123456789");
      FUZZ_CHECK(digits != std::string::npos, "a file nobody asked for: " + fuzz::Shown(name));
      const int number = std::stoi(name.substr(digits));
      FUZZ_CHECK(ever_held_.contains(number), "a file of a locomotive never held: " + name);
    }
  }

  // The station's poll: it takes the mailbox.
  static void StationTakes() { fuzz::WriteFile("aktuell.txt", kMarker); }

 private:
  void Carry(const std::vector<int>& held_before, const Action& action) {
    std::visit(Overloaded{
                   [&](const LocoOrder& order) { Order(held_before, order); },
                   [&](const ReadLoco& read) {
                     LocoView view;
                     try {
                       view = ReadView(files_, read.number);
                     } catch (const std::exception& e) {
                       return Run([&] { return session_.LocoUnavailable(read.number, e.what()); });
                     }
                     Run([&] { return session_.LocoChanged(view); });
                   },
                   [&](const PowerOrder& order) {
                     Run([&] { return session_.PowerChanged(order.on ? PowerState::On : PowerState::Off); });
                   },
                   [&](const TurnoutOrder& order) {
                     FUZZ_CHECK(extended_, "a turnout without --extended");
                     try {
                       files_.WriteOrder(OrderOf(order));
                     } catch (const std::exception& e) {
                       FUZZ_CHECK(false, std::string("a turnout order the writer refuses: ") + e.what());
                     }
                     Run([&] { return session_.TurnoutChanged(order.userAddress, order.output == 1); });
                   },
                   [&](const DeviceIdentified&) {},  // one client: no older session to take over
               },
               action);
  }

  void Order(const std::vector<int>& held_before, const LocoOrder& order) {
    const std::vector<int> held_after = session_.HeldNumbers();
    FUZZ_CHECK(std::count(held_before.begin(), held_before.end(), order.number) +
                       std::count(held_after.begin(), held_after.end(), order.number) >
                   0,
               "an order for locomotive " + std::to_string(order.number) + ", not held");
    ever_held_.insert(order.number);
    throttle::LocoResult result;
    try {
      result = throttle::CarryOut(files_, ChangeOf(order));
    } catch (const std::exception& e) {
      FUZZ_CHECK(false, "locomotive " + std::to_string(order.number) + ": the writer refuses the order: " + e.what());
    }
    const std::optional<LocoView> view = ViewOfResult(result);
    FUZZ_CHECK(view.has_value(), "a result without a state");
    FUZZ_CHECK(view->kind == order.kind, "the order's kind is not the files'");
    FUZZ_CHECK(*view == ReadView(files_, order.number), "the state told is not what the files hold");
    Run([&] { return session_.LocoChanged(*view); });
  }

  Session& session_;
  const bool extended_;
  throttle::CommandWriter files_;
  std::set<int> ever_held_;
  int depth_ = 0;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const fuzz::ScratchDirectory scratch;
  const bool extended = (data[0] & 1) != 0;
  const std::size_t read_size = 1 + ((data[0] >> 1) & 0x3F);
  const std::string_view bytes = fuzz::AsText(data + 1, size - 1);
  Seed();

  static const auto roster = std::make_shared<const roster::Roster>(
      roster::ReadRoster("3;Shunter;Light/Bell/*Horn\n1234;Class 66;Lights/Bell/*Horn//Coupler\n").roster);
  Clock::time_point now{};
  SessionSettings settings;
  settings.extended = extended;
  settings.heartbeat = 1s;
  settings.web_port = 8080;
  Session session(settings, roster, now);
  Server server(session, extended);
  server.Run([&] { return session.Greeting(StationFacts{.power = PowerState::On, .turnouts = {}}); });

  LineFramer framer;
  for (std::size_t at = 0; at < bytes.size() && !session.finished() && !server.closed(); at += read_size) {
    now += 50ms;
    server.Run([&] { return session.TimePasses(now); });
    std::vector<Line> lines;
    framer.Feed(bytes.substr(at, read_size), lines);
    for (const Line& line : lines) {
      if (session.finished() || server.closed()) break;
      server.Run([&] { return session.LineIn(line, now); });
    }
    Server::StationTakes();
  }
  // The connection goes; a watched session's locomotives stop when its period runs out.
  if (!session.finished()) {
    server.Run([&] { return session.ConnectionLost(now); });
    server.Run([&] { return session.TimePasses(now + 2s); });
  }
  server.CheckFiles();
  return 0;
}
