// SPDX-License-Identifier: GPL-3.0-or-later
#include "withrottle/session.h"

#include <algorithm>
#include <utility>

#include "withrottle/speed_steps.h"

namespace dcc::withrottle {
namespace {

// Merges one lambda per variant alternative into a single object for std::visit, which picks the
// call operator by the type held. None of the sets below has a catch-all, so a new alternative in
// Request or LocoAction without its own lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Deduces the base list from the lambdas given in the braces, whose types cannot be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The alerts, each the whole text of an HM message or its fixed parts.
// clang-format off
constexpr std::string_view kLineTooLong     = "Line longer than 256 bytes: ignored";
constexpr std::string_view kTooManyCommands = "More than 200 commands within a second: connection closed";
// Sent when Exists() turns a key down. The S99 in the text is not among the bounds the
// static_assert below checks, so a change of kHighestSpecifiedNumber needs this text changed by
// hand.
constexpr std::string_view kOnlySpecified   = "Locomotives S1 to S99 only (long addresses and more need the station's --extended)";
constexpr std::string_view kTooManyLocos    = "At most 16 locomotives per connection";
constexpr std::string_view kNotOnRoster     = "No such locomotive on the roster";
constexpr std::string_view kStepsNotServed  = "Speed-step modes: 1 (128 steps), 2 (28) or 8 (14)";
constexpr std::string_view kNoTurnouts      = "Turnouts need the station's --extended";
// clang-format on
static_assert(kMaxLocos == 16 && dccex::kCommandsPerSecond == 200 && kMaxLineLength == 256,
              "the alerts above name these bounds");

// Built in place: GCC 12 warns of uninitialised members when a variant is moved into a
// growing vector (a false alarm of its inliner).
template <typename T>
void Ask(Output& out, T&& action) {
  // The decay matters: for an lvalue argument T is a reference type, which names no alternative of
  // the action variant.
  out.actions.emplace_back(std::in_place_type<std::decay_t<T>>, std::forward<T>(action));
}

std::string Seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

std::string NoName(std::chrono::seconds deadline) {
  return "No device name within " + Seconds(deadline) + ": connection closed";
}
std::string HeartbeatLost(std::chrono::seconds period) {
  return "No heartbeat for " + Seconds(period) + ": your locomotives have been stopped";
}
// The tail shared by WrongForm and FormChanged. It spells out the key the client should use, built
// from the locomotive's real form: number 100 with a long address gives "a long address: add it as
// L100".
std::string FormText(const LocoView& view) {
  const LocoKey key{view.form == packets::AddressForm::Long, view.number};
  return std::string(key.long_address ? "a long" : "a short") + " address: add it as " + KeyText(key);
}
std::string WrongForm(const LocoView& view) {
  return "Locomotive " + std::to_string(view.number) + " has " + FormText(view);
}
std::string FormChanged(const LocoView& view) {
  return "Locomotive " + std::to_string(view.number) + " now has " + FormText(view);
}
std::string NotRosterNumber(const roster::Entry& entry) {
  return "That roster entry is locomotive " + std::to_string(entry.number);
}
std::string NotHeld(char throttle, const LocoKey& key) {
  return KeyText(key) + " is not on throttle " + std::string(1, throttle);
}
// Functions count from F0, so the last one is the count less one: a locomotive with 5 functions is
// reported as "F0 to F4".
std::string NoSuchFunction(const LocoView& view, int n) {
  return "Locomotive " + std::to_string(view.number) + " has no F" + std::to_string(n) + " (F0 to F" +
         std::to_string(view.FunctionCount() - 1) + ")";
}
std::string FixedSteps(const LocoView& view) {
  return "Locomotive " + std::to_string(view.number) + " runs 14 speed steps (its LokN files)";
}

template <typename T>
bool Contains(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

// A null roster becomes an empty one, so roster_ can be dereferenced everywhere without a check.
// Both clocks start at `now`: the name deadline runs from started_ and never moves, the heartbeat
// from last_heard_, which each line accepted by LineIn moves on.
Session::Session(SessionSettings settings, std::shared_ptr<const roster::Roster> roster,
                 Clock::time_point now)
    : settings_(std::move(settings)),
      roster_(roster ? std::move(roster) : std::make_shared<const roster::Roster>()),
      started_(now),
      last_heard_(now) {}

// Besides building the opening lines it seeds power_ and turnouts_ from the station. Without
// --extended turnouts_ is left alone and no turnout line is sent, in step with HandleTurnout and
// TurnoutChanged, which serve nothing then.
Output Session::Greeting(const StationFacts& facts) {
  Output out;
  power_ = facts.power;
  if (settings_.extended) turnouts_ = facts.turnouts;
  out.lines.push_back(VersionLine());
  out.lines.push_back(RosterList());
  out.lines.push_back(PowerLine(power_));
  if (settings_.extended) {
    out.lines.push_back(TurnoutLabelsLine());
    if (auto list = TurnoutListLine(turnouts_)) out.lines.push_back(std::move(*list));
  }
  if (settings_.web_port) out.lines.push_back(WebPortLine(*settings_.web_port));
  out.lines.push_back(HeartbeatLine(static_cast<int>(settings_.heartbeat.count())));
  return out;
}

// Lists only entries the client could also add: Exists() filters here just as in HandleAcquire.
// The filter asks with a short key, but with --extended it lets any number through.
std::string Session::RosterList() const {
  std::vector<const roster::Entry*> listed;
  for (const roster::Entry& entry : roster_->entries) {
    if (Exists(LocoKey{false, entry.number})) listed.push_back(&entry);
  }
  // The station's own knowledge of the form comes first. Without it the number decides: 127 is
  // listed as short, 128 as long.
  const auto form_of = [this](int number) {
    if (settings_.address_form) return settings_.address_form(number);
    return number <= kHighestShortAddress ? packets::AddressForm::Short : packets::AddressForm::Long;
  };
  return RosterListLine(listed, form_of);
}

// Once finished or detached, lines are ignored. Otherwise deadlines are settled first, then the
// line counts as a sign of life, then against the rate limit, and only then is it parsed. So an
// overlong or refused line still keeps the heartbeat alive and still uses up the rate.
Output Session::LineIn(const Line& line, Clock::time_point now) {
  Output out;
  if (finished_ || detached_) return out;
  Due(now, out);  // a line after a silence longer than the period comes too late
  if (finished_ || detached_) return out;
  last_heard_ = now;
  // Arms the heartbeat again: after a silence that stopped the locomotives, the next line starts a
  // new period, which can expire in turn.
  expired_ = false;
  if (!rate_.Take(now)) {
    out.lines.push_back(AlertLine(kTooManyCommands));
    out.close = true;
    Detach();
    return out;
  }
  if (line.too_long) {
    out.lines.push_back(AlertLine(kLineTooLong));
    return out;
  }
  Handle(ParseLine(line.text), out);
  return out;
}

// Also does its work on a detached session that is not yet finished: its locomotives still have to
// be stopped when the heartbeat runs out.
Output Session::TimePasses(Clock::time_point now) {
  Output out;
  Due(now, out);
  return out;
}

// Applies whichever deadlines have passed by `now`; calling it again with the same time does
// nothing more. With a heartbeat of 10 s and the last line at second 100, the locomotives are
// stopped from second 110 on, not before.
void Session::Due(Clock::time_point now, Output& out) {
  if (finished_) return;
  if (watching_ && !expired_ && settings_.heartbeat.count() > 0 && now >= last_heard_ + settings_.heartbeat) {
    // Set even when nothing is held, so that one silence is acted on once. Only a new line in
    // LineIn clears it.
    expired_ = true;
    if (!holders_.empty()) {
      for (const auto& [number, held] : holders_) {
        LocoOrder stop;
        stop.number = number;
        // at() cannot throw here: every number in holders_ has an entry in known_. Attach and
        // TakeOver add the two together, and Forget drops them together; code that changes either
        // table must keep this.
        stop.kind = known_.at(number).view.kind;
        stop.speed = kEmergencyStopSpeed;
        Ask(out, std::move(stop));
      }
      out.lines.push_back(AlertLine(HeartbeatLost(settings_.heartbeat)));
    }
    // The second call for a connection already gone: with expired_ now set, Detach goes on to
    // finish the session and let go of the locomotives.
    if (detached_) Detach();
  }
  if (!named_ && !detached_ && now >= started_ + settings_.name_deadline) {
    out.lines.push_back(AlertLine(NoName(settings_.name_deadline)));
    out.close = true;
    Detach();
  }
}

// Has two outcomes. With a running heartbeat and locomotives held, the session stays detached but
// unfinished, so Due can still stop them. In any other case it finishes at once and sends no stop.
// Waiting adds are dropped either way, so a read that comes back later attaches nothing.
void Session::Detach() {
  detached_ = true;
  pending_.clear();
  // Only a watched client's locomotives wait for its heartbeat to run out.
  if (!watching_ || expired_ || holders_.empty() || settings_.heartbeat.count() == 0) {
    finished_ = true;
    holders_.clear();
    known_.clear();
  }
}

// Due runs first, so a heartbeat already overdue still stops the locomotives. It may itself detach
// the session over the name deadline, hence the second test of detached_.
Output Session::ConnectionLost(Clock::time_point now) {
  Output out;
  if (finished_ || detached_) return out;
  Due(now, out);
  if (!detached_) Detach();
  return out;
}

void Session::Handle(const Request& request, Output& out) {
  std::visit(
      Overloaded{
          [&](const Refused& r) { out.lines.push_back(AlertLine(r.reason)); },
          [&](const DeviceName& r) {
            name_ = r.name;
            named_ = true;
            out.lines.push_back(HeartbeatLine(static_cast<int>(settings_.heartbeat.count())));
          },
          [&](const DeviceId& r) {
            id_ = r.id;
            Ask(out, DeviceIdentified{r.id});
          },
          [&](const HeartbeatOn&) { watching_ = settings_.heartbeat.count() > 0; },
          [&](const HeartbeatOff&) { watching_ = false; },
          [&](const Heartbeat&) {},
          [&](const Quit&) {
            // Released as they run: a client that says goodbye has not fallen silent.
            out.close = true;
            detached_ = true;
            finished_ = true;
            holders_.clear();
            pending_.clear();
            known_.clear();
          },
          [&](const PowerRequest& r) { Ask(out, PowerOrder{r.on}); },
          [&](const TurnoutRequest& r) { HandleTurnout(r, out); },
          [&](const Acquire& r) { HandleAcquire(r, out); },
          [&](const Release& r) { HandleRelease(r, out); },
          [&](const Act& r) { HandleAct(r, out); },
      },
      request);
}

// Without --extended only short keys up to kHighestSpecifiedNumber pass; with it every key the
// parser accepts does.
bool Session::Exists(const LocoKey& key) const {
  return settings_.extended || (!key.long_address && key.number <= kHighestSpecifiedNumber);
}

const roster::Entry* Session::EntryOf(int number) const { return roster_->Find(number); }

// Counts pairs of throttle and key, not locomotives: number 3 on two throttles counts twice. Adds
// still waiting for their read count too, so a burst of adds cannot pass the limit before the
// answers arrive.
std::size_t Session::LocoCount() const {
  std::size_t count = 0;
  for (const auto& [number, held] : holders_) count += held.size();
  for (const auto& [number, held] : pending_) count += held.size();
  return count;
}

// An add ends in one of four ways: an alert, the full reply at once if the locomotive is already
// known, silence if the same add is already waiting, or a place in pending_ until LocoChanged or
// LocoUnavailable settles it.
void Session::HandleAcquire(const Acquire& request, Output& out) {
  if (!Exists(request.key)) return out.lines.push_back(AlertLine(kOnlySpecified));
  const int number = request.key.number;
  if (request.roster_name) {
    const roster::Entry* entry = roster_->FindName(*request.roster_name);
    if (entry == nullptr || !Exists(LocoKey{false, entry->number})) {
      return out.lines.push_back(AlertLine(kNotOnRoster));
    }
    if (entry->number != number) return out.lines.push_back(AlertLine(NotRosterNumber(*entry)));
  }
  const Held held{request.throttle, request.key};
  if (const auto it = holders_.find(number); it != holders_.end() && Contains(it->second, held)) {
    // Added again: the client wants the whole reply once more.
    const std::vector<std::string> lines =
        AcquireReply(held.throttle, held.key, known_.at(number).view, EntryOf(number));
    out.lines.insert(out.lines.end(), lines.begin(), lines.end());
    return;
  }
  const auto waiting = pending_.find(number);
  if (waiting != pending_.end() && Contains(waiting->second, held)) return;
  // Tested after the two duplicate cases, so a client at its limit of 16 can still repeat an add
  // it already has.
  if (LocoCount() >= kMaxLocos) return out.lines.push_back(AlertLine(kTooManyLocos));
  if (const auto it = known_.find(number); it != known_.end()) {
    Attach(held, it->second.view, out);
    return;
  }
  // An entry in pending_ means a read is already under way, so a second throttle waiting for the
  // same number joins it without asking again.
  if (waiting == pending_.end()) Ask(out, ReadLoco{number});
  pending_[number].push_back(held);
}

// The one place where an add becomes a holding. A key whose form differs from the locomotive's is
// refused: S100 fails if 100 has a long address. Hence all holders of one number carry the same
// form.
bool Session::Attach(const Held& held, const LocoView& view, Output& out) {
  if (held.key.long_address != (view.form == packets::AddressForm::Long)) {
    out.lines.push_back(AlertLine(WrongForm(view)));
    return false;
  }
  holders_[view.number].push_back(held);
  // Leaves an existing entry as it is, so the function states another throttle has just asked for
  // in `wanted` are not reset by a second add.
  known_.try_emplace(view.number, Known{view, view.functions});
  const std::vector<std::string> lines = AcquireReply(held.throttle, held.key, view, EntryOf(view.number));
  out.lines.insert(out.lines.end(), lines.begin(), lines.end());
  return true;
}

// Tidies up after entries were removed from the lists of one number: empty lists go, and known_
// goes with the last holder. Harmless to call when nothing needs removing. It invalidates
// iterators to the erased entries.
void Session::Forget(int number) {
  if (const auto it = holders_.find(number); it != holders_.end() && it->second.empty()) {
    holders_.erase(it);
  }
  if (!holders_.contains(number)) known_.erase(number);
  if (const auto it = pending_.find(number); it != pending_.end() && it->second.empty()) {
    pending_.erase(it);
  }
}

void Session::HandleRelease(const Release& request, Output& out) {
  const auto matches = [&](const Held& h) {
    return h.throttle == request.throttle && (!request.key || h.key == *request.key);
  };
  bool found = false;
  // Forget erases map entries, which would break the loop over the same map, so the numbers are
  // gathered and handled afterwards. A number found in both tables appears twice, which does no
  // harm.
  std::vector<int> touched;
  for (auto* table : {&holders_, &pending_}) {
    for (auto& [number, held] : *table) {
      for (const Held& h : held) {
        // The replies are written before remove_if, because that shuffles the elements and leaves
        // the tail with unspecified values.
        if (!matches(h)) continue;
        out.lines.push_back(RemovedLine(h.throttle, h.key));
        found = true;
      }
      const auto removed = std::remove_if(held.begin(), held.end(), matches);
      if (removed != held.end()) touched.push_back(number);
      held.erase(removed, held.end());
    }
  }
  for (const int number : touched) Forget(number);
  // Removing what is not there leaves it not there: the client hears so.
  if (!found && request.key) out.lines.push_back(RemovedLine(request.throttle, *request.key));
}

// A key that is not held earns an alert, while "*" on an empty throttle is passed over in silence.
// Each match gets its own ActOn, and so its own order or reply.
void Session::HandleAct(const Act& request, Output& out) {
  std::vector<std::pair<int, Held>> targets;
  for (const auto& [number, held] : holders_) {
    for (const Held& h : held) {
      if (h.throttle == request.throttle && (!request.key || h.key == *request.key)) {
        targets.emplace_back(number, h);
      }
    }
  }
  if (targets.empty() && request.key) {
    return out.lines.push_back(AlertLine(NotHeld(request.throttle, *request.key)));
  }
  for (const auto& [number, held] : targets) ActOn(held, known_.at(number), request.action, out);
}

// Each lambda fills in its part of `order` and returns true if the order is to be sent; false
// means the request was answered, refused or ignored here. The view is not touched: speed,
// direction and steps change only when LocoChanged reports them, so queries give the last reported
// value.
void Session::ActOn(const Held& held, Known& known, const LocoAction& action, Output& out) {
  const LocoView& view = known.view;
  LocoOrder order;
  order.number = view.number;
  order.kind = view.kind;
  // Records the wish in `wanted` as well as in the order. Both callers check n against
  // FunctionCount() first, which keeps the shift in range.
  const auto set_function = [&](int n, bool on) {
    if (on) {
      known.wanted |= 1u << n;
    } else {
      known.wanted &= ~(1u << n);
    }
    order.functions.push_back({n, on});
  };
  const bool ordered = std::visit(
      Overloaded{
          [&](const SetSpeed& a) { order.speed = a.speed; return true; },
          [&](const EmergencyStop&) { order.speed = kEmergencyStopSpeed; return true; },
          [&](const Idle&) { order.speed = 0; return true; },
          [&](const SetDirection& a) { order.direction = a.direction; return true; },
          [&](const PressFunction& a) {
            // A press of a function the locomotive lacks raises an alert; its release stays
            // silent, so one push of the button gives one message.
            if (a.function >= view.FunctionCount()) {
              if (a.pressed) out.lines.push_back(AlertLine(NoSuchFunction(view, a.function)));
              return false;
            }
            const roster::Entry* entry = EntryOf(view.number);
            if (entry != nullptr && entry->IsMomentary(a.function)) {
              set_function(a.function, a.pressed);
              return true;
            }
            if (!a.pressed) return false;  // a latching function ignores its release
            // Toggles the state last asked for, not the one last reported. Two quick presses of a
            // function that is off thus order on, then off, even if no report arrives in between.
            set_function(a.function, ((known.wanted >> a.function) & 1u) == 0);
            return true;
          },
          [&](const ForceFunction& a) {
            if (a.function >= view.FunctionCount()) {
              out.lines.push_back(AlertLine(NoSuchFunction(view, a.function)));
              return false;
            }
            set_function(a.function, a.on);
            return true;
          },
          [&](const QuerySpeed&) {
            out.lines.push_back(SpeedLine(held.throttle, held.key, view.speed));
            return false;
          },
          [&](const QueryDirection&) {
            out.lines.push_back(DirectionLine(held.throttle, held.key, view.direction));
            return false;
          },
          [&](const SetStepMode& a) {
            const std::optional<int> steps = StepsOfMode(a.mode);
            // A Specified locomotive keeps its step count: at 14 steps, mode 2 (28) is refused,
            // while mode 8 (14) passes to the next test and is simply confirmed. A refusal also
            // sends the mode in force, so the client learns what still applies.
            if (!steps || (view.kind == throttle::LocoKind::Specified && *steps != view.steps)) {
              out.lines.push_back(AlertLine(steps ? FixedSteps(view) : std::string(kStepsNotServed)));
              out.lines.push_back(StepModeLine(held.throttle, held.key, view.steps));
              return false;
            }
            if (*steps == view.steps) {
              out.lines.push_back(StepModeLine(held.throttle, held.key, view.steps));
              return false;
            }
            order.steps = *steps;
            return true;
          },
      },
      action);
  if (ordered) Ask(out, std::move(order));
}

void Session::HandleTurnout(const TurnoutRequest& request, Output& out) {
  if (!settings_.extended) return out.lines.push_back(AlertLine(kNoTurnouts));
  bool thrown = request.op == TurnoutRequest::Op::Throw;
  if (request.op == TurnoutRequest::Op::Toggle) {
    // As JMRI toggles: a closed turnout is thrown, any other closed (unknown too).
    const auto it = turnouts_.find(request.number);
    // With turnout 12 stored as closed (false), a toggle throws it and stores true, and the next
    // one closes it. A turnout with no entry is closed by its first toggle.
    thrown = it != turnouts_.end() && !it->second;
  }
  turnouts_[request.number] = thrown;  // so that a second toggle toggles back at once
  Ask(out, TurnoutOrder{request.number, thrown ? 1 : 0});
}

// Handles a report on a locomotive in two steps: holders hear only what differs from the old view,
// then the adds waiting for this number are attached with the full reply. One report may do both.
Output Session::LocoChanged(const LocoView& loco) {
  Output out;
  if (finished_) return out;
  const int number = loco.number;
  if (const auto known = known_.find(number); known != known_.end()) {
    const LocoView old = known->second.view;
    std::vector<Held>& held = holders_[number];
    // Has no step in the header: erase already yields the next element, so only the path that
    // keeps the holder advances.
    for (auto it = held.begin(); it != held.end();) {
      if (it->key.long_address != (loco.form == packets::AddressForm::Long)) {
        // Its key names another decoder now: that throttle lets go of it.
        out.lines.push_back(AlertLine(FormChanged(loco)));
        out.lines.push_back(RemovedLine(it->throttle, it->key));
        it = held.erase(it);
        continue;
      }
      for (int n = 0; n < kReportedFunctions; ++n) {
        if (old.FunctionOn(n) != loco.FunctionOn(n)) {
          out.lines.push_back(FunctionLine(it->throttle, it->key, n, loco.FunctionOn(n)));
        }
      }
      if (old.speed != loco.speed) out.lines.push_back(SpeedLine(it->throttle, it->key, loco.speed));
      if (old.direction != loco.direction) {
        out.lines.push_back(DirectionLine(it->throttle, it->key, loco.direction));
      }
      if (old.steps != loco.steps) out.lines.push_back(StepModeLine(it->throttle, it->key, loco.steps));
      ++it;
    }
    // The report overrides `wanted`, so the next toggle of a latching function starts from the
    // real state. This must follow the loop, which compares against the old view.
    known->second = Known{loco, loco.functions};
    // The loop may have removed the last holder. Forget may then erase the entry behind `known`,
    // so it is looked up afresh below.
    Forget(number);
  }
  if (const auto waiting = pending_.find(number); waiting != pending_.end()) {
    // Taken out of pending_ before attaching, so an add that Attach refuses for its form does not
    // stay behind as waiting.
    const std::vector<Held> adds = std::move(waiting->second);
    pending_.erase(waiting);
    const auto known = known_.find(number);
    const LocoView view = known != known_.end() ? known->second.view : loco;
    for (const Held& held : adds) Attach(held, view, out);
  }
  return out;
}

Output Session::LocoUnavailable(int number, std::string_view reason) {
  Output out;
  if (finished_) return out;
  // Drops all adds waiting for the number, with one alert however many there were. Existing
  // holders hear the alert too but keep the locomotive.
  const bool waited = pending_.erase(number) > 0;
  if (waited || holders_.contains(number)) out.lines.push_back(AlertLine(reason));
  return out;
}

Output Session::PowerChanged(PowerState power) {
  Output out;
  power_ = power;
  if (!finished_) out.lines.push_back(PowerLine(power));
  return out;
}

// Undoes the state HandleTurnout stored ahead of the outcome. Without a last known state the entry
// goes, and the turnout counts as unknown again. The client gets no line from here.
void Session::TurnoutRefused(int number, std::optional<bool> last) {
  if (last)
    turnouts_[number] = *last;
  else
    turnouts_.erase(number);
}

Output Session::TurnoutChanged(int number, bool thrown) {
  Output out;
  if (!settings_.extended || finished_) return out;
  turnouts_[number] = thrown;
  out.lines.push_back(TurnoutStateLine(number, thrown));
  return out;
}

Output Session::RosterChanged(std::shared_ptr<const roster::Roster> roster) {
  Output out;
  // The old roster is kept alive to the end of the call, since the label comparison below reads
  // its entries.
  const std::shared_ptr<const roster::Roster> old = std::exchange(
      roster_, roster ? std::move(roster) : std::make_shared<const roster::Roster>());
  if (finished_) return out;
  // The roster list again, then the new labels of what is held.
  out.lines.push_back(RosterList());
  for (const auto& [number, held] : holders_) {
    const roster::Entry* now = roster_->Find(number);
    const roster::Entry* before = old->Find(number);
    // Labels go out for an entry that is new or whose labels differ. A locomotive that has left
    // the roster gets no line.
    if (now == nullptr || (before != nullptr && before->labels == now->labels)) continue;
    for (const Held& h : held) out.lines.push_back(LabelsLine(h.throttle, h.key, *now));
  }
  return out;
}

// Moves the older session's holdings here with their views and `wanted` states, so no new read is
// needed and nothing is stopped. Adds still waiting there are dropped. The older session ends
// finished and empty, so its heartbeat can no longer stop what now belongs to this one.
void Session::TakeOver(Session& older) {
  if (&older == this || older.finished_) return;
  for (const auto& [number, held] : older.holders_) {
    for (const Held& h : held) {
      // Leaves only the inner loop. At the limit the remaining holdings are not taken over, and
      // clearing the older session below lets go of them.
      if (LocoCount() >= kMaxLocos) break;
      std::vector<Held>& mine = holders_[number];
      if (!Contains(mine, h)) mine.push_back(h);
      known_.try_emplace(number, older.known_.at(number));
    }
    Forget(number);
  }
  older.holders_.clear();
  older.pending_.clear();
  older.known_.clear();
  older.detached_ = true;
  older.finished_ = true;
}

// The time by which TimePasses should next be called, the earlier of the two deadlines. The
// heartbeat counts only while something is held, as its expiry otherwise has nothing to stop. With
// the heartbeat due at second 110 and the name at 105, the answer is 105.
std::optional<Clock::time_point> Session::NextDeadline() const {
  if (finished_) return std::nullopt;
  std::optional<Clock::time_point> next;
  if (watching_ && !expired_ && settings_.heartbeat.count() > 0 && !holders_.empty()) {
    next = last_heard_ + settings_.heartbeat;
  }
  if (!named_ && !detached_) {
    const Clock::time_point name_due = started_ + settings_.name_deadline;
    next = next ? std::min(*next, name_due) : name_due;
  }
  return next;
}

// Leaves out numbers whose add is still waiting in pending_.
std::vector<int> Session::HeldNumbers() const {
  std::vector<int> numbers;
  for (const auto& [number, held] : holders_) {
    if (!held.empty()) numbers.push_back(number);
  }
  return numbers;
}

}  // namespace dcc::withrottle
