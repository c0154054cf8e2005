// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dccthrottle/throttle_options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dcc::dccthrottle {
namespace {

using throttle::Direction;
using throttle::FunctionChange;

// The function options of a locomotive of the speed and function files, by function
// index: 0 is FL, k is Fk.
// clang-format off
constexpr std::array<std::string_view, throttle::kFunctionCount> kFunctionOptions = {
  "--fl", "--f1", "--f2", "--f3", "--f4", "--f5", "--f6", "--f7", "--f8",
};
// clang-format on

// A day is longer than anyone waits for a poll; it keeps the milliseconds in range.
constexpr double kLongestWaitSeconds = 86400;
constexpr int kHighestAnyStep = 126;  // of 128 steps; the file's steps narrow it

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A whole decimal integer, optionally negative; nothing else.
std::optional<int> WholeNumber(std::string_view text) {
  // from_chars skips no blanks and takes no plus sign, so " 5" and "+5" fail at once. "12x" yields
  // 12 but stops at the x, which the comparison of `end` with the end of the text catches. A
  // number too large for an int comes back as an error and is refused, not wrapped.
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::chrono::milliseconds WaitTime(std::string_view text) {
  double seconds = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars also reads "inf" and "nan" as doubles. A NaN would pass both range comparisons,
  // since each is false for it, so isfinite has to refuse it.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(seconds) || seconds < 0 || seconds > kLongestWaitSeconds) {
    throw UsageError("--wait: " + Quoted(text) + " is not a number of seconds from 0 to 86400");
  }
  // Fractions are kept to the nearest millisecond: "0.25" becomes 250 ms, "0.0004" becomes 0.
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

bool OnOff(std::string_view option, std::string_view text) {
  if (text == "on") return true;
  if (text == "off") return false;
  throw UsageError(std::string(option) + ": " + Quoted(text) + " is neither on nor off");
}

// The function index of "--fl", "--f0" .. "--f28"; nothing for any other word.
std::optional<int> FunctionIndex(std::string_view word) {
  if (word == "--fl") return 0;
  // Four or five characters leave room for one or two digits after "--f", which also keeps
  // "--forward" out of the number parsing below.
  if (!word.starts_with("--f") || word.size() < 4 || word.size() > 5) return std::nullopt;
  if (word.size() == 5 && word[3] == '0') return std::nullopt;  // "--f05"
  const std::optional<int> index = WholeNumber(word.substr(3));
  // The lower bound matters: "--f-1" has five characters and parses as -1.
  if (!index || *index < 0 || *index >= throttle::kExtendedFunctionCount) return std::nullopt;
  return index;
}

// Compares the spelling, not the index: "--f0" means the same index as "--fl" but is not in the
// table, and neither is "--f9" or above.
bool IsSpecifiedFunctionOption(std::string_view word) {
  for (const std::string_view option : kFunctionOptions) {
    if (word == option) return true;
  }
  return false;
}

// Works in two passes. Take() reads the words from left to right and only stores what they say;
// Finish() then judges the combination and picks the mode. A rule that involves two options
// belongs in Finish(), because the other option may still follow: "--value 3 --cv 8" is as good as
// the reverse. The first error ends the parse with a UsageError. An object serves one command
// line, as next_ and seen_ are not reset.
class Parser {
 public:
  explicit Parser(std::span<const std::string_view> args) : args_(args) {}

  // next_ already points past the word when Take() gets it, so that Value() finds the option's
  // value there and moves on over it.
  ThrottleOptions Parse() {
    while (next_ < args_.size()) Take(args_[next_++]);
    return Finish();
  }

 private:
  // Takes the next word whatever it looks like, so a negative number passes as a value, and
  // "--speed --stop" fails because "--stop" is not a number.
  std::string_view Value(std::string_view option) {
    if (next_ >= args_.size()) throw UsageError(std::string(option) + " needs a value");
    return args_[next_++];
  }

  // A number whose range is the writer's to refuse.
  int NumberValue(std::string_view option) {
    const std::string_view text = Value(option);
    const std::optional<int> value = WholeNumber(text);
    if (!value) throw UsageError(std::string(option) + ": " + Quoted(text) + " is not a number");
    return *value;
  }

  // The set that finds repeats is also what Has() looks in, so each option must pass through here
  // before Finish() asks about it.
  void Once(std::string_view option) {
    if (!seen_.insert(std::string(option)).second) {
      throw UsageError(std::string(option) + " is given twice");
    }
  }

  // Several options share one variable (address_, output_, value_, form_, direction_), so a set
  // variable does not tell which word set it; this does.
  bool Has(std::string_view option) const { return seen_.contains(std::string(option)); }

  void Take(std::string_view word) {
    // Only two dashes make an option: "-5" is read as locomotive number -5 and left for the writer
    // to refuse.
    if (!word.starts_with("--")) {
      if (options_.loco) throw UsageError("one locomotive at a time: " + Quoted(word));
      const std::optional<int> number = WholeNumber(word);
      if (!number) throw UsageError(Quoted(word) + " is not a locomotive number");
      options_.loco = number;
      return;
    }
    Once(word);
    if (word == "--help") {
      // Only noted: the remaining words are still parsed, so "--help" followed by an unknown
      // option is an error.
      help_ = true;
    } else if (word == "--dir") {
      options_.directory = std::filesystem::path(Value(word));
    } else if (word == "--wait") {
      options_.wait = WaitTime(Value(word));
    } else if (word == "--stop") {
      stop_ = true;
    } else if (word == "--power") {
      power_ = OnOff(word, Value(word));
    } else if (word == "--stop-all" || word == "--status") {
      station_request_ = word;
    } else if (word == "--show") {
      show_ = true;
    } else if (word == "--clear-mailbox") {
      options_.clear_mailbox = true;
    } else if (word == "--dcc") {
      const std::string_view text = Value(word);
      options_.dcc = WholeNumber(text);
      if (!options_.dcc) throw UsageError("--dcc: " + Quoted(text) + " is not a locomotive number");
    } else if (word == "--speed") {
      speed_ = NumberValue(word);
    } else if (word == "--step") {
      step_text_ = Value(word);  // its range depends on the kind of locomotive
    } else if (word == "--steps") {
      steps_ = NumberValue(word);  // 14, 28 or 128: the writer's to refuse
    } else if (word == "--short" || word == "--long") {
      // A second form would overwrite the first here. That does no harm, because Finish() refuses
      // "--short" together with "--long"; the direction and the turnout output below rely on the
      // same check.
      form_ = word == "--short" ? packets::AddressForm::Short : packets::AddressForm::Long;
    } else if (word == "--forward" || word == "--reverse") {
      direction_ = word == "--forward" ? Direction::Forward : Direction::Reverse;
    } else if (word == "--turnout" || word == "--signal" || word == "--cv") {
      // One variable is enough for the three options, since Finish() refuses more than one order.
      address_ = NumberValue(word);
    } else if (word == "--thrown" || word == "--closed") {
      output_ = word == "--thrown" ? 1 : 0;
    } else if (word == "--aspect" || word == "--value") {
      value_ = NumberValue(word);
    } else if (word == "--prog-read" || word == "--prog-write") {
      // The words are collected, not just the last one kept, so that FinishProg() can name the two
      // that clash.
      prog_.emplace_back(word);
      prog_cv_ = NumberValue(word);
    } else if (word == "--prog-address") {
      prog_.emplace_back(word);
      // An address may follow: written, else read.
      if (next_ < args_.size()) {
        // The next word is used up only if it is a number: "--prog-address 3" writes 3, while in
        // "--prog-address --wait 9" the "--wait" stays for the next round and the address is read.
        if (const std::optional<int> address = WholeNumber(args_[next_])) {
          prog_address_ = address;
          ++next_;
        }
      }
    } else if (const std::optional<int> index = FunctionIndex(word)) {
      // The word is kept beside the change because "--f12" is valid with --dcc but not with LOCO,
      // and which of the two applies is not known until all words are read.
      functions_.push_back({std::string(word), FunctionChange{*index, OnOff(word, Value(word))}});
    } else {
      throw UsageError("unknown option " + Quoted(word));
    }
  }

  // The speed code of --step STEP (0 stop, else step + 1), STEP 0 to `highest`.
  std::optional<int> StepCode(int highest) const {
    if (!Has("--step")) return std::nullopt;
    const std::optional<int> step = WholeNumber(step_text_);
    if (!step || *step < 0 || *step > highest) {
      throw UsageError("--step: " + Quoted(step_text_) + " is not a speed step from 0 to " +
                       std::to_string(highest));
    }
    return throttle::SpeedValueOfStep(*step);
  }

  // --prog-read, --prog-write or --prog-address: asked of the running station alone.
  ThrottleOptions FinishProg(int orders) {
    // Finish() calls this only with at least one word in prog_, so prog_[0] exists.
    if (prog_.size() > 1) throw UsageError(prog_[0] + " and " + prog_[1] + " exclude each other");
    const std::string& word = prog_[0];
    // Help comes before the checks below, so "--prog-write 8 --help" gives the help although
    // --value is missing.
    if (help_) {
      options_.mode = ThrottleOptions::Mode::Help;
      return options_;
    }
    // --dir and --wait are left out of this list on purpose of the form: both still apply to a
    // request to the station.
    if (options_.loco || options_.dcc || Changes() || orders > 0 || stop_ || show_ || options_.clear_mailbox ||
        power_ || !station_request_.empty())
      throw UsageError(word + " asks the running station's programming track alone: it takes no locomotive, " +
                       "change, order, --stop, --show, --clear-mailbox, --power, --stop-all or --status");
    using programming::OpKind;
    if (word == "--prog-read") {
      options_.prog = {.kind = OpKind::ReadCv, .cv = *prog_cv_};
    } else if (word == "--prog-write") {
      if (!Has("--value")) throw UsageError("--prog-write needs --value V");
      // value_ can only come from --value here: Finish() has refused --aspect without --signal,
      // and --signal counts as an order, refused above.
      options_.prog = {.kind = OpKind::WriteCv, .cv = *prog_cv_, .value = *value_};
    } else if (prog_address_) {
      options_.prog = {.kind = OpKind::WriteAddress, .value = *prog_address_};
    } else {
      options_.prog = {.kind = OpKind::ReadAddress};
    }
    // The request is checked as a whole here, so a bad one ends as a usage error with the reason
    // that CheckRequest gives.
    if (const std::optional<std::string> bad = programming::CheckRequest(options_.prog))
      throw UsageError(word + ": " + *bad);
    options_.mode = ThrottleOptions::Mode::Prog;
    return options_;
  }

  // Asks whether something was given, not what: the optionals make "--speed 0" count as a change.
  bool Changes() const {
    return speed_ || Has("--step") || direction_ || !functions_.empty() || steps_ || form_;
  }

  void Exclusive(std::string_view a, std::string_view b) const {
    if (Has(a) && Has(b))
      throw UsageError(std::string(a) + " and " + std::string(b) + " exclude each other");
  }

  // What belongs to --dcc alone.
  void NotWithoutDcc(std::string_view what) const {
    for (const std::string_view option : {"--steps", "--short", "--long"}) {
      if (Has(option))
        throw UsageError(std::string(option) + " belongs to --dcc" + std::string(what));
    }
  }

  void BuildCommand() {
    NotWithoutDcc("");
    throttle::LocoCommand& command = options_.command;
    command.number = *options_.loco;
    // --step is converted to a speed value, --speed is passed on as typed; Finish() has ruled out
    // both at once. With neither, the value stays empty.
    command.speed_value = Has("--step") ? StepCode(throttle::kHighestStep) : speed_;
    command.direction = direction_;
    for (const auto& [word, change] : functions_) {
      // This is where "--f0" and "--f9" to "--f28" are refused for a LOCO, though Take() accepted
      // them.
      if (!IsSpecifiedFunctionOption(word)) throw UsageError("unknown option " + Quoted(word));
      command.functions.push_back(change);
    }
  }

  void BuildExtended() {
    throttle::ExtendedCommand& command = options_.extended;
    command.number = *options_.dcc;
    command.speed_code = Has("--step") ? StepCode(kHighestAnyStep) : speed_;
    command.direction = direction_;
    command.steps = steps_;
    command.form = form_;
    for (const auto& [word, change] : functions_) command.functions.push_back(change);
  }

  // --turnout, --signal or --cv: one order, nothing else.
  void BuildOrder() {
    if (Changes())
      throw UsageError("an order for a turnout, a signal or a CV takes no locomotive change");
    const auto needs = [&](std::string_view option, std::string_view what) {
      if (!Has(option)) throw UsageError(std::string(what) + " needs " + std::string(option));
    };
    const auto alone = [&](std::string_view what) {
      if (options_.loco || options_.dcc)
        throw UsageError(std::string(what) + " takes no locomotive");
    };
    if (Has("--turnout")) {
      alone("--turnout");
      // Either word fills output_, so the variable is tested instead of using `needs`, which asks
      // for one particular option.
      if (!output_) throw UsageError("--turnout needs --thrown or --closed");
      options_.order = extended::TurnoutOrder{*address_, *output_};
    } else if (Has("--signal")) {
      alone("--signal");
      needs("--aspect", "--signal");
      options_.order = extended::SignalOrder{*address_, *value_};
    } else {
      needs("--value", "--cv");
      if (!options_.loco && !options_.dcc)
        throw UsageError("--cv needs a locomotive: LOCO or --dcc N");
      // Exactly one of the two is set: both together were refused in Finish(), neither just above.
      // The order carries only the number, so "5" and "--dcc 5" give equal orders.
      options_.order =
          extended::CvOrder{options_.loco ? *options_.loco : *options_.dcc, *address_, *value_};
    }
    options_.mode = ThrottleOptions::Mode::Order;
  }

  // The order of the checks matters. Pairs that share a variable are refused first, so that its
  // value is unambiguous afterwards. Then programming requests branch off, and the chain below
  // picks the mode: help, station request, --stop, --show, --clear-mailbox alone, an order, --dcc,
  // LOCO. Each branch refuses what does not belong to it.
  ThrottleOptions Finish() {
    Exclusive("--speed", "--step");
    Exclusive("--forward", "--reverse");
    Exclusive("--short", "--long");
    Exclusive("--thrown", "--closed");
    Exclusive("--aspect", "--value");
    const int orders =
        (Has("--turnout") ? 1 : 0) + (Has("--signal") ? 1 : 0) + (Has("--cv") ? 1 : 0);
    if (orders > 1) throw UsageError("one order at a time: --turnout, --signal or --cv");
    for (const auto& [value, order] :
         {std::pair{"--thrown", "--turnout"}, std::pair{"--closed", "--turnout"},
          std::pair{"--aspect", "--signal"}, std::pair{"--value", "--cv"}}) {
      // `value` is a plain character pointer here, so one side is made a string_view to compare
      // the text and not the addresses. --value is the one word with two owners, --cv and
      // --prog-write.
      if (Has(value) && !Has(order) && !(value == std::string_view("--value") && Has("--prog-write")))
        throw UsageError(std::string(value) + " belongs to " + order);
    }
    if (!prog_.empty()) return FinishProg(orders);
    if (options_.loco && options_.dcc) {
      throw UsageError("one locomotive at a time: " + std::to_string(*options_.loco) +
                       " and --dcc");
    }
    if (power_ && !station_request_.empty())
      throw UsageError("--power and " + std::string(station_request_) + " exclude each other");
    // station_request_ holds only the last of the two words, so the clash shows only in the record
    // of options seen.
    if (Has("--stop-all") && Has("--status")) throw UsageError("--stop-all and --status exclude each other");
    const std::string_view request = power_ ? std::string_view("--power") : station_request_;
    if (help_) {
      options_.mode = ThrottleOptions::Mode::Help;
    } else if (!request.empty()) {
      // Asked of the running station through its control socket: nothing else with it.
      if (options_.loco || options_.dcc || Changes() || orders > 0 || stop_ || show_ || options_.clear_mailbox)
        throw UsageError(std::string(request) + " asks the running station alone: it takes no locomotive, " +
                         "change, order, --stop, --show or --clear-mailbox");
      if (power_) {
        options_.mode = ThrottleOptions::Mode::Power;
        options_.power_on = *power_;
      } else {
        options_.mode = request == "--status" ? ThrottleOptions::Mode::Status : ThrottleOptions::Mode::StopAll;
      }
    } else if (stop_) {
      if (show_) throw UsageError("--stop and --show exclude each other");
      if (options_.loco || options_.dcc || Changes() || orders > 0) {
        throw UsageError("--stop stops the whole signal: it takes no locomotive or change");
      }
      options_.mode = ThrottleOptions::Mode::Stop;
    } else if (show_) {
      if (options_.clear_mailbox) throw UsageError("--show and --clear-mailbox exclude each other");
      if (Changes() || orders > 0) throw UsageError("--show changes nothing: it takes no change");
      // options_.wait has a default and cannot tell whether --wait was given, so the option itself
      // is looked up.
      if (Has("--wait")) throw UsageError("--show writes nothing, so it has nothing to wait for");
      options_.mode = ThrottleOptions::Mode::Show;
    } else if (options_.clear_mailbox && !options_.loco && !options_.dcc && !Changes() && orders == 0) {
      // Reached only when nothing else is asked. With a command, an order or --stop, clear_mailbox
      // stays set beside that form's own mode.
      if (Has("--wait")) {
        throw UsageError("--clear-mailbox alone writes no command, so it has nothing to wait for");
      }
      options_.mode = ThrottleOptions::Mode::Clear;
    } else if (orders > 0) {
      BuildOrder();
    } else if (options_.dcc) {
      BuildExtended();
      options_.mode = ThrottleOptions::Mode::Extended;
    } else {
      // A LOCO without any change passes here and gives a command with only its number.
      if (!options_.loco) throw UsageError("which locomotive? (a number from 1 to 99)");
      BuildCommand();
      options_.mode = ThrottleOptions::Mode::Command;
    }
    return options_;
  }

  // A view of the caller's words, as are station_request_ and step_text_: the words must outlive
  // the parse.
  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
  std::set<std::string> seen_;
  bool help_ = false;
  bool stop_ = false;
  bool show_ = false;
  std::optional<bool> power_;          // --power on|off
  std::string_view station_request_;   // "--stop-all" or "--status" (the last one given)
  std::vector<std::string> prog_;      // --prog-read, --prog-write, --prog-address as given
  std::optional<int> prog_cv_;
  std::optional<int> prog_address_;
  std::optional<int> speed_;
  std::string_view step_text_;
  std::optional<int> steps_;
  std::optional<packets::AddressForm> form_;
  std::optional<Direction> direction_;
  std::vector<std::pair<std::string, FunctionChange>> functions_;  // with the option's word
  std::optional<int> address_;                                     // --turnout, --signal, --cv
  std::optional<int> output_;                                      // --thrown 1, --closed 0
  std::optional<int> value_;                                       // --aspect, --value
  ThrottleOptions options_;
};

}  // namespace

ThrottleOptions ParseThrottleOptions(std::span<const std::string_view> args) {
  return Parser(args).Parse();
}

}  // namespace dcc::dccthrottle
