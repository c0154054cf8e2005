// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the WiThrottle line framer, request parser and client sessions on any
// bytes, against a model of the station that carries out their actions with the
// command writer's rules and tells every session what changed.
//
// Input: the first byte chooses --extended (bit 0), a second client (bit 1) and the
// piece size the bytes arrive in (bits 2-5: 1 to 16); the rest is the stream. Lines
// beginning with "~" drive the harness instead of a session: "~<seconds>" lets time
// pass, "~L" loses the current connection, "~N" opens a new one in its place, "~S"
// switches to the other client, "~C<n>" has another program change locomotive n.
//
// Promises held: the lines are those of the plain reference rule (CR, LF and CR LF end
// a line, empty lines skipped, longer than 256 bytes "too long" once), in pieces of any
// size; every reply is one line without a line end; a refused line (and a line too
// long) is answered with exactly one HM line and asks for nothing; every locomotive
// order is for a locomotive its session holds (or held just before), exists without
// --extended, and gives the command writer a command it accepts; turnouts only under
// --extended and in range; no session holds more than 16 locomotives; a finished
// session answers nothing.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "roster/roster_text.h"
#include "throttle/command_writer.h"
#include "throttle/extended_command.h"
#include "withrottle/line_framer.h"
#include "withrottle/session.h"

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

std::vector<Line> ReferenceLines(std::string_view bytes) {
  std::vector<Line> lines;
  std::string current;
  bool too_long = false;
  for (const char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (!too_long && !current.empty()) lines.push_back(Line{current, false});
      current.clear();
      too_long = false;
    } else if (!too_long) {
      current += c;
      if (current.size() > kMaxLineLength) {
        lines.push_back(Line{{}, true});
        current.clear();
        too_long = true;
      }
    }
  }
  return lines;
}

class Model {
 public:
  explicit Model(bool extended) : extended_(extended) {}

  bool IsExtended(int number) const { return extended_ && number > 99; }
  LocoView ViewOfNumber(int number) {
    if (IsExtended(number)) return ViewOf(File(number));
    return ViewOf(State(number));
  }

  void Carry(Session& asker, const std::vector<int>& held_before, const Action& action,
             const std::vector<Session*>& sessions) {
    std::visit(
        Overloaded{
            [&](const LocoOrder& order) {
              const std::vector<int> held_after = asker.HeldNumbers();
              FUZZ_CHECK(std::count(held_before.begin(), held_before.end(), order.number) +
                                 std::count(held_after.begin(), held_after.end(), order.number) >
                             0,
                         "an order for locomotive " + std::to_string(order.number) + ", not held");
              FUZZ_CHECK(extended_ || order.number <= throttle::kHighestNumber, "an order past 99");
              try {
                if (IsExtended(order.number)) {
                  const throttle::ExtendedCommand command =
                      ToExtendedCommand(order, static_cast<int>(File(order.number).steps));
                  throttle::CheckExtendedCommand(command);
                  files_[order.number] = throttle::Applied(File(order.number), command);
                } else {
                  FUZZ_CHECK(!order.steps, "steps for a LokN locomotive");
                  const throttle::LocoCommand command = ToLocoCommand(order);
                  throttle::CheckCommand(command);
                  states_[order.number] = throttle::Applied(State(order.number), command);
                }
              } catch (const std::exception& e) {
                FUZZ_CHECK(false, std::string("an order the writer refuses: ") + e.what());
              }
              Broadcast(ViewOfNumber(order.number), sessions);
            },
            [&](const ReadLoco& read) {
              FUZZ_CHECK(read.number >= 1 && read.number <= (extended_ ? 10239 : 99), "read");
              const LocoView view = ViewOfNumber(read.number);
              Run(asker, [&] { return asker.LocoChanged(view); }, sessions);
            },
            [&](const PowerOrder& order) {
              const PowerState power = order.on ? PowerState::On : PowerState::Off;
              for (Session* s : sessions) Run(*s, [&] { return s->PowerChanged(power); }, sessions);
            },
            [&](const TurnoutOrder& order) {
              FUZZ_CHECK(extended_, "a turnout without --extended");
              FUZZ_CHECK(order.userAddress >= 1 && order.userAddress <= 2040 &&
                             (order.output == 0 || order.output == 1),
                         "turnout order");
              for (Session* s : sessions) {
                Run(*s, [&] { return s->TurnoutChanged(order.userAddress, order.output == 1); }, sessions);
              }
            },
            [&](const DeviceIdentified& id) {
              for (Session* s : sessions) {
                if (s != &asker && !s->finished() && s->id() == id.id) asker.TakeOver(*s);
              }
            },
        },
        action);
  }

  void Broadcast(const LocoView& view, const std::vector<Session*>& sessions) {
    for (Session* s : sessions) Run(*s, [&] { return s->LocoChanged(view); }, sessions);
  }

  // Calls `call` on `from`, checks its output and carries out its actions.
  Output Run(Session& from, const std::function<Output()>& call, const std::vector<Session*>& sessions) {
    FUZZ_CHECK(++depth_ < 8, "actions without end");
    const std::vector<int> held_before = from.HeldNumbers();
    Output out = call();
    for (const std::string& line : out.lines) {
      FUZZ_CHECK(!line.empty() && line.find_first_of("\r\n") == std::string::npos,
                 "reply '" + fuzz::Shown(line) + "'");
    }
    FUZZ_CHECK(from.HeldNumbers().size() <= kMaxLocos, "more than 16 locomotives");
    for (const Action& action : out.actions) Carry(from, held_before, action, sessions);
    --depth_;
    return out;
  }

 private:
  throttle::LocoState State(int number) {
    auto [it, made] = states_.try_emplace(number);
    if (made) it->second.number = number;
    return it->second;
  }
  extended::LocoFile File(int number) {
    return files_.try_emplace(number, extended::NewLocoFile(number)).first->second;
  }

  bool extended_;
  int depth_ = 0;
  std::map<int, throttle::LocoState> states_;
  std::map<int, extended::LocoFile> files_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool extended = (data[0] & 1) != 0;
  const bool two_clients = (data[0] & 2) != 0;
  const std::size_t piece = 1 + ((data[0] >> 2) & 0x0F);
  const std::string_view bytes = fuzz::AsText(data + 1, size - 1);

  const std::vector<Line> expected = ReferenceLines(bytes);
  std::vector<Line> whole;
  LineFramer().Feed(bytes, whole);
  FUZZ_CHECK(whole == expected, "whole: the lines differ from the reference");
  LineFramer framer;
  std::vector<Line> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += piece) framer.Feed(bytes.substr(at, piece), pieces);
  FUZZ_CHECK(pieces == expected, "in pieces: the lines differ from the reference");

  static const auto roster = std::make_shared<const roster::Roster>(
      roster::ReadRoster("3;Shunter;Light/Bell/*Horn\n1234;Class 66;Lights/Bell/*Horn//Coupler\n").roster);
  Model model(extended);
  SessionSettings settings;
  settings.extended = extended;
  settings.web_port = 8080;
  Clock::time_point now{};
  std::vector<std::unique_ptr<Session>> owned;
  std::vector<Session*> sessions;  // every session ever opened: a lost one lives on
  std::vector<Session*> clients;   // the one or two connections the stream drives
  const auto connect = [&](std::size_t slot) {
    owned.push_back(std::make_unique<Session>(settings, roster, now));
    Session* session = owned.back().get();
    sessions.push_back(session);
    if (slot < clients.size()) {
      clients[slot] = session;
    } else {
      clients.push_back(session);
    }
    model.Run(*session, [&] { return session->Greeting(StationFacts{}); }, sessions);
  };
  connect(0);
  if (two_clients) connect(1);
  std::size_t current = 0;
  const auto time_passes = [&] {
    for (Session* s : sessions) model.Run(*s, [&] { return s->TimePasses(now); }, sessions);
  };

  for (const Line& line : whole) {
    if (owned.size() > 64) break;  // enough connections for one input
    now += 10ms;
    Session& session = *clients[current];
    if (!line.too_long && line.text.starts_with('~')) {
      const std::string_view command = std::string_view(line.text).substr(1);
      if (command == "L") {
        model.Run(session, [&] { return session.ConnectionLost(now); }, sessions);
        FUZZ_CHECK(session.detached(), "lost but attached");
      } else if (command == "N") {
        connect(current);
      } else if (command == "S") {
        current = (current + 1) % clients.size();
      } else if (command.starts_with('C')) {
        const Request r = ParseLine("MTAS" + std::string(command.substr(1)) + "<;>I");
        const Act* act = std::get_if<Act>(&r);
        if (act != nullptr && act->key && (extended || act->key->number <= 99)) {
          LocoView view = model.ViewOfNumber(act->key->number);
          view.speed = (view.speed + 7) % 127;
          view.functions ^= 1u << (act->key->number % 9);
          model.Broadcast(view, sessions);
        }
      } else {
        const std::string digits(command.substr(0, 3));
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          now += std::chrono::seconds(std::stoi(digits));
        }
      }
      time_passes();
      continue;
    }
    // Whatever is due first, so that the line's own answer stands alone.
    time_passes();
    const bool closed = session.finished() || session.detached();
    const Output out = model.Run(session, [&] { return session.LineIn(line, now); }, sessions);
    if (closed) {
      FUZZ_CHECK(out.lines.empty() && out.actions.empty(), "a closed session answered");
      continue;
    }
    if (!out.close) {
      const Request request = line.too_long ? Request(Refused{"Line longer than 256 bytes: ignored"})
                                            : ParseLine(line.text);
      if (const Refused* refused = std::get_if<Refused>(&request)) {
        FUZZ_CHECK(out.lines == std::vector<std::string>{"HM" + refused->reason} && out.actions.empty(),
                   "refused '" + fuzz::Shown(line.text) + "' but answered otherwise");
      }
    }
  }
  return 0;
}
