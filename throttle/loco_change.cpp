// SPDX-License-Identifier: GPL-3.0-or-later
#include "throttle/loco_change.h"

#include "throttle/command_error.h"
#include "throttle/extended_command.h"

namespace dcc::throttle {
namespace {

std::string NoStepsFor(int number) {
  const std::string n = std::to_string(number);
  return "locomotive " + n + ": Lok" + n + "S.txt and Lok" + n + "F.txt give it 14 speed steps, no other";
}

}  // namespace

bool Merge(LocoChange& earlier, const LocoChange& later) {
  // A `later` that sets steps stays separate, but an `earlier` that sets them may take a later
  // speed: CarryOut scales that speed by the steps set, just as it would from the file if the two
  // ran in turn. Targets are compared as asked, so ByFiles never folds into Specified or Extended,
  // even if the files would settle on that kind.
  if (earlier.number != later.number || earlier.target != later.target || later.steps) return false;
  if (later.speed) {
    // Speed and scale travel as a pair, since a number kept with the other change's scale would be
    // read in the wrong unit.
    earlier.speed = later.speed;
    earlier.scale = later.scale;
  }
  if (later.direction) earlier.direction = later.direction;
  earlier.functions.insert(earlier.functions.end(), later.functions.begin(), later.functions.end());
  return true;
}

LocoResult CarryOut(CommandWriter& writer, const LocoChange& change) {
  LocoTarget target = change.target;
  if (target == LocoTarget::ByFiles)
    target = writer.KindOf(change.number) == LocoKind::Extended ? LocoTarget::Extended : LocoTarget::Specified;
  LocoResult result;
  if (target == LocoTarget::Specified) {
    // Thrown before the writer is asked to apply anything, so the speed, direction and functions
    // of the same change are not carried out either.
    if (change.steps) throw CommandError(CommandError::Kind::UnknownSteps, NoStepsFor(change.number));
    result.specified = writer.Apply(LocoCommand{
        .number = change.number, .speed_value = change.speed, .direction = change.direction, .functions = change.functions});
    return result;
  }
  ExtendedCommand command{
      .number = change.number, .direction = change.direction, .steps = change.steps, .functions = change.functions};
  if (change.speed && change.scale) {
    // The steps the file has afterwards: those given, else those it holds now.
    const std::optional<packets::SpeedSteps> given = change.steps ? SpeedStepsOf(*change.steps) : std::nullopt;
    // The file is read for its step count only when the change gives none that SpeedStepsOf
    // accepts.
    command.speed_code = change.scale(*change.speed, given ? *given : writer.ReadExtended(change.number).file.steps);
  } else {
    // Without a scale the number is already a speed code; without a speed this passes on nothing.
    command.speed_code = change.speed;
  }
  result.extended = writer.ApplyExtended(command);
  return result;
}

}  // namespace dcc::throttle
