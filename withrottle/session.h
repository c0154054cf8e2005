// SPDX-License-Identifier: GPL-3.0-or-later
// One WiThrottle client's session: which of its throttles hold which locomotives, its
// heartbeat, its device name and id. Driven by "a line came in", "time passes" and "the
// station changed" (a locomotive, the power, a turnout, the roster); each call returns
// the lines to send to this client and the actions for the server (actions.h). It does
// no I/O and reads no file: the server carries out the actions and calls back.
//
// Principles of operation
//   Greeting. On connect: VN2.0, the roster list (RL; without --extended only 1..99),
//   the power state, under --extended the turnout labels and the turnouts ordered so
//   far, the web throttle's port when there is one, and the heartbeat period.
//   Adding a locomotive. M<t>+ asks the server for its state (ReadLoco) unless the
//   session holds it already; when the state comes (LocoChanged) the add is answered
//   whole, in the order Engine Driver waits for: M<t>+<key><;>, the roster's labels,
//   F0 to F28, speed, direction, step mode. The key must say the address form the
//   locomotive has (LokN files: short; DccN.txt: its form), else the add is refused: S3
//   and L3 are different decoders. An E<name> add names a roster entry, whose number
//   must be the key's. Without --extended only S1 to S99 exist. Several throttles and
//   sessions may hold one locomotive (no slots, no steal handshake); a session holds
//   at most kMaxLocos.
//   Actions go to the locomotives a throttle holds, one or all ("*"): a LocoOrder each.
//   A function press toggles a latching function (from the state the session last
//   ordered or saw) and ignores its release; a momentary function (a roster label with
//   "*") is on while pressed. LokN locomotives have F0 to F8 and 14 steps: more is
//   refused with an HM message, as are step modes other than 128, 28 and 14.
//   The client is told what the locomotive now has, never what was asked: every change
//   the station reports (LocoChanged, whoever made it: this client, another one, the
//   web page, a program writing the files) goes to every throttle that holds it, as the
//   lines that differ from what it was last told.
//   Heartbeat. After "*+" a client that sends nothing for the period (any line counts)
//   has every locomotive it holds brought to an emergency stop (LocoOrder speed -1) and
//   is told so; the next line arms the watch again. A connection lost (ConnectionLost)
//   with the watch on keeps the session, detached, until the period has run out, so
//   that its locomotives stop then, unless a new connection with the same id takes
//   them over first (TakeOver); without the watch, or after Q, the locomotives are
//   released as they run.
//   Bounds: a line too long (line_framer.h) is answered with HM and dropped; more than
//   dccex::kCommandsPerSecond lines within a second, or no device name (N) within the
//   name deadline, closes the connection after an HM message (the session goes on
//   detached, as for a lost connection). A refused line changes nothing. Every call
//   returns at most about 40 lines per locomotive it concerns.
//
// Threads: one thread at a time per session (the server's). Plain class, no I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dccex/command_rate.h"
#include "packets/compose_packet.h"
#include "roster/roster_text.h"
#include "withrottle/actions.h"
#include "withrottle/line_framer.h"
#include "withrottle/loco_view.h"
#include "withrottle/replies.h"
#include "withrottle/request.h"

namespace dcc::withrottle {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxLocos = 16;  // held or being added, per session
inline constexpr int kHighestSpecifiedNumber = throttle::kHighestNumber;  // 99 without --extended

struct SessionSettings {
  bool extended = false;                               // the station runs with --extended
  std::chrono::seconds heartbeat{10};                  // told as *10; 0: none asked for
  std::chrono::seconds name_deadline{30};              // for the N line
  std::optional<int> web_port;                         // the web throttle's, for PW
  // The address form of a locomotive for the roster list; empty: short up to 127, long
  // above (a LokN locomotive, or an extended one without a file).
  std::function<packets::AddressForm(int number)> address_form;
};

// What the station is when a client connects.
struct StationFacts {
  PowerState power = PowerState::Unknown;
  std::map<int, bool> turnouts;  // ordered so far (--extended): number -> thrown
};

struct Output {
  std::vector<std::string> lines;  // to this client, in order, each to be ended by LF
  std::vector<Action> actions;     // for the server, in order
  bool close = false;              // close the connection after sending the lines
};

class Session {
 public:
  Session(SessionSettings settings, std::shared_ptr<const roster::Roster> roster, Clock::time_point now);

  Output Greeting(const StationFacts& facts);
  Output LineIn(const Line& line, Clock::time_point now);
  // Call at NextDeadline() (or any time: it does what is due).
  Output TimePasses(Clock::time_point now);

  Output LocoChanged(const LocoView& loco);
  Output LocoUnavailable(int number, std::string_view reason);
  Output PowerChanged(PowerState power);
  Output TurnoutChanged(int number, bool thrown);
  // The order this session asked for turnout `number` was not carried out: its state is
  // again the last one ordered (`last`, thrown or closed), or unknown; nothing is sent.
  void TurnoutRefused(int number, std::optional<bool> last);
  Output RosterChanged(std::shared_ptr<const roster::Roster> roster);

  // The connection is gone: see "Heartbeat" above.
  Output ConnectionLost(Clock::time_point now);
  // Takes the locomotives `older` holds (as far as kMaxLocos allows); `older` is
  // finished afterwards without stopping anything.
  void TakeOver(Session& older);

  // When TimePasses has something to do; nothing while nothing is due.
  std::optional<Clock::time_point> NextDeadline() const;

  bool finished() const { return finished_; }  // the server may drop the session
  bool detached() const { return detached_; }
  bool heartbeat_watched() const { return watching_; }
  const std::string& device_name() const { return name_; }
  const std::string& id() const { return id_; }
  // The numbers of the locomotives held, ascending.
  std::vector<int> HeldNumbers() const;

 private:
  struct Held {
    char throttle;
    LocoKey key;
    friend bool operator==(const Held&, const Held&) = default;
  };
  struct Known {
    LocoView view;            // what its holders were last told
    std::uint32_t wanted = 0; // its functions as last ordered or seen (for toggles)
  };

  void Handle(const Request& request, Output& out);
  void HandleAcquire(const Acquire& request, Output& out);
  void HandleRelease(const Release& request, Output& out);
  void HandleAct(const Act& request, Output& out);
  void HandleTurnout(const TurnoutRequest& request, Output& out);
  void ActOn(const Held& held, Known& known, const LocoAction& action, Output& out);
  bool Attach(const Held& held, const LocoView& view, Output& out);
  void Forget(int number);
  void Due(Clock::time_point now, Output& out);
  void Detach();
  std::string RosterList() const;
  std::size_t LocoCount() const;
  const roster::Entry* EntryOf(int number) const;
  bool Exists(const LocoKey& key) const;

  SessionSettings settings_;
  std::shared_ptr<const roster::Roster> roster_;
  Clock::time_point started_;
  Clock::time_point last_heard_;
  dccex::CommandRate rate_;
  std::string name_;
  std::string id_;
  bool named_ = false;
  bool watching_ = false;   // "*+" given
  bool expired_ = false;    // the heartbeat ran out; armed again by the next line
  bool detached_ = false;   // no connection any more
  bool finished_ = false;
  std::map<int, std::vector<Held>> holders_;   // number -> the throttles holding it
  std::map<int, std::vector<Held>> pending_;   // number -> adds waiting for its state
  std::map<int, Known> known_;                 // number -> its state, while held
  std::map<int, bool> turnouts_;
  PowerState power_ = PowerState::Unknown;
};

}  // namespace dcc::withrottle
