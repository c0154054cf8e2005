// SPDX-License-Identifier: GPL-3.0-or-later
// Whether roster.txt has changed, for a watcher that looks now and then (a timer, or a
// file system watcher's signal that may come for nothing); no watcher of its own here.
//
// Principles of operation
//   A look stats the file first: device, inode, size, modification and change times.
//   While they are what the last read saw, the file is taken as unchanged without
//   reading it, unless it was modified less than kCoarseClock before that read (a file
//   system with coarse timestamps could then hide a second write of the same size in
//   the same tick: such a file is read again at every look until it is older). Else the
//   file is read and its bytes compared with the last ones: a touch or a rewrite with
//   the same bytes is no change.
//   A file that cannot be taken (locked for long, too large: roster_file.h) is reported
//   once, with the roster last read kept; it is reported again only once it has been
//   readable in between or fails with another message.
//
// One thread at a time per object (a look may wait for a lock: roster_file.h).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "roster/roster_text.h"

namespace dcc::roster {

inline constexpr auto kCoarseClock = std::chrono::seconds(2);  // FAT's timestamps: 2 s

class RosterWatch {
 public:
  explicit RosterWatch(std::filesystem::path directory);

  // The roster read anew (with the messages of its skipped lines) when the file has
  // changed since the last look, the first look included; the roster last read with the
  // failure's message when it cannot be taken; nothing when neither.
  std::optional<RosterRead> Look();

 private:
  struct Seen {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};
    std::timespec changed{};
  };
  static Seen Stat(const std::filesystem::path& file);
  static bool Same(const Seen& a, const Seen& b);

  std::filesystem::path file_;
  std::optional<Seen> seen_;           // at the last read
  std::timespec read_at_{};            // when that read began (the system's real time)
  std::optional<std::string> bytes_;   // of the last read; nothing for a missing file
  bool read_once_ = false;
  std::string failure_;                // of the last look, empty when it read the file
  Roster roster_;                      // the last one read
};

}  // namespace dcc::roster
