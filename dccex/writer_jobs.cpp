// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/writer_jobs.h"

#include <utility>

#include "dccex/extended_request.h"
#include "dccex/loco_report.h"

namespace dcc::dccex {

namespace {

using Kind = throttle::CommandError::Kind;

// "<X>" to the client, and why to the log.
void Refuse(const WriterAnswers& answers, ClientId client, const std::string& why) {
  if (answers.reply) answers.reply(WriterReply{.client = client, .text = std::string(kRefusal)});
  if (answers.refused) answers.refused(why);
}

// A failure of the writer: a blocked mailbox refused to the client, the rest to the log.
void Failed(const WriterAnswers& answers, ClientId client, const std::string& failure,
            std::optional<Kind> kind) {
  // A failure without a kind never equals MailboxBlocked, so it takes the log branch.
  if (kind == Kind::MailboxBlocked)
    Refuse(answers, client, failure);
  else if (answers.failed)
    answers.failed(failure);
}

}  // namespace

// Each part of the response is tested on its own, so one frame may hand over several jobs. The
// callbacks hold copies of what they need, since they can run on the writer's thread after this
// call has returned.
void HandToWriter(throttle::WriterThread& writer, const Response& response, ClientId client,
                  const WriterAnswers& answers) {
  // `report` and `before` are taken out of the response now, for use once the files have been
  // written.
  const auto failedOnly = [answers, client, report = response.report_change,
                           before = response.line_report](const throttle::LocoResult& result) {
    if (result.specified && answers.reply) {
      std::string now = LocoReport(result.specified->state);
      // With `report` every client is told; without it the sender alone, and only if the new
      // report equals the one before, as "<l 3 0 138 1>" both times.
      if (report)
        answers.reply(WriterReply{.text = std::move(now), .writing = result.writing});
      else if (before == now)  // nothing changes on the line: the station announces nothing
        answers.reply(WriterReply{.client = client, .text = std::move(now)});
    }
    // Tested apart from the state, so a result carrying both gives a report and a failure.
    if (!result.failure.empty()) Failed(answers, client, result.failure, result.failureKind);
  };
  if (const std::optional<throttle::LocoCommand>& command = response.command) {
    writer.Push(throttle::LocoChange{.number = command->number,
                                     .target = throttle::LocoTarget::Specified,
                                     .speed = command->speed_value,
                                     .direction = command->direction,
                                     .functions = command->functions},
                failedOnly);
  }
  if (response.extended_command) {
    writer.Push(ExtendedChange(*response.extended_command), [answers, client](const throttle::LocoResult& result) {
      if (result.extended && answers.reply)
        answers.reply(WriterReply{.text = ExtendedLocoReport(result.extended->state.file), .writing = result.writing});
      else if (!result.failure.empty())
        Failed(answers, client, result.failure, result.failureKind);
    });
  }
  if (const std::optional<int> number = response.files_report) {
    // Reading the files as a posted job keeps it on the writer's thread, with the CommandWriter
    // passed in there.
    writer.Post(
        [number = *number, client, reply = answers.reply](throttle::CommandWriter& files) {
          // KindOf is asked only when extended() holds; otherwise the plain files are read.
          std::string report = files.extended() && files.KindOf(number) == throttle::LocoKind::Extended
                                   ? ReportExtended(files, number)
                                   : LocoReport(files.ReadState(number));
          if (reply) reply(WriterReply{.client = client, .text = std::move(report)});
        },
        answers.failed);
  }
  if (const std::optional<extended::Order>& order = response.order) {
    // An order can be turned down in two ways: at once through the returned text, or later through
    // the callback.
    const std::string refusal = writer.PushOrder(client, *order, [answers, client](const throttle::OrderResult& result) {
      if (result.entry) return;
      // A refusal by kind gives the client only the fixed text; other kinds, or none, go through
      // Failed.
      if (result.failureKind && throttle::CommandError::IsRefusal(*result.failureKind)) {
        if (answers.reply) answers.reply(WriterReply{.client = client, .text = std::string(kRefusal)});
      } else {
        Failed(answers, client, result.failure, result.failureKind);
      }
    });
    if (!refusal.empty()) Refuse(answers, client, refusal);
  }
}

}  // namespace dcc::dccex
