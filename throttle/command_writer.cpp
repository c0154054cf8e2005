#include "throttle/command_writer.h"

namespace dcc::throttle {

// The interface first; the file work follows.

void CheckCommand(const LocoCommand&) {}

LocoState Applied(LocoState state, const LocoCommand&) { return state; }

CommandWriter::CommandWriter(std::filesystem::path directory) : directory_(std::move(directory)) {}

LocoState CommandWriter::ReadState(int number) const { return LocoState{.number = number}; }

std::vector<int> CommandWriter::LocosWithFiles() const { return {}; }

AppliedCommand CommandWriter::Apply(const LocoCommand&) {
  throw CommandError(CommandError::Kind::CannotWrite, "not written yet");
}

MailboxEntry CommandWriter::WriteStop() {
  throw CommandError(CommandError::Kind::CannotWrite, "not written yet");
}

bool CommandWriter::TakeBackStop() { return false; }

bool CommandWriter::IsTaken(const MailboxEntry&) const { return false; }

bool CommandWriter::WaitUntilTaken(const MailboxEntry&, std::chrono::milliseconds) const {
  return false;
}

}  // namespace dcc::throttle
