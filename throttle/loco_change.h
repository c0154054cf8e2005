// SPDX-License-Identifier: GPL-3.0-or-later
// A change to one locomotive as a front end asks for it, and how the command writer
// carries it out: the unit of work that the writer's thread (writer_thread.h) merges.
//
// The front ends speak different units. The web page gives the speed as the files hold
// it; the DCC-EX protocol gives a speed of 126 steps that becomes an extended
// locomotive's speed code only once its file has said how many steps it has; with
// --extended the page does not know which kind a number is, since that depends on the
// files. So a change says which locomotive it is for (the target), and the work that
// needs the files (the kind, the steps) is done where the files are written.
//
// Interface summary
//   LocoChange   number, target, speed (with its scale), direction, steps, functions
//   Merge        folds a later change into an earlier one for the same locomotive, when
//                carrying out the two as one gives what carrying out one after the
//                other gives
//   CarryOut     carries a change out with a CommandWriter
//
// Plain values and functions; CarryOut on the thread that owns the writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packets/compose_packet.h"
#include "throttle/command_error.h"
#include "throttle/command_writer.h"
#include "throttle/loco_command.h"

namespace dcc::throttle {

enum class LocoTarget {
  Specified,  // a locomotive of LokNS.txt and LokNF.txt, 1..99 (CommandWriter::Apply)
  Extended,   // an extended locomotive, DccN.txt (ApplyExtended)
  ByFiles,    // whichever CommandWriter::KindOf says when the change is carried out
};

// A front end's speed as the speed code of an extended locomotive with `steps`.
using SpeedScale = int (*)(int speed, packets::SpeedSteps steps);

struct LocoChange {
  int number = 0;
  LocoTarget target = LocoTarget::Specified;
  // The speed value (LokNS.txt) or speed code (DccN.txt) as the file holds it; for an
  // extended locomotive it goes through `scale` first when one is given.
  std::optional<int> speed{};
  SpeedScale scale = nullptr;
  std::optional<Direction> direction{};
  // 14, 28 or 128, for an extended locomotive; refused for one of the speed and
  // function files.
  std::optional<int> steps{};
  std::vector<FunctionChange> functions{};  // later ones win

  friend bool operator==(const LocoChange&, const LocoChange&) = default;
};

// What a change did, or why it did not.
struct LocoResult {
  std::optional<AppliedCommand> specified;  // carried out on a locomotive of LokNS/LokNF
  std::optional<AppliedExtended> extended;  // carried out on an extended locomotive
  std::string failure;                      // neither: the writer's message
  std::optional<CommandError::Kind> failureKind;  // and its kind, for a CommandError
  std::chrono::steady_clock::duration took{};  // the file work (merged changes: together)
  // Which carrying out this was: changes merged into one share it (writer_thread.h).
  std::uint64_t writing = 0;
};

// Folds `later` into `earlier` and returns true, when both are for one locomotive and
// one target and `later` changes no steps: its speed (with its scale) and direction
// replace those of `earlier`, its functions follow theirs. A change of steps is never
// folded in: it rescales the speed asked before it, which a folded speed would not be.
bool Merge(LocoChange& earlier, const LocoChange& later);

// Carries `change` out: Apply for a locomotive of the speed and function files,
// ApplyExtended (its speed scaled by the file's steps where a scale is given) for an
// extended one; the one that ran is set in the result. Failure: CommandError as those
// (and KindOf for ByFiles) throw it; UnknownSteps ("locomotive 7: Lok7S.txt and
// Lok7F.txt give it 14 speed steps, no other") for steps to a locomotive of the speed and
// function files. A refusal touches nothing.
LocoResult CarryOut(CommandWriter& writer, const LocoChange& change);

}  // namespace dcc::throttle
