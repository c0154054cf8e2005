// SPDX-License-Identifier: GPL-3.0-or-later
#include "throttle/mailbox_swap.h"

#include <algorithm>

#include "command_files/mailbox.h"
#include "throttle/command_error.h"
#include "throttle/file_work.h"
#include "throttle/mailbox_text.h"

namespace dcc::throttle {
namespace {

// Each attempt fails only when another writer got in between one read and one rename;
// that many in a row means something rewrites the mailbox without pause.
constexpr int kMostAttempts = 100;

// `came_back`'s pending lines, then those of `before` that it lacks: another program
// may have renamed its mailbox into place without merging the one it replaced.
TextLines Union(const TextLines& came_back, const TextLines& before) {
  TextLines lines = came_back;
  for (const ByteString& line : before) {
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

MailboxSwap SwapMailbox(const std::filesystem::path& mailbox, const MailboxEdit& edit,
                        const std::function<void()>& before_swap) {
  // `in_place` is what the mailbox should hold at the moment of the swap.
  std::optional<ByteString> in_place = ReadLockedFile(mailbox, kMailboxLimit);
  TextLines pending = in_place ? PendingLines(*in_place) : TextLines{};

  for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
    const std::optional<TextLines> edited = edit(pending);
    if (!edited) return {pending, false};
    const ByteString text = MailboxText(*edited);
    if (in_place == text) return {pending, true};

    TempFile file(mailbox, text);
    if (before_swap) before_swap();
    if (!in_place) {
      if (file.MoveIntoPlaceUnlessPresent()) return {pending, true};
      in_place = ReadLockedFile(mailbox, kMailboxLimit);  // another program created it meanwhile
      pending = in_place ? PendingLines(*in_place) : TextLines{};
      continue;
    }

    file.SwapWithTarget();
    const std::optional<ByteString> came_back = ReadLockedFile(file.path(), kMailboxLimit);
    if (came_back == in_place) return {pending, true};

    // The station took the mailbox (the marker came back) or another program renamed its
    // own into place: ours is in place now, made from lines that were not all current.
    const bool taken = !came_back || *came_back == TakenMailboxText();
    pending = taken ? TextLines{} : Union(PendingLines(*came_back), pending);
    in_place = text;
  }
  throw CommandError(CommandError::Kind::CannotWrite,
                     "cannot write aktuell.txt: it was replaced under every attempt");
}

}  // namespace dcc::throttle
