// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: what a page sends over its socket, as the web throttle reads it, and the
// deltas of the state pushed back.
//
// Each input is one message's bytes. Promises held: ReadPageMessage never throws and
// reads every message that a station without --extended reads the same with it (the
// extended messages only add); a message read names only the keys of its kind. When the
// input is a JSON object with "locos" (as a whole state is), a delta from the empty
// state to it and back applies to what the page holds as the rule says: the whole state
// of the other side.
#include <cstdint>
#include <string>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "fuzz/fuzz_support.h"
#include "web/page_message.h"
#include "web/page_state.h"

namespace {

// The state a whole state message stands for, the way the page reads one.
dcc::web::PageState StateOf(const QJsonObject& message) {
  dcc::web::PageState state;
  state.fields = message;
  for (const char* key : {"type", "locos", "roster"}) state.fields.remove(QLatin1String(key));
  for (const char* key : {"locos", "roster"})
    for (const QJsonValue item : message.value(QLatin1String(key)).toArray()) {
      if (!item.isObject()) continue;
      auto& map = key[0] == 'l' ? state.locos : state.roster;
      map[item.toObject().value(QStringLiteral("n")).toInt()] = item.toObject();
    }
  // Each item under its own number, as the station makes them.
  for (auto* map : {&state.locos, &state.roster})
    for (auto& [n, item] : *map) item.insert(QStringLiteral("n"), n);
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = dcc::fuzz::AsText(data, size);
  const std::string shown = "message '" + dcc::fuzz::Shown(bytes) + "'";
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!document.isObject()) return 0;
  const QJsonObject message = document.object();

  const std::optional<dcc::web::PageMessage> plain = dcc::web::ReadPageMessage(message, false);
  const std::optional<dcc::web::PageMessage> extended = dcc::web::ReadPageMessage(message, true);
  if (plain) FUZZ_CHECK(extended == plain, shown + ": read otherwise with --extended");
  if (extended) FUZZ_CHECK(message.contains(QStringLiteral("op")), shown + ": read without an op");

  if (message.value(QStringLiteral("locos")).isArray()) {
    const dcc::web::PageState state = StateOf(message);
    const QJsonObject whole = dcc::web::WholeStateMessage(state);
    const dcc::web::PageState empty;
    const std::optional<QJsonObject> there = dcc::web::DeltaMessage(empty, state);
    FUZZ_CHECK(there.has_value() == !(state == empty), shown + ": a delta for nothing, or none for a change");
    if (there) FUZZ_CHECK(dcc::web::ApplyDelta(dcc::web::WholeStateMessage(empty), *there) == whole,
                          shown + ": the delta from nothing does not give the state");
    const std::optional<QJsonObject> back = dcc::web::DeltaMessage(state, empty);
    if (back) {
      QJsonObject expected = dcc::web::WholeStateMessage(empty);
      for (auto f = state.fields.begin(); f != state.fields.end(); ++f) expected.insert(f.key(), QJsonValue());
      FUZZ_CHECK(dcc::web::ApplyDelta(whole, *back) == expected, shown + ": the delta back does not give nothing");
    }
  }
  return 0;
}
