// SPDX-License-Identifier: GPL-3.0-or-later
// What a poll hands on beyond the mailbox rules of the locomotives named by "L" lines:
// the orders of the extended command files (--extended, extended_station/). Without an
// implementation attached (StationCore::SetMailboxOrders) the core examines, builds and
// rewrites exactly as it does alone.
//
// Order of calls within one poll, each only where the poll gets that far:
//   BeginPoll     at the start, before the mailbox is read
//   OrderLine     an examined mailbox (two or more lines): each line the specified rules
//                 ignore (neither "L..." nor exactly "Notaus"), in file order
//   Settle        every poll, after the lines and before the locomotive files are read
//   MailboxTaken  an examined mailbox, after the rewrite: whether the marker was written
//                 (the mailbox is gone then, and a later poll never sees it again) and
//                 whether the mailbox held "Notaus"
// A poll that fails stops the calls where it fails. The polling thread, from inside the poll;
// an implementation reports its own refusals and throws nothing that should end a poll.
#pragma once

#include <string_view>

namespace dcc {

class MailboxOrders {
 public:
  virtual ~MailboxOrders() = default;
  virtual void BeginPoll() = 0;
  virtual void OrderLine(std::string_view line) = 0;
  virtual void Settle() = 0;
  virtual void MailboxTaken(bool markerWritten, bool emergencyStop) = 0;
};

}  // namespace dcc
