// SPDX-License-Identifier: GPL-3.0-or-later
#include "throttle/mailbox_swap.h"

#include <algorithm>
#include <chrono>

#include "command_files/mailbox.h"
#include "throttle/command_error.h"
#include "throttle/file_work.h"
#include "throttle/mailbox_check.h"
#include "throttle/mailbox_text.h"

namespace dcc::throttle {
namespace {

// Each attempt fails only when another writer got in between one read and one rename;
// that many in a row means something rewrites the mailbox without pause.
constexpr int kMostAttempts = 100;

}  // namespace

std::optional<ByteString> ReadMailbox(const std::filesystem::path& mailbox) {
  LockedRead read = ReadLocked(mailbox, kMailboxLimit, std::chrono::steady_clock::now() + kLockPatience);
  if (!read.error) return std::move(read.bytes);
  std::size_t size = 0;
  if (read.error == std::errc::file_too_large) {
    std::error_code ignored;
    size = static_cast<std::size_t>(std::filesystem::file_size(mailbox, ignored));
    if (ignored) size = 0;
  }
  throw CommandError(CommandError::Kind::MailboxBlocked, BlockOfReadError(read.error, size).Message());
}

MailboxSwap SwapMailbox(const std::filesystem::path& mailbox, const MailboxEdit& edit,
                        const std::function<void()>& before_swap, const MailboxCheck& check) {
  // `in_place` is what the mailbox should hold at the moment of the swap.
  std::optional<ByteString> in_place = ReadMailbox(mailbox);
  TextLines pending = in_place ? PendingLines(*in_place) : TextLines{};
  bool ours_in_place = false;

  for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
    const std::optional<TextLines> edited = edit(pending);
    if (!edited) return {pending, false};
    const ByteString text = MailboxText(*edited);
    if (check && !ours_in_place) check(pending, text);
    if (in_place == text) return {pending, true};

    TempFile file(mailbox, text);
    if (before_swap) before_swap();
    if (!in_place) {
      if (file.MoveIntoPlaceUnlessPresent()) return {pending, true};
      in_place = ReadMailbox(mailbox);  // another program created it meanwhile
      pending = in_place ? PendingLines(*in_place) : TextLines{};
      continue;
    }

    file.SwapWithTarget();
    ours_in_place = true;
    std::optional<ByteString> came_back;
    try {
      came_back = ReadMailbox(file.path());
    } catch (const CommandError&) {
      // Another program put a mailbox in place that cannot be merged with (too large,
      // say): it goes back where it was, ours goes away.
      file.SwapWithTarget();
      throw;
    }
    if (came_back == in_place) return {pending, true};

    // The station took the mailbox (the marker came back) or another program renamed its
    // own into place: ours is in place now, made from lines that were not all current.
    // The edit is made again on what came back alone. Lines of the mailbox it started
    // from that are missing there were taken by the station, or dropped by the program
    // that replaced its own mailbox (a refused one, say): bringing them back would run a
    // "Notaus" or an order twice, or undo that program's mend.
    const bool taken = !came_back || *came_back == TakenMailboxText();
    pending = taken ? TextLines{} : PendingLines(*came_back);
    in_place = text;
  }
  throw CommandError(CommandError::Kind::CannotWrite,
                     "cannot write aktuell.txt: it was replaced under every attempt");
}

}  // namespace dcc::throttle
