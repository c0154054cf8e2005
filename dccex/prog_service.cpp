// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/prog_service.h"

#include <utility>

#include "dccex/command_handler.h"
#include "dccex/prog_commands.h"

namespace dcc::dccex {

// Parses the frame and sees that a programming command gets its reply: at once for a malformed,
// unservable or refused one, otherwise from a completion handed to the programming thread, which
// posts the reply back. Returns false only for a frame that is no programming command, and then
// nothing has been replied.
bool TakeProgCommand(std::string_view text, programming::ProgrammingThread* thread, const QueuedCalls::Poster& post,
                     std::function<void(const std::string&)> reply) {
  const ProgParse parse = ParseProgCommand(text);
  switch (parse.outcome) {
    case ProgParse::Outcome::NotProgramming:
      return false;
    case ProgParse::Outcome::Bad:
      reply(std::string(kRefusal));
      return true;
    case ProgParse::Outcome::Command:
      break;
  }
  const ProgCommand& command = parse.command;
  if (thread == nullptr) {
    reply(ProgReply(command, programming::OpResult::Failed(programming::Failure::Refused,
                                                            std::string(kNoProgrammingTrack))));
    return true;
  }
  // Captures copies, since it can run after this call has returned; `reply` stays usable below.
  auto done = [command, post, reply](const programming::OpResult& result) {
    post([reply, text = ProgReply(command, result)] { reply(text); });
  };
  const bool power = command.form == ProgCommand::Form::PowerOn || command.form == ProgCommand::Form::PowerOff;
  const std::optional<programming::OpResult> refused =
      power ? thread->SetPower(command.form == ProgCommand::Form::PowerOn, std::move(done))
            : thread->Submit(command.request, std::move(done));
  // A result here means the request was not accepted; otherwise `done` answers.
  if (refused) reply(ProgReply(command, *refused));
  return true;
}

}  // namespace dcc::dccex
