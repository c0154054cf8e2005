// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/page_state.h"

#include <QJsonArray>
#include <QJsonValue>

namespace dcc::web {
namespace {

const QString kNumber = QStringLiteral("n");

// The map iterates in ascending numbers, so the array is in that order too.
QJsonArray Values(const std::map<int, QJsonObject>& items) {
  QJsonArray array;
  for (const auto& [n, item] : items) array.append(item);
  return array;
}

// The items of `now` that `sent` lacks or holds otherwise, and the numbers gone.
void Differences(const std::map<int, QJsonObject>& sent, const std::map<int, QJsonObject>& now, QJsonArray& changed,
                 QJsonArray& gone) {
  // Sent {3: A, 7: B} and now {3: C, 9: D} gives changed [C, D] and gone [7]. A changed item is
  // sent whole, not field by field.
  for (const auto& [n, item] : now) {
    const auto before = sent.find(n);
    if (before == sent.end() || before->second != item) changed.append(item);
  }
  for (const auto& [n, item] : sent)
    if (now.count(n) == 0) gone.append(n);
}

// The inverse of Values. The number comes from the item's own "n"; of two items with the same
// number the later one stays, and an item without a usable "n" lands under 0.
std::map<int, QJsonObject> ByNumber(const QJsonArray& items) {
  std::map<int, QJsonObject> map;
  for (const QJsonValue item : items) map[item.toObject().value(kNumber).toInt()] = item.toObject();
  return map;
}

// A key missing from the delta reads as an empty array, so nothing happens for it. Replacements go
// in before removals, so a number in both lists ends up removed; DeltaMessage puts a number in one
// of them at most.
void Apply(std::map<int, QJsonObject>& items, const QJsonValue& changed, const QJsonValue& gone) {
  for (const QJsonValue item : changed.toArray()) items[item.toObject().value(kNumber).toInt()] = item.toObject();
  for (const QJsonValue n : gone.toArray()) items.erase(n.toInt());
}

}  // namespace

QJsonObject WholeStateMessage(const PageState& state) {
  QJsonObject message = state.fields;
  // Inserted after the fields are copied, so these three keys replace fields of the same name.
  // PageState::fields should not use them.
  message.insert(QStringLiteral("type"), QStringLiteral("state"));
  message.insert(QStringLiteral("locos"), Values(state.locos));
  message.insert(QStringLiteral("roster"), Values(state.roster));
  return message;
}

std::optional<QJsonObject> DeltaMessage(const PageState& sent, const PageState& now) {
  // Past this point something differs, so the message carries at least one key besides "type".
  if (sent == now) return std::nullopt;
  QJsonObject message{{QStringLiteral("type"), QStringLiteral("delta")}};
  QJsonObject set;
  // Fields that are new or have another value. With "error" changed and "signal" the same, set
  // holds only "error".
  for (auto field = now.fields.begin(); field != now.fields.end(); ++field)
    if (sent.fields.value(field.key()) != field.value() || !sent.fields.contains(field.key()))
      set.insert(field.key(), field.value());
  // A field that vanished is not in now.fields, so the loop above cannot see it; it needs this
  // pass over the old ones.
  for (auto field = sent.fields.begin(); field != sent.fields.end(); ++field)
    if (!now.fields.contains(field.key())) set.insert(field.key(), QJsonValue());
  if (!set.isEmpty()) message.insert(QStringLiteral("set"), set);
  // Empty lists are left out, which ApplyDelta reads the same as empty ones.
  const auto add = [&message](const char* key, const QJsonArray& items) {
    if (!items.isEmpty()) message.insert(QLatin1String(key), items);
  };
  QJsonArray locos, gone, roster, unnamed;
  Differences(sent.locos, now.locos, locos, gone);
  Differences(sent.roster, now.roster, roster, unnamed);
  add("locos", locos);
  add("gone", gone);
  add("roster", roster);
  add("unnamed", unnamed);
  return message;
}

QJsonObject ApplyDelta(const QJsonObject& whole, const QJsonObject& delta) {
  PageState state;
  state.fields = whole;
  // What remains are the plain fields. The three keys removed here are put back by
  // WholeStateMessage at the end.
  for (const char* key : {"type", "locos", "roster"}) state.fields.remove(QLatin1String(key));
  state.locos = ByNumber(whole.value(QStringLiteral("locos")).toArray());
  state.roster = ByNumber(whole.value(QStringLiteral("roster")).toArray());
  const QJsonObject set = delta.value(QStringLiteral("set")).toObject();
  // A null in "set" is stored as null and does not remove the field, so the result may hold a null
  // where a freshly built whole state has no such key.
  for (auto field = set.begin(); field != set.end(); ++field) state.fields.insert(field.key(), field.value());
  Apply(state.locos, delta.value(QStringLiteral("locos")), delta.value(QStringLiteral("gone")));
  Apply(state.roster, delta.value(QStringLiteral("roster")), delta.value(QStringLiteral("unnamed")));
  return WholeStateMessage(state);
}

QJsonObject RosterEntryJson(const roster::Entry& entry) {
  QJsonArray labels, momentary;
  for (std::size_t i = 0; i < entry.labels.size(); ++i) {
    labels.append(QString::fromStdString(entry.labels[i].text));
    // The index is the function number, so an empty label must keep its place in the array or the
    // ones after it would shift.
    if (entry.labels[i].momentary) momentary.append(static_cast<int>(i));
  }
  return QJsonObject{{kNumber, entry.number},
                     {QStringLiteral("name"), QString::fromStdString(entry.name)},
                     {QStringLiteral("labels"), labels},
                     {QStringLiteral("momentary"), momentary}};
}

}  // namespace dcc::web
