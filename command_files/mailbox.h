// SPDX-License-Identifier: GPL-3.0-or-later
// The command mailbox "aktuell.txt": what one of its lines says, and its rewrite with
// the marker after a poll.
//
// Pure functions except RewriteMailbox, which works on the file in the working
// directory. Window thread, like the rest of the station core.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/byte_string.h"
#include "command_files/text_lines.h"

namespace dcc {

inline constexpr std::string_view kMailboxName = "aktuell.txt";
// The most bytes a mailbox may hold; a larger one is refused whole, left as it is and
// never examined (a mailbox naming all 99 locomotives and "Notaus" holds 701 bytes).
// Every line of a mailbox within it is examined, so that this bounds a poll's work.
inline constexpr std::size_t kMailboxLimit = 64 * 1024;
inline constexpr std::string_view kEmergencyStopLine = "Notaus";
// Line 1 of the rewritten mailbox; as a mailbox line it names locomotive 3.
inline constexpr std::string_view kMarkerLine = "Lok 3";

struct MailboxLine {
  enum class Kind {
    Ignored,        // any other line, an empty one included
    EmergencyStop,  // exactly "Notaus"
    Locomotive,     // "L..." naming `number`
  };
  Kind kind = Kind::Ignored;
  int number = 0;  // 0 to 99 for Locomotive, else 0

  friend bool operator==(const MailboxLine&, const MailboxLine&) = default;
};

// Examines one line: exactly "Notaus" orders the emergency stop; a line beginning with
// an upper-case "L" names the locomotive whose number is the text at positions 4 and 5
// (code 0 past the line's end), converted by ConvertNumber; the characters 2 and 3 and
// those after position 5 are not looked at. A number below 0 (Lok-5) is outside the
// locomotive tables, so that line is ignored. Anything else is ignored.
// Failure: the conversion's StationError, with the two characters at positions 4 and 5.
MailboxLine ExamineMailboxLine(std::string_view line);

// The mailbox text after a poll: the marker line, then lines 2 onward of the marker
// box's lines, each line ended by CR LF. For the box's design text "leerMemo" that is
// the seven bytes "Lok 3" CR LF.
ByteString MarkerText(const TextLines& marker_box_lines);

enum class RewriteOutcome {
  Rewritten,      // the mailbox now holds the marker text
  AlreadyMarked,  // it held exactly the marker text already: nothing written
  LeftChanged,    // it no longer held the bytes the poll read: left for the next poll
  LeftUnread,     // it could not be read again: left as it is
  LeftVanished,   // it was gone: not created again
};

// Rewrites the mailbox with `marker_text`, but only when it still holds exactly
// `bytes_read`, the bytes this poll read: the file is opened (never created), locked,
// read again and compared, and cut and written through that one descriptor under
// that one lock, so no mailbox written after the poll's read is ever erased unseen.
// A mailbox that holds exactly `marker_text` already is not written again.
// Failure: StationError of kind CannotCreate, "Datei aktuell.txt kann nicht erstellt
// werden", when the mailbox is held locked by another program, is not a regular file,
// or cannot be written (a failed write may leave it cut short).
RewriteOutcome RewriteMailbox(std::string_view bytes_read, std::string_view marker_text);

}  // namespace dcc
