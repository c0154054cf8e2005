// SPDX-License-Identifier: GPL-3.0-or-later
// The command writer's failures, each with the message the user sees.
//
// A refusal (CommandError::IsRefusal) is a command that cannot be carried out as given
// or not now: it is found before any file is touched. The other kinds come from the
// files themselves; the message names the file and the system's reason. MailboxBlocked
// is found before any file is touched as well: the mailbox holds what the station
// refuses, so nothing merged into it would ever be taken (its message names the file,
// the lines and the reasons).
#pragma once

#include <stdexcept>
#include <string>

namespace dcc::throttle {

class CommandError : public std::runtime_error {
 public:
  enum class Kind {
    NumberOutOfRange,  // refused: a locomotive number outside 1..99 (extended: 1..10239)
    SpeedOutOfRange,   // refused: a speed value outside 0..15 (extended: the steps' codes)
    UnknownFunction,   // refused: a function index outside FL, F1..F8 (extended: F0..F28)
    UnknownSteps,      // refused: speed steps other than 14, 28, 128
    ShortAddressOutOfRange,  // refused: a short address above 127
    OrderOutOfRange,   // refused: a turnout, signal or CV order outside its ranges
    CannotSend,        // refused: a packet the line cannot carry (some CV writes)
    UnknownLocomotive, // refused: a CV write to a locomotive without any file
    MailboxFull,       // refused: the merged mailbox would pass the station's 65536 bytes
    NoNewLocomotive,   // refused: no more new extended locomotives now (NewLocoBudget)
    MailboxBlocked,    // the mailbox holds what the station refuses (mailbox_check.h)
    UnreadableFile,    // a locomotive file or the mailbox cannot be read or makes no sense
    CannotWrite,       // a file cannot be written, renamed or swapped in
  };

  CommandError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }
  bool IsRefusal() const { return IsRefusal(kind_); }
  static bool IsRefusal(Kind kind) {
    return kind != Kind::UnreadableFile && kind != Kind::CannotWrite && kind != Kind::MailboxBlocked;
  }

 private:
  Kind kind_;
};

}  // namespace dcc::throttle
