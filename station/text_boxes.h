// SPDX-License-Identifier: GPL-3.0-or-later
// The window's text boxes as the station core sees them; the controller implements this,
// handing the window copies of what they are to show.
//
// The core reads every file itself and examines the file's own lines. What it hands
// over here is for display only: a box may wrap long lines or convert the 8-bit text
// for showing it, and nothing it does changes what a poll examines. The one thing the
// core takes from a box is the marker box's lines, for the mailbox rewrite.
//
// Called on the polling thread (the controller's line thread), from inside a poll.
// Whatever an implementation throws ends the poll and passes out of it unchanged.
#pragma once

#include "common/byte_string.h"
#include "command_files/text_lines.h"

namespace dcc {

class TextBoxes {
 public:
  virtual ~TextBoxes() = default;

  // `InputMemo`: takes the whole mailbox as just read, byte for byte, in place of its
  // text; so it shows the mailbox as last read. Not called when the read fails.
  virtual void LoadInputMemo(const ByteString& file_bytes) = 0;

  // `LokSMemo`: takes a locomotive file as just read in place of its text; called for
  // the speed file and then the function file of each locomotive read.
  virtual void LoadLokSMemo(const ByteString& file_bytes) = 0;

  // `leerMemo`: its lines as they stand. Line 1 gives way to the marker "Lok 3"; the
  // lines below it are written into the mailbox after the marker.
  virtual TextLines LeerMemoLines() const = 0;
};

}  // namespace dcc
