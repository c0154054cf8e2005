// What in a mailbox the station refuses, found before the command writer merges into it.
//
// The station takes a mailbox of two or more lines only when every line passes its poll
// (station/station_core.h); else it reports the failure at every poll and leaves the
// mailbox as it is, for the program that wrote it to replace. A command merged into such
// a mailbox would never reach the line. So the writer looks first, and refuses to merge
// into a mailbox that is blocked (CommandError MailboxBlocked, with Message()):
//   - a mailbox larger than 65536 bytes ("Datei aktuell.txt ist größer als 65536 Bytes");
//   - a mailbox held locked by another program beyond kLockPatience, or one that is no
//     regular file ("Datei aktuell.txt kann nicht geöffnet werden");
//   - a line beginning with "L" whose characters 4 and 5 do not convert ("Lok7x":
//     "'7x' ist kein gültiger Integerwert");
//   - a line naming locomotive 1 to 99 whose speed or function file is missing, held
//     locked, no regular file or larger than 4096 bytes, or whose speed file's value does
//     not convert (the station's messages for those files).
// The extended lines ("Dcc", "Weiche", "Signal", "CV") never hold a mailbox back: the
// station reports a bad one and takes the rest.
//
// The lines are judged as the station's poll judges them, with the functions it uses
// (command_files/); the files are read under the station's lock, each locomotive's
// once, all within one kLockPatience.
//
// Threads: any; the functions read files in the directory given, nothing else.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_string.h"
#include "command_files/text_lines.h"

namespace dcc::throttle {

// Where the lines the writer moves out of a refused mailbox go (refused_lines_file.h).
inline constexpr std::string_view kRefusedLinesName = "aktuell-refused.txt";

struct RefusedLine {
  std::size_t number = 0;  // its line number in the mailbox, from 1
  ByteString line;
  std::string reason;      // plain words, the station's own message in brackets

  friend bool operator==(const RefusedLine&, const RefusedLine&) = default;
};

// Why the station would take no mailbox merged into the present one.
struct MailboxBlock {
  enum class Kind {
    Lines,      // `lines` are refused
    Oversized,  // the mailbox holds `size` bytes, more than the station reads
    Locked,     // another program holds it locked
    Unreadable, // no regular file, or a read that fails (`reason`)
  };
  Kind kind = Kind::Lines;
  std::vector<RefusedLine> lines;
  std::size_t size = 0;
  std::string reason;

  // The whole story in plain words: the file, the lines and the reasons, and the way out.
  std::string Message() const;
};

// The lines of `lines` (a mailbox's pending lines, in order) that the station would
// refuse, with the locomotive files read in `directory`. Lines for which `skip` holds
// are left out (those a command will supersede).
std::vector<RefusedLine> RefusedLines(const TextLines& lines, const std::filesystem::path& directory,
                                      const std::function<bool(std::string_view line)>& skip = {});

// The block of a mailbox holding the refused `lines`.
MailboxBlock BlockOfLines(std::vector<RefusedLine> lines);

// The block of a mailbox whose read failed with `error` (EFBIG: oversized, of `size`
// bytes when known; EWOULDBLOCK: locked; anything else: unreadable).
MailboxBlock BlockOfReadError(std::error_code error, std::size_t size = 0);

// A line as a message shows it: at most 60 characters, other bytes than printable
// ASCII as "?".
std::string ShownLine(std::string_view line);

}  // namespace dcc::throttle
