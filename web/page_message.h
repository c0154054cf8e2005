// SPDX-License-Identifier: GPL-3.0-or-later
// What a throttle page may send over its socket (JSON objects of at most 1 kB), read into
// plain values. Anything else is malformed: the socket that sent it is closed (1003).
//
//   {"op":"loco","number":N[,"speed":CODE][,"direction":"forward"|"reverse"]
//    [,"function":F,"on":true|false]}                   CODE: 0 stop, 1 emergency stop,
//                                                       2 .. the steps + 1
//   {"op":"stop-all"}                                   every train stopped, power kept
//                                                       (stop_all/stop_all_trains.h)
//   {"op":"stop"}   {"op":"reset"}                      track power off ("Notaus") and on
//                                                       ("Notaus-Reset")
//   {"op":"clear-mailbox"}                              the user clears a blocked mailbox
//   {"op":"name","number":N,"name":S[,"labels":S]}      names a locomotive in roster.txt;
//                                                       "" takes it off; labels in the
//                                                       file's convention ("Light/*Horn")
// and, only when the station runs with --extended:
//   "steps":14|28|128 in a "loco" message               an extended locomotive's steps
//   {"op":"turnout","address":U,"output":0|1}           0 closed, 1 thrown
//   {"op":"cv","number":N,"cv":CV,"value":V}            a configuration write on the main
//
// Only the keys shown, each with the type shown: numbers whole (at most a million in
// size), "on" a boolean, a name and labels strings. Whether a value lies in its range is not read here: that is the
// command writer's check, answered to the page as a refusal.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <QJsonObject>

#include "throttle/loco_command.h"

namespace dcc::web {

struct PageLoco {
  int number = 0;
  std::optional<int> speed{};
  std::optional<int> steps{};  // --extended only
  std::optional<throttle::Direction> direction{};
  std::optional<throttle::FunctionChange> function{};

  friend bool operator==(const PageLoco&, const PageLoco&) = default;
};

struct PageStopAll {
  friend bool operator==(const PageStopAll&, const PageStopAll&) = default;
};
struct PageStop {
  friend bool operator==(const PageStop&, const PageStop&) = default;
};
struct PageReset {
  friend bool operator==(const PageReset&, const PageReset&) = default;
};

struct PageClearMailbox {
  friend bool operator==(const PageClearMailbox&, const PageClearMailbox&) = default;
};

struct PageName {
  int number = 0;
  std::string name;    // UTF-8; empty: off the roster
  std::string labels;  // UTF-8, "Light/*Horn"

  friend bool operator==(const PageName&, const PageName&) = default;
};

struct PageTurnout {  // --extended only
  int address = 0;
  int output = 0;

  friend bool operator==(const PageTurnout&, const PageTurnout&) = default;
};

struct PageCvWrite {  // --extended only
  int number = 0;
  int cv = 0;
  int value = 0;

  friend bool operator==(const PageCvWrite&, const PageCvWrite&) = default;
};

using PageMessage =
    std::variant<PageLoco, PageStop, PageReset, PageTurnout, PageCvWrite, PageClearMailbox, PageStopAll, PageName>;

// The message, or nothing when it is malformed. Without `extended` exactly the messages
// of a station without --extended are read.
std::optional<PageMessage> ReadPageMessage(const QJsonObject& message, bool extended);

}  // namespace dcc::web
