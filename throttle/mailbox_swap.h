// SPDX-License-Identifier: GPL-3.0-or-later
// One change to the mailbox, made without losing what another program wrote.
//
// The mailbox is read; `edit` turns its pending lines (none for the marker or a missing
// mailbox) into the lines to write (none: the marker), or leaves it as it is. The new
// text is written under a temporary name and swapped in with renameat2
// (RENAME_EXCHANGE; RENAME_NOREPLACE when there was no mailbox). The file that comes
// back is read. When it is not what the edit started from, someone changed the mailbox
// in between: the station took it (it came back as the marker), or another program
// renamed its own into place. Then the edit is made again on what came back, together
// with the lines it started from that the other program may have dropped, and swapped
// in again; so no line is lost and none is overwritten unread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "common/byte_string.h"
#include "command_files/text_lines.h"

namespace dcc::throttle {

// The lines to write, or nothing to leave the mailbox as it is.
using MailboxEdit = std::function<std::optional<TextLines>(const TextLines& pending)>;

struct MailboxSwap {
  TextLines edited_from;  // the pending lines of the last edit: what the mailbox held
  bool written = false;   // false when the last edit left it as it was
};

// `before_swap` (may be empty) is called before every swap or creation. Failure:
// CommandError UnreadableFile or CannotWrite; CannotWrite also when the mailbox keeps
// changing under every one of many attempts.
MailboxSwap SwapMailbox(const std::filesystem::path& mailbox, const MailboxEdit& edit,
                        const std::function<void()>& before_swap);

}  // namespace dcc::throttle
