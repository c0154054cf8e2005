// SPDX-License-Identifier: GPL-3.0-or-later
// The roster file roster.txt in the station's working directory: read, and the one
// function that writes it (the command writer exposes it, so that the web page can name
// a locomotive; no front end writes the file otherwise).
//
// Principles of operation
//   Reading takes the file as the station takes its other files: under a non-blocking
//   exclusive flock (command_files/locked_file.h), retried for up to kLockPatience while
//   another program holds it, whole, and only up to kMaxFileBytes. A missing file is an
//   empty roster without a message; a file that stays locked, is no regular file or
//   cannot be read gives "Datei roster.txt kann nicht geöffnet werden", a larger one
//   "Datei roster.txt ist größer als 16384 Bytes" (the station's own messages), and no
//   entry of it is taken.
//   Writing changes one locomotive's line (roster_edit.h) and puts the new file in place
//   whole, never in part: it is written under a temporary name beside roster.txt
//   ("roster.txt.tmp-<pid>-<random>") and swapped with it (renameat2 RENAME_EXCHANGE;
//   RENAME_NOREPLACE when there was none). The file that comes back is compared with the
//   one the edit was made from: when another program put its own roster.txt in place
//   in between, the edit is made again on that one and swapped in once more, so nothing
//   another program wrote is lost.
//
// Threads and cost: any thread, any number at once. A read may wait up to kLockPatience
// for a lock, so run these off a thread that must not stall (the line thread, a server
// thread): the command writer's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "roster/roster_text.h"

namespace dcc::roster {

inline constexpr auto kLockPatience = std::chrono::milliseconds(500);  // as the command writer's
inline constexpr int kMaxWriteAttempts = 8;  // swaps lost to other writers before giving up

class RosterError : public std::runtime_error {
 public:
  enum class Kind {
    Refused,      // the edit is refused (roster_edit.h), nothing was touched
    CannotRead,   // roster.txt cannot be read; nothing was touched
    CannotWrite,  // the new file cannot be written or put in place; roster.txt is as before
  };

  RosterError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The roster of `directory`/roster.txt with the messages of its skipped lines, or the
// empty roster with the message of a file that cannot be taken. Never throws (but
// std::bad_alloc).
RosterRead LoadRoster(const std::filesystem::path& directory);

// Gives locomotive `number` the name and labels (the file's convention,
// "Lights/Bell/*Horn"); an empty name takes it off the roster. Failure: RosterError:
// Refused with "Lok N: <reason>", CannotRead with the station's message, CannotWrite
// with "Datei roster.txt kann nicht erstellt werden: <the system's reason>".
// `before_swap`, for tests: called after the new file is written, just before it is
// swapped in, so that a test can play another program renaming its own file into place.
void SetRosterEntry(const std::filesystem::path& directory, int number, std::string_view name,
                    std::string_view labels, const std::function<void()>& before_swap = {});

// For RosterWatch: the file's bytes (nothing when missing), or the message of a file
// that cannot be taken in `failure`.
struct RosterBytes {
  bool exists = false;
  std::string bytes;
  std::string failure;  // empty when read (or missing)
};
RosterBytes ReadRosterBytes(const std::filesystem::path& file);

}  // namespace dcc::roster
