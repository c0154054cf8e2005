// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: what a throttle page sends over its socket, read as the web throttle reads
// it (a JSON document, then ReadPageMessage, with and without --extended).
//
// Promises held, each against a plain reading of the rules in page_message.h written
// here key by key: a message is read exactly when the object has a known "op", only the
// keys of that op with the type each takes, and numbers that are whole and at most a
// million in size; the values read are the object's; without --extended no turnout, CV
// write or steps is ever read, and what is read without it is read the same with it.
// Any bytes: a document that is no object is never read (the socket is closed).
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>

#include "fuzz/fuzz_support.h"
#include "web/page_message.h"

namespace {

using namespace dcc::web;

std::optional<int> Whole(const QJsonValue& value) {
  if (value.type() != QJsonValue::Double) return std::nullopt;
  const double d = value.toDouble();
  if (d != std::trunc(d) || d > 1e6 || d < -1e6) return std::nullopt;
  return static_cast<int>(d);
}

bool KeysWithin(const QJsonObject& object, const std::set<QString>& allowed) {
  for (auto it = object.begin(); it != object.end(); ++it)
    if (allowed.count(it.key()) == 0) return false;
  return true;
}

// The rules of page_message.h, read key by key.
std::optional<PageMessage> Reference(const QJsonObject& object, bool extended) {
  const QJsonValue opValue = object.value(QStringLiteral("op"));
  if (opValue.type() != QJsonValue::String) return std::nullopt;
  const QString op = opValue.toString();
  // The orders that are the op alone; a new one of the page is a new row here.
  const std::pair<const char*, PageMessage> bare[] = {
      {"stop-all", PageStopAll{}}, {"stop", PageStop{}}, {"reset", PageReset{}},
      {"clear-mailbox", PageClearMailbox{}}};
  for (const auto& [name, message] : bare)
    if (op == QLatin1StringView(name)) return object.size() == 1 ? std::optional(message) : std::nullopt;
  if (op == QStringLiteral("name")) {
    if (!KeysWithin(object, {"op", "number", "name", "labels"})) return std::nullopt;
    const auto number = Whole(object.value(QStringLiteral("number")));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue labels = object.value(QStringLiteral("labels"));
    if (!number || name.type() != QJsonValue::String) return std::nullopt;
    if (object.contains(QStringLiteral("labels")) && labels.type() != QJsonValue::String) return std::nullopt;
    return PageName{*number, name.toString().toStdString(), labels.toString().toStdString()};
  }
  if (op == QStringLiteral("turnout") && extended) {
    if (!KeysWithin(object, {"op", "address", "output"})) return std::nullopt;
    const auto address = Whole(object.value(QStringLiteral("address")));
    const auto output = Whole(object.value(QStringLiteral("output")));
    if (!address || !output) return std::nullopt;
    return PageTurnout{*address, *output};
  }
  if (op == QStringLiteral("cv") && extended) {
    if (!KeysWithin(object, {"op", "number", "cv", "value"})) return std::nullopt;
    const auto number = Whole(object.value(QStringLiteral("number")));
    const auto cv = Whole(object.value(QStringLiteral("cv")));
    const auto value = Whole(object.value(QStringLiteral("value")));
    if (!number || !cv || !value) return std::nullopt;
    return PageCvWrite{*number, *cv, *value};
  }
  if (op != QStringLiteral("loco")) return std::nullopt;
  std::set<QString> keys{"op", "number", "speed", "direction", "function", "on"};
  if (extended) keys.insert(QStringLiteral("steps"));
  if (!KeysWithin(object, keys)) return std::nullopt;
  PageLoco loco;
  const auto number = Whole(object.value(QStringLiteral("number")));
  if (!number) return std::nullopt;
  loco.number = *number;
  for (const auto& [key, into] : {std::pair{QStringLiteral("speed"), &loco.speed},
                                  std::pair{QStringLiteral("steps"), &loco.steps}}) {
    if (!object.contains(key)) continue;
    *into = Whole(object.value(key));
    if (!*into) return std::nullopt;
  }
  if (object.contains(QStringLiteral("direction"))) {
    const QJsonValue direction = object.value(QStringLiteral("direction"));
    if (direction.type() != QJsonValue::String) return std::nullopt;
    if (direction.toString() == QStringLiteral("forward"))
      loco.direction = dcc::throttle::Direction::Forward;
    else if (direction.toString() == QStringLiteral("reverse"))
      loco.direction = dcc::throttle::Direction::Reverse;
    else
      return std::nullopt;
  }
  const bool function = object.contains(QStringLiteral("function"));
  const bool on = object.contains(QStringLiteral("on"));
  if (function != on) return std::nullopt;
  if (function) {
    const auto index = Whole(object.value(QStringLiteral("function")));
    const QJsonValue state = object.value(QStringLiteral("on"));
    if (!index || state.type() != QJsonValue::Bool) return std::nullopt;
    loco.function = dcc::throttle::FunctionChange{*index, state.toBool()};
  }
  return loco;
}

bool ExtendedOnly(const PageMessage& message) {
  if (std::holds_alternative<PageTurnout>(message) || std::holds_alternative<PageCvWrite>(message)) return true;
  const auto* loco = std::get_if<PageLoco>(&message);
  return loco != nullptr && loco->steps.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The socket takes messages of at most 1 kB (WebThrottle::kMessageBytes).
  if (size > 1024) return 0;
  const std::string shown = dcc::fuzz::Shown(dcc::fuzz::AsText(data, size));
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return 0;
  const QJsonObject object = document.object();

  const std::optional<PageMessage> plain = ReadPageMessage(object, false);
  const std::optional<PageMessage> extended = ReadPageMessage(object, true);
  FUZZ_CHECK(plain == Reference(object, false), "without --extended: " + shown);
  FUZZ_CHECK(extended == Reference(object, true), "with --extended: " + shown);
  if (plain) {
    FUZZ_CHECK(!ExtendedOnly(*plain), "an extended message read without --extended: " + shown);
    FUZZ_CHECK(extended == plain, "read otherwise with --extended: " + shown);
  }
  return 0;
}
