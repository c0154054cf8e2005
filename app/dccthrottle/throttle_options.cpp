#include "app/dccthrottle/throttle_options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <string>

namespace dcc::dccthrottle {
namespace {

using throttle::Direction;
using throttle::FunctionChange;

// The function options, by function index: 0 is FL, k is Fk.
// clang-format off
constexpr std::array<std::string_view, throttle::kFunctionCount> kFunctionOptions = {
  "--fl", "--f1", "--f2", "--f3", "--f4", "--f5", "--f6", "--f7", "--f8",
};
// clang-format on

// A day is longer than anyone waits for a poll; it keeps the milliseconds in range.
constexpr double kLongestWaitSeconds = 86400;

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A whole decimal integer, optionally negative; nothing else.
std::optional<int> WholeNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::chrono::milliseconds WaitTime(std::string_view text) {
  double seconds = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(seconds) || seconds < 0 || seconds > kLongestWaitSeconds) {
    throw UsageError("--wait: " + Quoted(text) + " is not a number of seconds from 0 to 86400");
  }
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

bool OnOff(std::string_view option, std::string_view text) {
  if (text == "on") return true;
  if (text == "off") return false;
  throw UsageError(std::string(option) + ": " + Quoted(text) + " is neither on nor off");
}

class Parser {
 public:
  explicit Parser(std::span<const std::string_view> args) : args_(args) {}

  ThrottleOptions Parse() {
    while (next_ < args_.size()) Take(args_[next_++]);
    return Finish();
  }

 private:
  std::string_view Value(std::string_view option) {
    if (next_ >= args_.size()) throw UsageError(std::string(option) + " needs a value");
    return args_[next_++];
  }

  void Once(std::string_view option) {
    if (!seen_.insert(std::string(option)).second) {
      throw UsageError(std::string(option) + " is given twice");
    }
  }

  void Take(std::string_view word) {
    if (!word.starts_with("--")) {
      if (options_.loco) throw UsageError("one locomotive at a time: " + Quoted(word));
      const std::optional<int> number = WholeNumber(word);
      if (!number) throw UsageError(Quoted(word) + " is not a locomotive number");
      options_.loco = number;
      return;
    }
    Once(word);
    if (word == "--help") {
      help_ = true;
    } else if (word == "--dir") {
      options_.directory = std::filesystem::path(Value(word));
    } else if (word == "--wait") {
      options_.wait = WaitTime(Value(word));
    } else if (word == "--stop") {
      stop_ = true;
    } else if (word == "--show") {
      show_ = true;
    } else if (word == "--speed") {
      const std::string_view text = Value(word);
      const std::optional<int> value = WholeNumber(text);
      if (!value) throw UsageError("--speed: " + Quoted(text) + " is not a number");
      options_.command.speed_value = value;  // its range is the writer's to refuse
    } else if (word == "--step") {
      const std::string_view text = Value(word);
      const std::optional<int> step = WholeNumber(text);
      if (!step || *step < 0 || *step > throttle::kHighestStep) {
        throw UsageError("--step: " + Quoted(text) + " is not a speed step from 0 to 14");
      }
      options_.command.speed_value = throttle::SpeedValueOfStep(*step);
    } else if (word == "--forward" || word == "--reverse") {
      options_.command.direction = word == "--forward" ? Direction::Forward : Direction::Reverse;
    } else {
      TakeFunction(word);
    }
  }

  void TakeFunction(std::string_view word) {
    for (std::size_t index = 0; index < kFunctionOptions.size(); ++index) {
      if (word == kFunctionOptions[index]) {
        options_.command.functions.push_back(
            FunctionChange{static_cast<int>(index), OnOff(word, Value(word))});
        return;
      }
    }
    throw UsageError("unknown option " + Quoted(word));
  }

  bool Changes() const {
    return options_.command.speed_value || options_.command.direction ||
           !options_.command.functions.empty();
  }

  ThrottleOptions Finish() {
    const auto has = [&](std::string_view option) { return seen_.contains(std::string(option)); };
    if (has("--speed") && has("--step")) throw UsageError("--speed and --step exclude each other");
    if (has("--forward") && has("--reverse")) {
      throw UsageError("--forward and --reverse exclude each other");
    }
    if (help_) {
      options_.mode = ThrottleOptions::Mode::Help;
    } else if (stop_) {
      if (show_) throw UsageError("--stop and --show exclude each other");
      if (options_.loco || Changes()) {
        throw UsageError("--stop stops the whole signal: it takes no locomotive or change");
      }
      options_.mode = ThrottleOptions::Mode::Stop;
    } else if (show_) {
      if (Changes()) throw UsageError("--show changes nothing: it takes no change");
      if (has("--wait")) throw UsageError("--show writes nothing, so it has nothing to wait for");
      options_.mode = ThrottleOptions::Mode::Show;
    } else {
      if (!options_.loco) throw UsageError("which locomotive? (a number from 1 to 99)");
      options_.mode = ThrottleOptions::Mode::Command;
    }
    if (options_.loco) options_.command.number = *options_.loco;
    return options_;
  }

  std::span<const std::string_view> args_;
  std::size_t next_ = 0;
  std::set<std::string> seen_;
  bool help_ = false;
  bool stop_ = false;
  bool show_ = false;
  ThrottleOptions options_;
};

}  // namespace

ThrottleOptions ParseThrottleOptions(std::span<const std::string_view> args) {
  return Parser(args).Parse();
}

}  // namespace dcc::dccthrottle
