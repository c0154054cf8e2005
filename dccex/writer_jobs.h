// SPDX-License-Identifier: GPL-3.0-or-later
// The command writer's part of a handled protocol frame (command_handler.h): the jobs
// it hands to the station's writer thread (throttle/writer_thread.h), and what their
// answers are for the protocol's clients.
//
//   Response::command           a change to a locomotive of the speed and function
//                               files, merged with others for it; no reply: the
//                               station's change of its stored status is broadcast;
//                               with report_change (the signal stopped) the report of
//                               what the files hold afterwards, to every client; with a
//                               line_report that report, to the sender, when it is the
//                               same (nothing changes on the line)
//   Response::extended_command  a change to an extended locomotive, its protocol speed
//                               scaled by the steps its file has; the report of what
//                               the file holds afterwards, to every client
//   Response::files_report      the report of what a locomotive's files hold (DccN.txt
//                               for an extended one, else LokNS.txt and LokNF.txt), to
//                               the sender
//   Response::order             a one-shot order, bounded and folded by the writer
//                               (WriterThread::PushOrder); "<X>" to the sender when the
//                               writer refuses it, or its queue is full (with the reason
//                               to `refused`)
// A mailbox that holds what the station refuses (CommandError MailboxBlocked) is "<X>"
// to the sender of any of them, and the writer's message (file, line, reason) goes to
// `refused`. Any other failure of the files themselves (one that cannot be read or
// written) goes to `failed` with the writer's message; nothing is answered for it.
//
// Threads: HandToWriter from any thread; the answers are called on the writer's thread,
// or on the caller's for an order refused at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dccex/command_handler.h"
#include "throttle/writer_thread.h"

namespace dcc::dccex {

using ClientId = std::uint64_t;

struct WriterReply {
  std::optional<ClientId> client{};  // none: every client
  std::string text{};
  // The report after a change: the writing it came from (throttle::LocoResult), the same
  // for the changes merged into one; a server sends it once per writing.
  std::optional<std::uint64_t> writing{};
};

struct WriterAnswers {
  std::function<void(WriterReply reply)> reply;
  std::function<void(const std::string& message)> failed;
  std::function<void(const std::string& message)> refused;  // for the log, not the client
};

// Hands the writer's jobs of `response`, a frame `client` sent, to `writer`, in the
// order above.
void HandToWriter(throttle::WriterThread& writer, const Response& response, ClientId client,
                  const WriterAnswers& answers);

}  // namespace dcc::dccex
