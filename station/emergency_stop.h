// SPDX-License-Identifier: GPL-3.0-or-later
// The emergency stop as the station core sees it; the controller implements this.
//
// Called on the polling thread (the controller's line thread), from inside a poll, once
// for each mailbox line "Notaus". It stops the signal and returns; the poll then goes on
// with the next line.
// Whatever an implementation throws ends the poll there and passes out of it
// unchanged: the lines before have taken effect, and the mailbox is not rewritten.
#pragma once

namespace dcc {

class EmergencyStopper {
 public:
  virtual ~EmergencyStopper() = default;
  virtual void EmergencyStop() = 0;
};

}  // namespace dcc
