// SPDX-License-Identifier: GPL-3.0-or-later
#include "roster/roster_watch.h"

#include <utility>

#include "roster/roster_file.h"

namespace dcc::roster {
namespace {

// Decides at each look whether the roster file must be read, and parses it only when there is
// something new to tell. Look compares a fresh Stat with the one kept from the last read, then the
// bytes with the last bytes, and only then calls ReadRoster. What one look keeps decides what the
// next one returns.
long long Nanoseconds(const std::timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

}  // namespace

RosterWatch::RosterWatch(std::filesystem::path directory)
    : file_(std::move(directory) / std::string(kFileName)) {}

RosterWatch::Seen RosterWatch::Stat(const std::filesystem::path& file) {
  Seen seen;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return seen;  // missing or unreachable: read to tell
  seen.exists = true;
  seen.device = info.st_dev;
  seen.inode = info.st_ino;
  seen.size = info.st_size;
  seen.modified = info.st_mtim;
  seen.changed = info.st_ctim;
  return seen;
}

bool RosterWatch::Same(const Seen& a, const Seen& b) {
  return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         Nanoseconds(a.modified) == Nanoseconds(b.modified) &&
         Nanoseconds(a.changed) == Nanoseconds(b.changed);
}

std::optional<RosterRead> RosterWatch::Look() {
  // Taken before the read: if the file is written in between, the kept stat is the older one and
  // the next look reads again.
  const Seen now = Stat(file_);
  const long long coarse = std::chrono::nanoseconds(kCoarseClock).count();
  // Modified at 10.0 s, a file read at 11.5 s is not settled (12.0 > 11.5); read at 12.0 s it is.
  const bool settled = Nanoseconds(now.modified) + coarse <= Nanoseconds(read_at_);
  if (read_once_ && failure_.empty() && seen_ && Same(*seen_, now) && settled) return std::nullopt;

  std::timespec started{};
  ::clock_gettime(CLOCK_REALTIME, &started);
  RosterBytes read = ReadRosterBytes(file_);
  if (!read.failure.empty()) {
    seen_.reset();  // look again next time
    if (read.failure == failure_) return std::nullopt;
    failure_ = read.failure;
    return RosterRead{roster_, {failure_}};
  }
  const bool was_failing = !failure_.empty();
  failure_.clear();
  seen_ = now;
  read_at_ = started;
  std::optional<std::string> bytes;
  if (read.exists) bytes = std::move(read.bytes);
  // After a failure the roster is returned even for equal bytes, so the caller learns that the
  // file is readable again. A missing file (nothing) differs from an empty one.
  if (read_once_ && bytes == bytes_ && !was_failing) return std::nullopt;
  read_once_ = true;
  bytes_ = std::move(bytes);
  RosterRead result = ReadRoster(bytes_.value_or(std::string()));
  roster_ = result.roster;
  return result;
}

}  // namespace dcc::roster
