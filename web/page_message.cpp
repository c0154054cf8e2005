// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/page_message.h"

#include <cmath>
#include <initializer_list>

#include <QJsonValue>
#include <QLatin1StringView>

namespace dcc::web {
namespace {

using throttle::Direction;

// A JSON number that is a whole number; larger ones are no value any range could hold.
constexpr double kLargestNumber = 1e6;

// 5 and 5.0 give 5, while 2.5, the string "5" and a missing key give nothing. The size is checked
// before the cast, since converting a double outside int's range is undefined.
std::optional<int> WholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  if (std::floor(d) != d || std::fabs(d) > kLargestNumber) return std::nullopt;
  return static_cast<int>(d);
}

// Looks only for keys that do not belong; a missing key passes, so callers must check the required
// ones themselves.
bool OnlyKeys(const QJsonObject& message, std::initializer_list<QLatin1StringView> allowed) {
  for (const QString& key : message.keys()) {
    bool known = false;
    for (QLatin1StringView a : allowed) known |= key == a;
    if (!known) return false;
  }
  return true;
}

// Every key in `required` present, each a whole number; in that order into `out`.
template <std::size_t N>
bool WholeNumbers(const QJsonObject& message, const QLatin1StringView (&required)[N], int (&out)[N]) {
  // A missing key reads as an undefined value, which is no number, so presence needs no check of
  // its own. On failure the entries before the bad one are already written; callers must not use
  // them.
  for (std::size_t i = 0; i < N; ++i) {
    const std::optional<int> value = WholeNumber(message.value(required[i]));
    if (!value) return false;
    out[i] = *value;
  }
  return true;
}

// Each optional part is tested with contains first, so that a key left out stays unset while a key
// present with a wrong value makes the whole message malformed.
std::optional<PageMessage> ReadLoco(const QJsonObject& message, bool extended) {
  PageLoco loco;
  const std::optional<int> number = WholeNumber(message.value(QLatin1StringView("number")));
  if (!number) return std::nullopt;
  loco.number = *number;
  if (message.contains(QLatin1StringView("speed"))) {
    loco.speed = WholeNumber(message.value(QLatin1StringView("speed")));
    if (!loco.speed) return std::nullopt;
  }
  // Without extended, "steps" is not read here and then fails the key check at the end, so the
  // message is refused rather than the key ignored.
  if (extended && message.contains(QLatin1StringView("steps"))) {
    loco.steps = WholeNumber(message.value(QLatin1StringView("steps")));
    if (!loco.steps) return std::nullopt;
  }
  if (message.contains(QLatin1StringView("direction"))) {
    const QJsonValue direction = message.value(QLatin1StringView("direction"));
    // The comparison is exact and also fails for a value that is not a string, so "Forward", true
    // and null all end in the refusal.
    if (direction == QLatin1StringView("forward"))
      loco.direction = Direction::Forward;
    else if (direction == QLatin1StringView("reverse"))
      loco.direction = Direction::Reverse;
    else
      return std::nullopt;
  }
  const bool hasFunction = message.contains(QLatin1StringView("function"));
  // "function" and "on" come as a pair: one without the other is malformed, both missing means no
  // function change.
  if (hasFunction != message.contains(QLatin1StringView("on"))) return std::nullopt;
  if (hasFunction) {
    const std::optional<int> index = WholeNumber(message.value(QLatin1StringView("function")));
    const QJsonValue on = message.value(QLatin1StringView("on"));
    if (!index || !on.isBool()) return std::nullopt;
    // The index may still be out of range or negative here; only its being a whole number has been
    // established.
    loco.function = throttle::FunctionChange{*index, on.toBool()};
  }
  // This check comes last but guards the whole message: a misspelt key such as "sped" would
  // otherwise pass as a command with no speed.
  const bool known =
      extended ? OnlyKeys(message, {QLatin1StringView("op"), QLatin1StringView("number"), QLatin1StringView("speed"),
                                    QLatin1StringView("steps"), QLatin1StringView("direction"),
                                    QLatin1StringView("function"), QLatin1StringView("on")})
               : OnlyKeys(message, {QLatin1StringView("op"), QLatin1StringView("number"), QLatin1StringView("speed"),
                                    QLatin1StringView("direction"), QLatin1StringView("function"),
                                    QLatin1StringView("on")});
  if (!known) return std::nullopt;
  return loco;
}

std::optional<PageMessage> ReadTurnout(const QJsonObject& message) {
  static constexpr QLatin1StringView keys[] = {QLatin1StringView("address"), QLatin1StringView("output")};
  int values[2] = {};
  // Three members are "op" and the two keys. As an object holds each key once, the right size with
  // both keys present leaves no room for an unknown one, so OnlyKeys is not needed.
  if (message.size() != 3 || !WholeNumbers(message, keys, values)) return std::nullopt;
  return PageTurnout{values[0], values[1]};
}

std::optional<PageMessage> ReadCvWrite(const QJsonObject& message) {
  static constexpr QLatin1StringView keys[] = {QLatin1StringView("number"), QLatin1StringView("cv"),
                                               QLatin1StringView("value")};
  int values[3] = {};
  // Four members: "op" and the three keys, counted as for a turnout. The values come out in the
  // order of keys, which must match the field order of PageCvWrite.
  if (message.size() != 4 || !WholeNumbers(message, keys, values)) return std::nullopt;
  return PageCvWrite{values[0], values[1], values[2]};
}

std::optional<PageMessage> ReadName(const QJsonObject& message) {
  // Labels may be left out, so the number of members does not settle which keys are there, and
  // they are checked by name.
  if (!OnlyKeys(message, {QLatin1StringView("op"), QLatin1StringView("number"), QLatin1StringView("name"),
                          QLatin1StringView("labels")}))
    return std::nullopt;
  const std::optional<int> number = WholeNumber(message.value(QLatin1StringView("number")));
  const QJsonValue name = message.value(QLatin1StringView("name"));
  const QJsonValue labels = message.value(QLatin1StringView("labels"));
  // Labels left out are accepted, but an explicit null is neither undefined nor a string and is
  // refused.
  if (!number || !name.isString() || !(labels.isUndefined() || labels.isString())) return std::nullopt;
  // Labels left out become an empty string, so the result does not tell them from labels sent as
  // "".
  return PageName{*number, name.toString().toStdString(), labels.toString().toStdString()};
}

}  // namespace

std::optional<PageMessage> ReadPageMessage(const QJsonObject& message, bool extended) {
  const QJsonValue op = message.value(QLatin1StringView("op"));
  // A size of 1 means "op" alone. With any further key the message matches none of the branches
  // and is malformed.
  if (op == QLatin1StringView("stop-all") && message.size() == 1) return PageStopAll{};
  if (op == QLatin1StringView("stop") && message.size() == 1) return PageStop{};
  if (op == QLatin1StringView("reset") && message.size() == 1) return PageReset{};
  if (op == QLatin1StringView("clear-mailbox") && message.size() == 1) return PageClearMailbox{};
  if (op == QLatin1StringView("loco")) return ReadLoco(message, extended);
  if (op == QLatin1StringView("name")) return ReadName(message);
  // Without extended these two ops fall through to the end, just like an op nobody knows.
  if (extended && op == QLatin1StringView("turnout")) return ReadTurnout(message);
  if (extended && op == QLatin1StringView("cv")) return ReadCvWrite(message);
  return std::nullopt;
}

}  // namespace dcc::web
