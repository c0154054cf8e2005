// SPDX-License-Identifier: GPL-3.0-or-later
// A locomotive as the web page shows it: what goes on the line (the station's stored
// status line) and what its files ask for, and the JSON the page reads.
//
//   {"n":7,"line":{"speed":5,"forward":true,"f":[true,false,...]},   null: never on the line
//    "asked":{...same...},"pending":true}
//
// With --extended an extended locomotive's file (DccN.txt) is shown the same way, its
// speed code in its steps and "f" F0..F28 (29 entries).
//
// Pure functions; any thread.
#pragma once

#include <optional>

#include <QJsonObject>

#include "common/byte_string.h"
#include "extended/loco_file.h"
#include "throttle/loco_command.h"

namespace dcc::web {

// The state a status line ("Lok  7 Speed=+05 FL=1 F1=0 ...") sends, read as the packet
// composition reads it: "+" forward, two digits of speed value (held to 0..15), "1" on.
// Nothing when the line is empty (the locomotive was never read).
std::optional<throttle::LocoState> StateOfStatusLine(int number, const ByteString& line);

QJsonObject StateJson(const throttle::LocoState& state);
QJsonObject FileJson(const extended::LocoFile& file);

}  // namespace dcc::web
