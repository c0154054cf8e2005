// The side file "aktuell-refused.txt" in the working directory: where clearing a blocked
// mailbox (CommandWriter::ClearMailbox) puts what the station refused, so that nothing
// another program wrote is thrown away unseen.
//
// It holds, for each clearing, a comment line with the local time and what was moved,
// then for each refused line a comment with its line number and the reason, and the
// line itself as it stood (so that it can be copied back once its files are right):
//
//   # 2026-01-02 21:30:00: moved out of aktuell.txt, which the station refused
//   # line 2: the station cannot read a locomotive number in it ('7x' ist kein gültiger Integerwert)
//   Lok7x
//
// An oversized mailbox goes whole, up to its first kRefusedFileLimit / 2 bytes (the
// comment says how many it held). Lines end in CR LF, as in the command files. The file
// keeps the newest kRefusedFileLimit bytes: older lines are dropped from its start, and
// its first line then says so. The station never reads it.
//
// Any thread; one clearing at a time per directory (two at once may lose one's entry).
// Failure: CommandError UnreadableFile or CannotWrite.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "throttle/mailbox_check.h"

namespace dcc::throttle {

inline constexpr std::size_t kRefusedFileLimit = 128 * 1024;

// The entry for `lines` moved out of the mailbox, headed `what` (e.g. "moved out of
// aktuell.txt, which the station refused").
std::string RefusedEntry(const std::string& what, const std::vector<RefusedLine>& lines);

// Appends `entry` to the side file in `directory`, keeping its bound.
void AppendRefused(const std::filesystem::path& directory, const std::string& entry);

}  // namespace dcc::throttle
