// SPDX-License-Identifier: GPL-3.0-or-later
// The command writer's part of a session's actions (actions.h), as the WiThrottle server
// hands them to the station's writer thread (throttle/writer_thread.h) and reads their
// answers: the per-client input path from a line to the files and back.
//
//   ChangeOf        a LocoOrder as the writer's change: a LokN locomotive's speed as its
//                   speed file's value; an extended one's through the steps its file has
//                   when the change is carried out, as the DCC-EX server scales it
//   ViewOfResult    what the files hold after a change, as the sessions are told it;
//                   nothing when the change failed (the result's failure says why)
//   ReadView        a ReadLoco: what a locomotive's files hold, of whichever kind the
//                   files make it (CommandWriter::KindOf)
//   OrderOf         a TurnoutOrder as the writer's one-shot order
//
// Pure functions, but ReadView, which reads the files on the writer's thread.
// Failures: ReadView throws CommandError as KindOf, ReadState and ReadExtended do.
#pragma once

#include <optional>

#include "extended/order_line.h"
#include "throttle/command_writer.h"
#include "throttle/loco_change.h"
#include "withrottle/actions.h"
#include "withrottle/loco_view.h"

namespace dcc::withrottle {

throttle::LocoChange ChangeOf(const LocoOrder& order);

std::optional<LocoView> ViewOfResult(const throttle::LocoResult& result);

LocoView ReadView(const throttle::CommandWriter& files, int number);

extended::Order OrderOf(const TurnoutOrder& order);

}  // namespace dcc::withrottle
