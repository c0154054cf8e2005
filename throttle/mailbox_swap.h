// SPDX-License-Identifier: GPL-3.0-or-later
// One change to the mailbox, made without losing what another program wrote.
//
// The mailbox is read; `edit` turns its pending lines (none for the marker or a missing
// mailbox) into the lines to write (none: the marker), or leaves it as it is. The new
// text is written under a temporary name and swapped in with renameat2
// (RENAME_EXCHANGE; RENAME_NOREPLACE when there was no mailbox). The file that comes
// back is read. When it is not what the edit started from, someone changed the mailbox
// in between: the station took it (it came back as the marker), or another program
// renamed its own into place. Then the edit is made again on what came back, and
// swapped in again; so no line in place is lost, none is overwritten unread, and none
// that the station took or another program removed comes back.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "common/byte_string.h"
#include "command_files/text_lines.h"

namespace dcc::throttle {

// The lines to write, or nothing to leave the mailbox as it is.
using MailboxEdit = std::function<std::optional<TextLines>(const TextLines& pending)>;
// Called with the pending lines and the text an edit made of them, while nothing of this
// writer's is in place yet; it throws to leave the mailbox as it is. (Once a swap has
// put the edit in place, a mailbox another program renamed in meanwhile is merged with
// whatever it holds: its lines must not be lost.)
using MailboxCheck = std::function<void(const TextLines& pending, const ByteString& text)>;

struct MailboxSwap {
  TextLines edited_from;  // the pending lines of the last edit: what the mailbox held
  bool written = false;   // false when the last edit left it as it was
};

// `before_swap` (may be empty) is called before every swap or creation. Failure:
// CommandError MailboxBlocked when the mailbox is larger than the station reads, held
// locked or no regular file (mailbox_check.h; nothing written), whatever `check` throws,
// UnreadableFile or CannotWrite; CannotWrite also when the mailbox keeps changing under
// every one of many attempts. A mailbox that comes back from a swap and cannot be read
// is swapped back into place before the failure is thrown.
MailboxSwap SwapMailbox(const std::filesystem::path& mailbox, const MailboxEdit& edit,
                        const std::function<void()>& before_swap, const MailboxCheck& check = {});

// The mailbox's bytes (nothing when there is none). Failure: CommandError MailboxBlocked
// as above, with MailboxBlock::Message().
std::optional<ByteString> ReadMailbox(const std::filesystem::path& mailbox);

}  // namespace dcc::throttle
