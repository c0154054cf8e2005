// SPDX-License-Identifier: GPL-3.0-or-later
// Client sessions driven as phones drive them, against a model of the station: it
// carries out their actions with the command writer's own rules (the checks, and the
// changes a command makes to a locomotive's files) and tells every session what
// changed, as the server will.
#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "roster/roster_text.h"
#include "throttle/command_writer.h"
#include "throttle/extended_command.h"
#include "withrottle/session.h"

namespace dcc::withrottle {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Inherits the call operators of the given lambdas and brings them into one overload set, so
// std::visit picks the lambda by the type of the alternative held. Without the using line the
// inherited operators would hide in separate bases and the call would be ambiguous.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Deduces the list of bases from the lambdas in the braces, whose types have no names that could
// be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The position of a label is its function number, and a leading * makes the function momentary. In
// the second entry the empty label between the two slashes is F3, so Coupler is F4.
constexpr const char* kRosterText =
    "3;Shunter;Light/Bell/*Horn\n"
    "1234;Class 66;Lights/Bell/*Horn//Coupler\n";

std::shared_ptr<const roster::Roster> TestRoster() {
  return std::make_shared<const roster::Roster>(roster::ReadRoster(kRosterText).roster);
}

// The station as the server sees it, and the server's part: carrying out actions.
class Station {
 public:
  explicit Station(bool extended) : extended_(extended) {}

  struct Client {
    std::unique_ptr<Session> session;
    Lines inbox;          // every line the session gave this client, in order
    bool closed = false;  // the session asked to close the connection
  };

  // Opens a connection. The station's own extended flag replaces the one in `settings`, so a
  // session cannot disagree with its station. The greeting is built from the power and turnouts as
  // they are now and lands in the inbox like any other output. The returned reference stays valid
  // while later clients connect, because the list does not move its elements.
  Client& Connect(Clock::time_point now, SessionSettings settings = {}) {
    settings.extended = extended_;
    Client& client = clients_.emplace_back();
    client.session = std::make_unique<Session>(settings, roster_, now);
    Take(client, client.session->Greeting(StationFacts{power_, turnouts_}));
    return client;
  }

  // The lines this call gave the client.
  Lines Send(Client& client, const std::string& line, Clock::time_point now) {
    // The line is handed over already split from the byte stream; the false says that it was not
    // too long.
    return Run(client, [&] { return client.session->LineIn(Line{line, false}, now); });
  }
  Lines Pass(Client& client, Clock::time_point now) {
    return Run(client, [&] { return client.session->TimePasses(now); });
  }
  Lines Lose(Client& client, Clock::time_point now) {
    return Run(client, [&] { return client.session->ConnectionLost(now); });
  }

  // Another program changed locomotive `number`'s files.
  void ChangedElsewhere(const throttle::LocoCommand& command) {
    // Goes past orders_, so a change from elsewhere does not count as an order of a client. The
    // entry this makes in specified_ also means that IsExtended is false for the number from then
    // on.
    specified_[command.number] = throttle::Applied(StateOf(command.number), command);
    Broadcast(ViewOfNumber(command.number));
  }

  // An extended locomotive needs the station's extended flag, a number above 99 and no entry in
  // specified_. With the flag on, 1234 is extended and 3 is not; with it off, neither is.
  bool IsExtended(int number) const { return extended_ && !specified_.contains(number) && number > 99; }
  LocoView ViewOfNumber(int number) {
    // This must be asked before StateOf, which creates an entry in specified_ and would by that
    // turn an extended locomotive into a LokN one.
    if (IsExtended(number)) return ViewOf(FileOf(number));
    return ViewOf(StateOf(number));
  }
  const std::vector<LocoOrder>& orders() const { return orders_; }
  PowerState power() const { return power_; }
  const std::map<int, bool>& turnouts() const { return turnouts_; }

 private:
  // Returns what reached this client's inbox during the call: the session's direct answer and also
  // the reports that came back from carrying out its actions. Lines that went to other clients are
  // found only in their own inboxes.
  Lines Run(Client& client, const std::function<Output()>& call) {
    // A position, not an iterator, since the inbox can reallocate while it grows.
    const std::size_t before = client.inbox.size();
    Take(client, call());
    return Lines(client.inbox.begin() + static_cast<std::ptrdiff_t>(before), client.inbox.end());
  }

  // Delivers an output in a fixed order: its lines first, then its actions. An action can lead
  // back here through Carry and Broadcast, so reports of a change come after the direct answer to
  // the line that caused it.
  void Take(Client& client, Output out) {
    client.inbox.insert(client.inbox.end(), out.lines.begin(), out.lines.end());
    if (out.close) client.closed = true;
    for (const Action& action : out.actions) Carry(client, action);
  }

  // Gives a copy, making a default state with its number filled in on first use. A change to the
  // copy has no effect until the caller stores it in specified_.
  throttle::LocoState StateOf(int number) {
    auto [it, made] = specified_.try_emplace(number);
    if (made) it->second.number = number;
    return it->second;
  }
  // Makes the file on first use, as StateOf does for the other kind, and likewise hands out a
  // copy.
  extended::LocoFile FileOf(int number) {
    return files_.try_emplace(number, extended::NewLocoFile(number)).first->second;
  }

  // The client that gave the order is told too. That is how a phone learns what the station really
  // holds: V50 to a 14-step locomotive comes back as V54.
  void Broadcast(const LocoView& view) {
    for (Client& c : clients_) Take(c, c.session->LocoChanged(view));
  }

  // Does the server's part for one action. `asker` matters only where the result concerns that
  // client alone: a read and the takeover of a device.
  void Carry(Client& asker, const Action& action) {
    std::visit(
        Overloaded{
            [&](const LocoOrder& order) {
              // Recorded before the checks and the conversion, so orders_ holds what the session
              // asked for, not what the files made of it.
              orders_.push_back(order);
              if (IsExtended(order.number)) {
                // The conversion needs the step count the file has at this moment, because the
                // order itself may name a speed without naming steps.
                const throttle::ExtendedCommand command =
                    ToExtendedCommand(order, static_cast<int>(FileOf(order.number).steps));
                throttle::CheckExtendedCommand(command);  // throws: the test fails
                files_[order.number] = throttle::Applied(FileOf(order.number), command);
              } else {
                const throttle::LocoCommand command = ToLocoCommand(order);
                throttle::CheckCommand(command);
                // Stored before the broadcast below, which reads the state again to build its
                // view.
                specified_[order.number] = throttle::Applied(StateOf(order.number), command);
              }
              Broadcast(ViewOfNumber(order.number));
            },
            [&](const ReadLoco& read) {
              // A read changes nothing, so only the asker gets the view; an add uses this to
              // obtain the state for its reply.
              Take(asker, asker.session->LocoChanged(ViewOfNumber(read.number)));
            },
            [&](const PowerOrder& order) {
              power_ = order.on ? PowerState::On : PowerState::Off;
              for (Client& c : clients_) Take(c, c.session->PowerChanged(power_));
            },
            [&](const TurnoutOrder& order) {
              // Output 1 is thrown and output 0 is closed; the map holds true for thrown. PTATDT12
              // thus stores {12, true} and is reported as PTA4DT12.
              turnouts_[order.userAddress] = order.output == 1;
              for (Client& c : clients_) Take(c, c.session->TurnoutChanged(order.userAddress, order.output == 1));
            },
            [&](const DeviceIdentified& id) {
              for (Client& c : clients_) {
                // The asker is left out because it can carry the same id, and a session must not
                // take over itself. Finished sessions are left out as well, so an earlier
                // connection that has ended is not taken over again.
                if (&c != &asker && !c.session->finished() && c.session->id() == id.id) {
                  asker.session->TakeOver(*c.session);
                }
              }
            },
        },
        action);
  }

  bool extended_;
  std::shared_ptr<const roster::Roster> roster_ = TestRoster();
  std::list<Client> clients_;  // stable addresses
  // LokN locomotives by number. Having an entry here is itself what marks a number above 99 as not
  // extended.
  std::map<int, throttle::LocoState> specified_;
  // Files of extended locomotives, made when first looked at.
  std::map<int, extended::LocoFile> files_;
  // Orders from the clients together, in the order in which they were carried out.
  std::vector<LocoOrder> orders_;
  PowerState power_ = PowerState::On;
  std::map<int, bool> turnouts_;
};

// The reply to an add: added, labels, F0..F28 as given, speed, direction, step mode.
Lines AddReply(const std::string& t_key, const std::string& labels, std::uint32_t functions,
               const std::string& speed, const std::string& direction, const std::string& mode) {
  // The first character is the throttle and the rest the locomotive's key: "TS3" gives the prefix
  // "MT" and the key "S3".
  const std::string m = std::string("M").append(t_key.substr(0, 1));
  const std::string key = t_key.substr(1);
  Lines lines = {m + "+" + key + "<;>"};
  if (!labels.empty()) lines.push_back(m + "L" + key + "<;>" + labels);
  // The reply has 29 function lines even for a locomotive that has only F0 to F8. With the add,
  // speed, direction and mode lines that makes 33, or 34 when there are labels.
  for (int n = 0; n < 29; ++n) {
    // The state digit stands before the function number: F10 is F0 on, F01 is F1 off, and F128 is
    // F28 on.
    lines.push_back(m + "A" + key + "<;>F" + (((functions >> n) & 1u) ? "1" : "0") + std::to_string(n));
  }
  lines.push_back(m + "A" + key + "<;>V" + speed);
  lines.push_back(m + "A" + key + "<;>R" + direction);
  lines.push_back(m + "A" + key + "<;>s" + mode);
  return lines;
}

// Time is passed in by hand from this fixed start, so the periods of 10 s and 30 s cost no waiting
// and their edges can be hit exactly.
const Clock::time_point t0{};

TEST(SessionTest, APhoneDrivesTwoLocomotivesOnOneThrottle) {
  Station station(/*extended=*/true);
  SessionSettings settings;
  settings.web_port = 8080;
  Station::Client& phone = station.Connect(t0, settings);
  EXPECT_EQ(phone.inbox, (Lines{"VN2.0", "RL2]\\[Shunter}|{3}|{S]\\[Class 66}|{1234}|{L", "PPA1",
                                "PTT]\\[Turnouts}|{Turnout]\\[Closed}|{2]\\[Thrown}|{4]\\[Unknown}|{1",
                                "PW8080", "*10"}));

  // A device name is answered with the heartbeat period in seconds; the device id on the next line
  // gets no answer.
  EXPECT_EQ(station.Send(phone, "NPixel", t0 + 1s), (Lines{"*10"}));
  EXPECT_EQ(station.Send(phone, "HU5a1f", t0 + 1s), Lines{});
  EXPECT_EQ(phone.session->device_name(), "Pixel");
  EXPECT_EQ(station.Send(phone, "*+", t0 + 1s), Lines{});
  EXPECT_TRUE(phone.session->heartbeat_watched());

  // Locomotive 3 stays a LokN one although the station is extended, hence mode 8, which is 14
  // steps. The extended 1234 below starts in mode 1, which is 128 steps.
  EXPECT_EQ(station.Send(phone, "MT+S3<;>S3", t0 + 2s),
            AddReply("TS3", "]\\[Light]\\[Bell]\\[*Horn", 0, "0", "1", "8"));
  EXPECT_EQ(station.Send(phone, "MT+L1234<;>EClass 66", t0 + 2s),
            AddReply("TL1234", "]\\[Lights]\\[Bell]\\[*Horn]\\[]\\[Coupler", 0, "0", "1", "1"));
  EXPECT_EQ(phone.session->HeldNumbers(), (std::vector<int>{3, 1234}));

  // Speed for both: 14 steps show the step the file holds, 128 steps the speed itself.
  EXPECT_EQ(station.Send(phone, "MTA*<;>V50", t0 + 3s), (Lines{"MTAS3<;>V54", "MTAL1234<;>V50"}));
  // In 14 steps one step counts 126 / 14 = 9, and the requested speed goes up to the next step: 50
  // / 9 is 5.6, so step 6, shown as 54.
  EXPECT_EQ(station.ViewOfNumber(3).speed, 54);
  EXPECT_EQ(station.Send(phone, "MTAS3<;>R0", t0 + 3s), (Lines{"MTAS3<;>R0"}));
  // A q asks for a value. The answer comes from the session and changes nothing on the station.
  EXPECT_EQ(station.Send(phone, "MTAS3<;>qR", t0 + 3s), (Lines{"MTAS3<;>R0"}));
  EXPECT_EQ(station.Send(phone, "MTA*<;>qV", t0 + 3s), (Lines{"MTAS3<;>V54", "MTAL1234<;>V50"}));

  // F0 latches: a press toggles, a release does nothing.
  EXPECT_EQ(station.Send(phone, "MTAS3<;>F10", t0 + 4s), (Lines{"MTAS3<;>F10"}));
  // The 0 after F is a release, which a latching function ignores; its state is still on from the
  // press before.
  EXPECT_EQ(station.Send(phone, "MTAS3<;>F00", t0 + 4s), Lines{});
  EXPECT_TRUE(station.ViewOfNumber(3).FunctionOn(0));
  EXPECT_EQ(station.Send(phone, "MTAS3<;>F10", t0 + 4s), (Lines{"MTAS3<;>F00"}));
  EXPECT_EQ(station.Send(phone, "MTAS3<;>F10", t0 + 4s), (Lines{"MTAS3<;>F10"}));
  // F2 is momentary on the roster ("*Horn"): on while pressed.
  EXPECT_EQ(station.Send(phone, "MTAS3<;>F12", t0 + 5s), (Lines{"MTAS3<;>F12"}));
  EXPECT_TRUE(station.ViewOfNumber(3).FunctionOn(2));
  EXPECT_EQ(station.Send(phone, "MTAS3<;>F02", t0 + 5s), (Lines{"MTAS3<;>F02"}));
  EXPECT_FALSE(station.ViewOfNumber(3).FunctionOn(2));
  // Forced, and F28 on the extended locomotive.
  EXPECT_EQ(station.Send(phone, "MTAL1234<;>f128", t0 + 5s), (Lines{"MTAL1234<;>F128"}));
  // The step mode of the extended one.
  EXPECT_EQ(station.Send(phone, "MTAL1234<;>s2", t0 + 5s), (Lines{"MTAL1234<;>V49", "MTAL1234<;>s2"}));
  // The answer above gives the speed again in the new steps, V49 where it was V50, ahead of the
  // mode itself.
  EXPECT_EQ(station.ViewOfNumber(1234).steps, 28);

  // Emergency stop of this throttle's locomotives.
  EXPECT_EQ(station.Send(phone, "MTA*<;>X", t0 + 6s), (Lines{"MTAS3<;>V-1", "MTAL1234<;>V-1"}));
  EXPECT_EQ(station.Send(phone, "MTAS3<;>I", t0 + 6s), (Lines{"MTAS3<;>V0"}));

  EXPECT_EQ(station.Send(phone, "MT-S3<;>r", t0 + 7s), (Lines{"MT-S3<;>"}));
  EXPECT_EQ(phone.session->HeldNumbers(), (std::vector<int>{1234}));
  // A released locomotive is no longer reported to this client.
  station.ChangedElsewhere({.number = 3, .speed_value = 5});
  // The last line is still the release, so the broadcast of the speed change added nothing to this
  // inbox.
  EXPECT_EQ(phone.inbox.back(), "MT-S3<;>");

  EXPECT_EQ(station.Send(phone, "PPA0", t0 + 8s), (Lines{"PPA0"}));
  EXPECT_EQ(station.power(), PowerState::Off);
  EXPECT_EQ(station.Send(phone, "PPA1", t0 + 8s), (Lines{"PPA1"}));

  // T throws the turnout (4) and a 2 in the command toggles it, whereas a 2 in the reply means
  // closed. Turnout 12 therefore goes thrown, closed, thrown.
  EXPECT_EQ(station.Send(phone, "PTATDT12", t0 + 8s), (Lines{"PTA4DT12"}));
  EXPECT_EQ(station.Send(phone, "PTA2DT12", t0 + 8s), (Lines{"PTA2DT12"}));
  EXPECT_EQ(station.Send(phone, "PTA2DT12", t0 + 8s), (Lines{"PTA4DT12"}));
  EXPECT_EQ(station.Send(phone, "PTA2DT13", t0 + 8s), (Lines{"PTA2DT13"}));  // unknown: closed
  EXPECT_EQ(station.turnouts(), (std::map<int, bool>{{12, true}, {13, false}}));

  // Counted before quitting, so that a stop ordered by Q or by the time that passes afterwards
  // would show as a larger number.
  const std::size_t orders = station.orders().size();
  EXPECT_EQ(station.Send(phone, "Q", t0 + 9s), Lines{});
  EXPECT_TRUE(phone.closed);
  EXPECT_TRUE(phone.session->finished());
  // Released as it runs: quitting stops nothing, not even after the heartbeat period.
  EXPECT_EQ(station.Pass(phone, t0 + 60s), Lines{});
  EXPECT_EQ(station.orders().size(), orders);
  EXPECT_EQ(phone.session->NextDeadline(), std::nullopt);
}

TEST(SessionTest, OrdersCarryTheProtocolsValues) {
  Station station(/*extended=*/true);
  Station::Client& phone = station.Connect(t0);
  station.Send(phone, "NPixel", t0);
  station.Send(phone, "MT+S3<;>S3", t0);
  station.Send(phone, "MTAS3<;>V126", t0);
  station.Send(phone, "MTAS3<;>F10", t0);
  station.Send(phone, "MTAS3<;>F12", t0);
  // The add gave no order: it only reads the locomotive.
  ASSERT_EQ(station.orders().size(), 3u);
  // The order keeps the speed as the phone sent it, 126, and leaves the other fields at their
  // defaults. Turning it into steps happens later, in ToLocoCommand or ToExtendedCommand.
  EXPECT_EQ(station.orders()[0], (LocoOrder{.number = 3, .speed = 126}));
  EXPECT_EQ(station.orders()[1], (LocoOrder{.number = 3, .functions = {{0, true}}}));
  EXPECT_EQ(station.orders()[2], (LocoOrder{.number = 3, .functions = {{2, true}}}));
}

TEST(SessionTest, TwoClientsOnOneLocomotiveSeeEachOthersChanges) {
  Station station(/*extended=*/false);
  Station::Client& a = station.Connect(t0);
  Station::Client& b = station.Connect(t0);
  station.Send(a, "NPhone A", t0);
  station.Send(b, "NPhone B", t0);
  station.Send(a, "MT+S3<;>S3", t0);
  // B holds the locomotive on throttle 1 and A on throttle T, so the same change reaches them with
  // the prefixes M1 and MT.
  station.Send(b, "M1+S3<;>S3", t0);

  // B's inbox already holds its greeting and add reply; only what comes after this position was
  // caused by A.
  const std::size_t seen_by_b = b.inbox.size();
  EXPECT_EQ(station.Send(a, "MTAS3<;>V100", t0 + 1s), (Lines{"MTAS3<;>V108"}));  // step 12
  EXPECT_EQ(Lines(b.inbox.begin() + static_cast<std::ptrdiff_t>(seen_by_b), b.inbox.end()),
            (Lines{"M1AS3<;>V108"}));
  // B's press toggles from what A left: F0 on by A, off by B.
  station.Send(a, "MTAS3<;>F10", t0 + 2s);
  EXPECT_EQ(b.inbox.back(), "M1AS3<;>F10");
  EXPECT_EQ(station.Send(b, "M1AS3<;>F10", t0 + 2s), (Lines{"M1AS3<;>F00"}));
  EXPECT_EQ(a.inbox.back(), "MTAS3<;>F00");
  // A change by another program (the web page, dccthrottle, a file) reaches both.
  station.ChangedElsewhere({.number = 3, .direction = throttle::Direction::Reverse});
  EXPECT_EQ(a.inbox.back(), "MTAS3<;>R0");
  EXPECT_EQ(b.inbox.back(), "M1AS3<;>R0");
  // A's emergency stop stops the locomotive: B sees it, and B's locomotives stay B's.
  station.Send(a, "MTAS3<;>X", t0 + 3s);
  EXPECT_EQ(b.inbox.back(), "M1AS3<;>V-1");
}

TEST(SessionTest, SilenceStopsEveryLocomotiveTheClientHolds) {
  Station station(/*extended=*/true);
  Station::Client& phone = station.Connect(t0);
  station.Send(phone, "NPixel", t0);
  station.Send(phone, "*+", t0);
  station.Send(phone, "MT+S3<;>S3", t0);
  // On a second throttle, to show that the heartbeat covers the whole connection and not one
  // throttle.
  station.Send(phone, "M2+L1234<;>L1234", t0);
  station.Send(phone, "MTAS3<;>V60", t0 + 1s);
  station.Send(phone, "M2AL1234<;>V60", t0 + 2s);
  // Any line counts as a sign of life, not just the heartbeat: the last one came at 2 s, and with
  // the period of 10 s the deadline is 12 s.
  EXPECT_EQ(phone.session->NextDeadline(), t0 + 12s);

  // The heartbeat at 80 % of the period keeps it going.
  EXPECT_EQ(station.Send(phone, "*", t0 + 10s), Lines{});
  // The heartbeat at 10 s moved the deadline to 20 s, so 19 s is still in time, while 20 s exactly
  // counts as too late.
  EXPECT_EQ(station.Pass(phone, t0 + 19s), Lines{});
  EXPECT_EQ(station.ViewOfNumber(3).speed, 63);
  EXPECT_EQ(station.Pass(phone, t0 + 20s),
            (Lines{"HMNo heartbeat for 10 s: your locomotives have been stopped", "MTAS3<;>V-1",
                   "M2AL1234<;>V-1"}));
  EXPECT_EQ(station.ViewOfNumber(3).speed, -1);
  EXPECT_EQ(station.ViewOfNumber(1234).speed, -1);
  // Once: the watch waits for the next line.
  EXPECT_EQ(phone.session->NextDeadline(), std::nullopt);
  EXPECT_EQ(station.Pass(phone, t0 + 40s), Lines{});
  station.Send(phone, "MTAS3<;>V10", t0 + 41s);
  // The new line starts the watch again: 41 s plus 10 s.
  EXPECT_EQ(phone.session->NextDeadline(), t0 + 51s);
  // "*-" ends the watch.
  station.Send(phone, "*-", t0 + 42s);
  EXPECT_EQ(phone.session->NextDeadline(), std::nullopt);
  EXPECT_EQ(station.Pass(phone, t0 + 100s), Lines{});
  EXPECT_EQ(station.ViewOfNumber(3).speed, 18);  // V10 is step 2
}

TEST(SessionTest, ALateLineFindsItsLocomotivesStoppedFirst) {
  Station station(/*extended=*/false);
  Station::Client& phone = station.Connect(t0);
  station.Send(phone, "NPixel", t0);
  station.Send(phone, "*+", t0);
  station.Send(phone, "MT+S3<;>S3", t0);
  station.Send(phone, "MTAS3<;>V60", t0);
  // No timer fired in between (a busy server): the line itself is too late. The stop
  // is ordered first; the answer to the question is what the station still has, and
  // the stop follows as soon as the station has it.
  EXPECT_EQ(station.Send(phone, "MTAS3<;>qV", t0 + 15s),
            (Lines{"HMNo heartbeat for 10 s: your locomotives have been stopped", "MTAS3<;>V63",
                   "MTAS3<;>V-1"}));
  // The answer above shows V63 before V-1 because Take adds the session's lines first and only
  // then carries out its actions. By then the stop has been ordered, and its report follows.
  EXPECT_EQ(station.orders().back(), (LocoOrder{.number = 3, .speed = -1}));
}

TEST(SessionTest, ALostConnectionWaitsForTheHeartbeatOrItsDevice) {
  Station station(/*extended=*/false);
  Station::Client& old_link = station.Connect(t0);
  station.Send(old_link, "NPixel", t0);
  // The id is what ties the two connections together later; the name alone does not lead to a
  // takeover here.
  station.Send(old_link, "HUpixel-7", t0);
  station.Send(old_link, "*+", t0);
  station.Send(old_link, "MT+S3<;>S3", t0);
  station.Send(old_link, "MTAS3<;>V60", t0 + 1s);
  station.Lose(old_link, t0 + 2s);
  // With the heartbeat watched, a lost session stays alive without its connection, so that it can
  // still stop its locomotives or be taken over.
  EXPECT_TRUE(old_link.session->detached());
  EXPECT_FALSE(old_link.session->finished());
  // Still counted from the last line at 1 s; losing the connection at 2 s does not extend the
  // period.
  EXPECT_EQ(old_link.session->NextDeadline(), t0 + 11s);

  // The phone is back before the period ran out: its new connection takes S3 over.
  Station::Client& new_link = station.Connect(t0 + 5s);
  station.Send(new_link, "NPixel", t0 + 5s);
  station.Send(new_link, "HUpixel-7", t0 + 5s);
  // Sending the id was enough: the new session reported it, and the station had it take over the
  // old one, locomotive included, without a new add.
  EXPECT_TRUE(old_link.session->finished());
  EXPECT_EQ(new_link.session->HeldNumbers(), (std::vector<int>{3}));
  // Well past the old deadline of 11 s. The old session no longer holds the locomotive, so it must
  // not stop it under the new connection.
  station.Pass(old_link, t0 + 20s);
  EXPECT_EQ(station.ViewOfNumber(3).speed, 63);
  EXPECT_EQ(station.Send(new_link, "MTAS3<;>V10", t0 + 6s), (Lines{"MTAS3<;>V18"}));
}

TEST(SessionTest, ALostConnectionThatStaysLostStopsOrReleases) {
  struct Case {
    const char* what;
    bool watched;
    int speed_after;  // of locomotive 3, 20 s later
  };
  const std::vector<Case> cases = {
    {"watched: stopped when the period runs out", true, -1},
    {"not watched: released as it runs", false, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Station station(/*extended=*/false);
    Station::Client& phone = station.Connect(t0);
    station.Send(phone, "NPixel", t0);
    if (c.watched) station.Send(phone, "*+", t0);
    station.Send(phone, "MT+S3<;>S3", t0);
    station.Send(phone, "MTAS3<;>V60", t0 + 1s);
    station.Lose(phone, t0 + 2s);
    // Without the heartbeat there is nothing to wait for, so the session ends with the connection;
    // with it, the session lives on until its deadline at 11 s.
    EXPECT_EQ(phone.session->finished(), !c.watched);
    station.Pass(phone, t0 + 20s);
    EXPECT_TRUE(phone.session->finished());
    EXPECT_EQ(station.ViewOfNumber(3).speed, c.speed_after);
  }
}

TEST(SessionTest, AClientWithoutANameIsClosed) {
  Station station(/*extended=*/false);
  Station::Client& silent = station.Connect(t0);
  // The time for the name runs from connecting and needs no *+ first.
  EXPECT_EQ(silent.session->NextDeadline(), t0 + 30s);
  EXPECT_EQ(station.Pass(silent, t0 + 29s), Lines{});
  EXPECT_EQ(station.Pass(silent, t0 + 30s), (Lines{"HMNo device name within 30 s: connection closed"}));
  EXPECT_TRUE(silent.closed);
  EXPECT_TRUE(silent.session->finished());
}

TEST(SessionTest, AFloodIsClosed) {
  Station station(/*extended=*/false);
  Station::Client& flood = station.Connect(t0);
  station.Send(flood, "NFlood", t0);
  // These 199 lines and the name before them make 200 within the second, which is just allowed.
  // The next one is the 201st and closes the connection.
  for (int i = 1; i < 200; ++i) {
    ASSERT_EQ(station.Send(flood, "*", t0 + 1ms * i), Lines{}) << i;
  }
  EXPECT_EQ(station.Send(flood, "*", t0 + 500ms),
            (Lines{"HMMore than 200 commands within a second: connection closed"}));
  EXPECT_TRUE(flood.closed);
  EXPECT_EQ(station.Send(flood, "MT+S3<;>S3", t0 + 600ms), Lines{});  // no more
}

TEST(SessionTest, AddsCheckTheAddressForm) {
  Station station(/*extended=*/true);
  Station::Client& phone = station.Connect(t0);
  station.Send(phone, "NPixel", t0);
  EXPECT_EQ(station.Send(phone, "MT+L3<;>L3", t0), (Lines{"HMLocomotive 3 has a short address: add it as S3"}));
  // Number 100 is above 99, so it is an extended one with 128 steps. It is not on the roster, so
  // the reply has no label line.
  EXPECT_EQ(station.Send(phone, "MT+S100<;>S100", t0), AddReply("TS100", "", 0, "0", "1", "1"));
  EXPECT_EQ(station.Send(phone, "MT+L3<;>EShunter", t0), (Lines{"HMLocomotive 3 has a short address: add it as S3"}));
  // The name must belong to the number in the key; the roster entry does not override the key.
  EXPECT_EQ(station.Send(phone, "MT+S3<;>EClass 66", t0), (Lines{"HMThat roster entry is locomotive 1234"}));
  EXPECT_EQ(station.Send(phone, "MT+S3<;>ENobody", t0), (Lines{"HMNo such locomotive on the roster"}));
  // Refused adds leave nothing held.
  EXPECT_EQ(phone.session->HeldNumbers(), (std::vector<int>{100}));
}

TEST(SessionTest, AtMostSixteenLocomotives) {
  Station station(/*extended=*/false);
  Station::Client& phone = station.Connect(t0);
  station.Send(phone, "NPixel", t0);
  for (int n = 1; n <= 16; ++n) {
    const std::string key = std::string("S").append(std::to_string(n));
    ASSERT_EQ(station.Send(phone, "MT+" + key + "<;>" + key, t0).front(), "MT+" + key + "<;>");
  }
  EXPECT_EQ(station.Send(phone, "MT+S17<;>S17", t0), (Lines{"HMAt most 16 locomotives per connection"}));
  // Adding one already held again answers it again and counts nothing.
  EXPECT_EQ(station.Send(phone, "MT+S16<;>S16", t0).size(), 33u);
  // The star releases what throttle T holds, with one line for each of the 16 locomotives, and
  // makes room for the one refused above.
  EXPECT_EQ(station.Send(phone, "MT-*<;>r", t0).size(), 16u);
  EXPECT_EQ(station.Send(phone, "MT+S17<;>S17", t0).front(), "MT+S17<;>");
}

TEST(SessionTest, RosterChangesReachTheClient) {
  Station station(/*extended=*/false);
  Station::Client& phone = station.Connect(t0);
  station.Send(phone, "NPixel", t0);
  station.Send(phone, "MT+S3<;>S3", t0);
  const auto changed = std::make_shared<const roster::Roster>(
      roster::ReadRoster("3;Shunter V60;Light/*Whistle\n7;Tank\n1234;Class 66\n").roster);
  // Called on the session directly, so the lines are in `out` and not in the inbox. The station's
  // own roster stays the old one.
  const Output out = phone.session->RosterChanged(changed);
  // Without --extended the roster list has 1..99 only.
  EXPECT_EQ(out.lines, (Lines{"RL2]\\[Shunter V60}|{3}|{S]\\[Tank}|{7}|{S",
                              "MTLS3<;>]\\[Light]\\[*Whistle"}));
  // F1 is momentary now, F2 is not.
  EXPECT_EQ(station.Send(phone, "MTAS3<;>F11", t0), (Lines{"MTAS3<;>F11"}));
  EXPECT_EQ(station.Send(phone, "MTAS3<;>F01", t0), (Lines{"MTAS3<;>F01"}));
  EXPECT_EQ(station.Send(phone, "MTAS3<;>F02", t0), Lines{});
}

// One bad line and its expected answer. An empty `answer` means that the line is passed over in
// silence.
struct BadCase {
  const char* what;
  std::string line;
  bool too_long = false;
  Lines answer;
};

// Each line goes to a phone that holds S3 at a known speed. Where a step mode is refused, the
// message is followed by the mode the locomotive really has, MTAS3<;>s8, so that the phone can set
// its display right.
TEST(SessionTest, BadInputIsAnsweredAndChangesNothing) {
  const std::string kKey = "HMLocomotives: S1 to S127 (short address) or L1 to L10239 (long address)";
  const std::string kThrottle =
      "HMThrottle commands: M, a throttle letter or digit, +, - or A, a locomotive, <;> and an action";
  // clang-format off
  const std::vector<BadCase> cases = {
    {"an oversized line",       "", true,                 {"HMLine longer than 256 bytes: ignored"}},
    {"an unknown command",      "XYZ", false,             {"HMUnknown command"}},
    {"address S0",              "MT+S0<;>S0", false,      {kKey}},
    {"address L0",              "MT+L0<;>L0", false,      {kKey}},
    {"address L10240",          "MT+L10240<;>L10240", false, {kKey}},
    {"a long address, no --extended", "MT+L1234<;>L1234", false,
     {"HMLocomotives S1 to S99 only (long addresses and more need the station's --extended)"}},
    {"S100, no --extended",     "MT+S100<;>S100", false,
     {"HMLocomotives S1 to S99 only (long addresses and more need the station's --extended)"}},
    {"no <;>",                  "MTAS3V10", false,        {kThrottle}},
    {"no throttle",             "M+S3<;>S3", false,       {kThrottle}},
    {"a key that differs",      "MT+S3<;>S4", false,
     {"HMAdd a locomotive: its address again after <;>, or E and a roster name"}},
    {"speed 127",               "MTAS3<;>V127", false,    {"HMSpeed: V0 to V126"}},
    {"a function past F68",     "MTAS3<;>F169", false,
     {"HMFunctions: F1 or F0 (pressed, released), f1 or f0 (on, off), then 0 to 68"}},
    {"F9 of a LokN locomotive", "MTAS3<;>F19", false,     {"HMLocomotive 3 has no F9 (F0 to F8)"}},
    {"F9 forced",               "MTAS3<;>f09", false,     {"HMLocomotive 3 has no F9 (F0 to F8)"}},
    {"F9 released: nothing",    "MTAS3<;>F09", false,     {}},
    {"28 steps of a LokN one",  "MTAS3<;>s2", false,
     {"HMLocomotive 3 runs 14 speed steps (its LokN files)", "MTAS3<;>s8"}},
    {"27 steps",                "MTAS3<;>s4", false,
     {"HMSpeed-step modes: 1 (128 steps), 2 (28) or 8 (14)", "MTAS3<;>s8"}},
    {"14 steps as they are",    "MTAS3<;>s8", false,      {"MTAS3<;>s8"}},
    {"a locomotive not held",   "MTAS4<;>V10", false,     {"HMS4 is not on throttle T"}},
    {"another throttle's",      "M1AS3<;>V10", false,     {"HMS3 is not on throttle 1"}},
    {"a bad release",           "MT-S3<;>x", false,       {"HMRemove a locomotive: r or d after <;>"}},
    {"power 2",                 "PPA2", false,            {"HMTrack power: PPA1 or PPA0"}},
    {"turnouts, no --extended", "PTATDT12", false,        {"HMTurnouts need the station's --extended"}},
    {"routes",                  "PRA2IR1", false,         {"HMRoutes are not served"}},
    {"a bad heartbeat",         "*x", false,              {"HMHeartbeat: *, *+ or *-"}},
    {"releasing a stranger",    "M2-S5<;>r", false,       {"M2-S5<;>"}},
    {"an action for nobody",    "M2A*<;>V10", false,      {}},
  };
  // clang-format on
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new station for each case, so no case can lean on what an earlier one left behind.
    Station station(/*extended=*/false);
    Station::Client& phone = station.Connect(t0);
    station.Send(phone, "NPixel", t0);
    station.Send(phone, "MT+S3<;>S3", t0);
    station.Send(phone, "MTAS3<;>V20", t0);
    const LocoView before = station.ViewOfNumber(3);
    const std::size_t orders = station.orders().size();

    // Goes to the session directly instead of through Send, which would carry out the actions
    // before they could be looked at.
    const Output out = phone.session->LineIn(Line{c.line, c.too_long}, t0 + 1s);
    EXPECT_EQ(out.lines, c.answer);
    EXPECT_TRUE(out.actions.empty());
    EXPECT_FALSE(out.close);
    EXPECT_EQ(station.orders().size(), orders);
    EXPECT_EQ(station.ViewOfNumber(3), before);
    EXPECT_EQ(phone.session->HeldNumbers(), (std::vector<int>{3}));
    // The session still works after the bad line, and the speed is the one from before: V20 is
    // step 3, shown as 27.
    EXPECT_EQ(station.Send(phone, "MTAS3<;>qV", t0 + 1s), (Lines{"MTAS3<;>V27"}));
  }
}

// A turnout order the writer refused leaves the turnout as last ordered: a toggle then
// goes from that state, not from the one refused.
TEST(SessionTurnoutTest, ARefusedOrderLeavesTheLastOrderedState) {
  const Clock::time_point t0{};
  // Runs one refused order on a new session and returns what a toggle orders afterwards. The
  // greeting gives turnout 12 as thrown, a close is ordered and refused, and `last_known` is the
  // state handed back with the refusal.
  const auto toggle_of = [&](std::optional<bool> last_known) {
    SessionSettings settings;
    settings.extended = true;
    Session session(settings, std::make_shared<const roster::Roster>(), t0);
    session.Greeting(StationFacts{.power = PowerState::On, .turnouts = {{12, true}}});
    session.LineIn(Line{"Nphone", false}, t0);
    const Output close = session.LineIn(Line{"PTACDT12", false}, t0);
    // The close must really have been ordered, or there would be nothing to refuse.
    EXPECT_EQ(close.actions, (std::vector<Action>{TurnoutOrder{12, 0}}));
    session.TurnoutRefused(12, last_known);
    return session.LineIn(Line{"PTA2DT12", false}, t0).actions;
  };
  // If the refused close still counted, the toggle would start from closed and give output 1 here.
  EXPECT_EQ(toggle_of(true), (std::vector<Action>{TurnoutOrder{12, 0}})) << "thrown as last ordered: closed";
  EXPECT_EQ(toggle_of(std::nullopt), (std::vector<Action>{TurnoutOrder{12, 0}})) << "unknown: closed";
  EXPECT_EQ(toggle_of(false), (std::vector<Action>{TurnoutOrder{12, 1}})) << "closed: thrown";
}

}  // namespace
}  // namespace dcc::withrottle
