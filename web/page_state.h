// SPDX-License-Identifier: GPL-3.0-or-later
// The state a throttle page is sent, and the messages that carry it: once whole, then
// only what changed, so that a push stays small however many locomotives there are.
//
//   whole  {"type":"state", <fields>, "locos":[LOCO...], "roster":[ENTRY...]}
//   delta  {"type":"delta"[,"set":{<fields that changed>}][,"locos":[LOCO...]]
//           [,"gone":[N...]][,"roster":[ENTRY...]][,"unnamed":[N...]]}
// <fields> are the state's own values ("signal", "reset", "error", "blocked", ...); a
// field that is no longer there is set to null (as the page reads a missing one). A LOCO (loco_view.h, with its "n") or
// an ENTRY (its "n") in a delta replaces the one of that number or is new; "gone" and
// "unnamed" list the numbers that left the locomotives and the roster. A page applies a
// delta to the state it holds (ApplyDelta is that rule); a page that connects again gets
// the whole state.
//
//   ENTRY  {"n":1234,"name":"Class 66","labels":["Lights","Bell","Horn"],"momentary":[2]}
//          labels[i] is Fi's label ("" none); "momentary" the functions on only while held
//
// Pure functions and plain values; any thread.
#pragma once

#include <map>
#include <optional>

#include <QJsonObject>

#include "roster/roster_text.h"

namespace dcc::web {

struct PageState {
  QJsonObject fields;                 // everything but the locomotives and the roster
  std::map<int, QJsonObject> locos;   // by number
  std::map<int, QJsonObject> roster;  // by number

  friend bool operator==(const PageState&, const PageState&) = default;
};

QJsonObject WholeStateMessage(const PageState& state);

// What turns `sent` into `now`; nothing when they are the same.
std::optional<QJsonObject> DeltaMessage(const PageState& sent, const PageState& now);

// `delta` applied to the whole state message `whole`: the whole state message of the
// state the page now holds (the locomotives and the roster in ascending numbers).
QJsonObject ApplyDelta(const QJsonObject& whole, const QJsonObject& delta);

QJsonObject RosterEntryJson(const roster::Entry& entry);

}  // namespace dcc::web
