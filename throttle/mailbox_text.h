// SPDX-License-Identifier: GPL-3.0-or-later
// The mailbox as lines: what a mailbox not yet taken holds, the line that names a
// locomotive, and the merge of a new line into it.
//
// The station's rules (station/mailbox.h): the marker "Lok 3" CR LF means taken; only
// a mailbox of two or more lines is examined; "Lok07", "Lok 7" and "Lok7" all name
// locomotive 7; "Notaus" orders the emergency stop. With --extended the station also
// reads the lines of extended/order_line.h: "Dcc 7" names extended locomotive 7 (as
// "Lok07" does a locomotive of the speed and function files); "Weiche", "Signal" and
// "CV" lines are one-shot orders, each run once. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_string.h"
#include "command_files/text_lines.h"

namespace dcc::throttle {

// The mailbox after the station has taken it.
ByteString TakenMailboxText();

// The line this writer uses to name locomotive `number` (1 to 99): "Lok07", "Lok12".
std::string LocoLine(int number);

// The line that names extended locomotive `number` (1 to 10239): "Dcc 7".
std::string ExtendedLocoLine(int number);

// The lines of a mailbox not yet taken; none for the marker.
TextLines PendingLines(std::string_view mailbox);

// Whether mailbox line `line` says what `entry` says: both name the same locomotive
// ("Lok07" and "Lok 7", or "Dcc 7" and "Dcc 07"), both are "Notaus", or both are the
// same one-shot line. A line whose number does not convert says nothing.
bool SaysSame(std::string_view line, std::string_view entry);

// `pending` with `entry` added: a locomotive line supersedes the lines naming the same
// locomotive; "Notaus" is added beside any stop there is; a one-shot line supersedes
// nothing and is never superseded. The entry goes last. When it would be the only line
// it gets company: a locomotive line or "Notaus" itself again, a one-shot line an empty
// line (a second copy would run it twice).
TextLines WithEntry(TextLines pending, std::string_view entry);

// `pending` without its "Notaus" lines; a line left alone gets company as above.
TextLines WithoutStops(TextLines pending);

// `pending` without the lines at `numbers` (from 1, ascending); a line left alone gets
// company as above, so that the station still examines it.
TextLines WithoutLines(const TextLines& pending, const std::vector<std::size_t>& numbers);

// The mailbox text of `lines`, each ended by CR LF; the marker when there is none.
ByteString MailboxText(const TextLines& lines);

}  // namespace dcc::throttle
