// The mailbox as lines: what a mailbox not yet taken holds, the line that names a
// locomotive, and the merge of a new line into it.
//
// The station's rules (station/mailbox.h): the marker "Lok 3" CR LF means taken; only
// a mailbox of two or more lines is examined; "Lok07", "Lok 7" and "Lok7" all name
// locomotive 7; "Notaus" orders the emergency stop. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/byte_string.h"
#include "station/text_lines.h"

namespace dcc::throttle {

// The mailbox after the station has taken it.
ByteString TakenMailboxText();

// The line this writer uses to name locomotive `number` (1 to 99): "Lok07", "Lok12".
std::string LocoLine(int number);

// The lines of a mailbox not yet taken; none for the marker.
TextLines PendingLines(std::string_view mailbox);

// Whether mailbox line `line` says what `entry` says: both name the same locomotive,
// or both are "Notaus". A line whose number does not convert says nothing.
bool SaysSame(std::string_view line, std::string_view entry);

// `pending` with `entry` added: a locomotive line supersedes the lines naming the same
// locomotive; "Notaus" is added beside any stop there is. The entry goes last, twice
// when it would otherwise be the only line.
TextLines WithEntry(TextLines pending, std::string_view entry);

// `pending` without its "Notaus" lines.
TextLines WithoutStops(TextLines pending);

// The mailbox text of `lines`, each ended by CR LF; the marker when there is none.
ByteString MailboxText(const TextLines& lines);

}  // namespace dcc::throttle
