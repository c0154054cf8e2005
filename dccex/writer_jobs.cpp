// SPDX-License-Identifier: GPL-3.0-or-later
#include "dccex/writer_jobs.h"

#include <utility>

#include "dccex/extended_request.h"

namespace dcc::dccex {

void HandToWriter(throttle::WriterThread& writer, const Response& response, ClientId client,
                  const WriterAnswers& answers) {
  const auto failedOnly = [failed = answers.failed](const throttle::LocoResult& result) {
    if (!result.failure.empty() && failed) failed(result.failure);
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
    writer.Push(ExtendedChange(*response.extended_command), [answers](const throttle::LocoResult& result) {
      if (result.extended && answers.reply)
        answers.reply(WriterReply{.text = ExtendedLocoReport(result.extended->state.file), .writing = result.writing});
      else if (!result.failure.empty() && answers.failed)
        answers.failed(result.failure);
    });
  }
  if (const std::optional<int> number = response.extended_report) {
    writer.Post(
        [number = *number, client, reply = answers.reply](throttle::CommandWriter& files) {
          std::string report = ReportExtended(files, number);
          if (reply) reply(WriterReply{.client = client, .text = std::move(report)});
        },
        answers.failed);
  }
  if (const std::optional<extended::Order>& order = response.order) {
    writer.Post(
        [order = *order, client, reply = answers.reply](throttle::CommandWriter& files) {
          if (!WriteProtocolOrder(files, order) && reply) reply(WriterReply{.client = client, .text = std::string(kRefusal)});
        },
        answers.failed);
  }
}

}  // namespace dcc::dccex
