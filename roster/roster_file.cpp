// SPDX-License-Identifier: GPL-3.0-or-later
#include "roster/roster_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "command_files/locked_file.h"
#include "command_files/station_error.h"
#include "roster/roster_edit.h"

namespace dcc::roster {
namespace {

constexpr auto kLockRetryPause = std::chrono::milliseconds(1);

std::error_code LastError() { return {errno, std::system_category()}; }

[[noreturn]] void CannotWrite(std::error_code error) {
  throw RosterError(RosterError::Kind::CannotWrite,
                    StationMessage(StationError::Kind::CannotCreate, kFileName) + ": " +
                        error.message());
}

// The new roster under a temporary name beside the file, removed again unless it was
// moved into place.
class TempRoster {
 public:
  TempRoster(const std::filesystem::path& target, std::string_view bytes) : target_(target) {
    int fd = -1;
    do {
      path_ = TempPath();
      fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0) {
      moved_ = true;  // nothing to remove
      CannotWrite(LastError());
    }
    std::error_code error;
    for (std::size_t done = 0; done < bytes.size() && !error;) {
      const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno != EINTR) error = LastError();
      if (put > 0) done += static_cast<std::size_t>(put);
    }
    // Not retried on EINTR: the descriptor is gone even then.
    if (::close(fd) != 0 && !error && errno != EINTR) error = LastError();
    if (error) {
      ::unlink(path_.c_str());
      moved_ = true;
      CannotWrite(error);
    }
  }
  TempRoster(const TempRoster&) = delete;
  TempRoster& operator=(const TempRoster&) = delete;
  ~TempRoster() {
    if (!moved_) ::unlink(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }

  // Creates the target from this file; false when one exists already.
  bool MoveIntoPlaceUnlessPresent() {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return false;
      CannotWrite(LastError());
    }
    moved_ = true;
    return true;
  }

  // Swaps this file with the target: afterwards path() holds what the target held.
  void SwapWithTarget() {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
      CannotWrite(LastError());
    }
  }

 private:
  std::filesystem::path TempPath() const {
    std::random_device random;
    const unsigned long long tag = (static_cast<unsigned long long>(random()) << 32) | random();
    char suffix[64] = {};
    std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%016llx", static_cast<long>(::getpid()), tag);
    std::filesystem::path path = target_;
    path += suffix;
    return path;
  }

  std::filesystem::path target_;
  std::filesystem::path path_;
  bool moved_ = false;
};

std::filesystem::path FileIn(const std::filesystem::path& directory) {
  return directory / std::string(kFileName);
}

// The file read for the writer: nothing when missing. Failure: CannotRead.
std::optional<std::string> ReadForEdit(const std::filesystem::path& file) {
  RosterBytes read = ReadRosterBytes(file);
  if (!read.failure.empty()) throw RosterError(RosterError::Kind::CannotRead, read.failure);
  if (!read.exists) return std::nullopt;
  return std::move(read.bytes);
}

}  // namespace

RosterBytes ReadRosterBytes(const std::filesystem::path& file) {
  RosterBytes read;
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    std::error_code error;
    const LockedFile locked = LockedFile::Open(file.string(), LockedFile::Access::Read, error);
    if (error == std::errc::no_such_file_or_directory) return read;
    if (error == std::errc::operation_would_block && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(kLockRetryPause);
      continue;
    }
    read.exists = true;
    if (!error) error = locked.ReadAll(read.bytes, kMaxFileBytes);
    if (error == std::errc::file_too_large) {
      read.failure = StationMessage(StationError::Kind::TooLarge, kFileName, kMaxFileBytes);
    } else if (error) {
      read.failure = StationMessage(StationError::Kind::CannotOpen, kFileName);
    }
    if (!read.failure.empty()) read.bytes.clear();
    return read;
  }
}

RosterRead LoadRoster(const std::filesystem::path& directory) {
  const RosterBytes read = ReadRosterBytes(FileIn(directory));
  if (!read.failure.empty()) return RosterRead{{}, {read.failure}};
  return ReadRoster(read.bytes);
}

void SetRosterEntry(const std::filesystem::path& directory, int number, std::string_view name,
                    std::string_view labels, const std::function<void()>& before_swap) {
  const std::filesystem::path file = FileIn(directory);
  std::optional<std::string> base = ReadForEdit(file);  // what the edit is made on
  std::optional<std::string> placed;                    // what this call last put in place
  for (int attempt = 0; attempt < kMaxWriteAttempts; ++attempt) {
    const RosterEdit edit = EditedRoster(base.value_or(std::string()), number, name, labels);
    if (!edit.ok) {
      throw RosterError(RosterError::Kind::Refused, "Lok " + std::to_string(number) + ": " + edit.reason);
    }
    if (!placed && base && edit.bytes == *base) return;  // nothing changes
    TempRoster temp(file, edit.bytes);
    if (before_swap) before_swap();
    if (!base) {
      if (temp.MoveIntoPlaceUnlessPresent()) return;
      base = ReadForEdit(file);  // another program created it meanwhile
      continue;
    }
    temp.SwapWithTarget();
    // The temporary name holds what was in place: the file the edit was made from,
    // unless another program renamed its own roster.txt in between.
    std::optional<std::string> displaced = ReadForEdit(temp.path());
    if (!displaced) CannotWrite(std::make_error_code(std::errc::no_such_file_or_directory));
    if (*displaced == placed.value_or(*base)) return;
    base = std::move(displaced);
    placed = edit.bytes;
  }
  CannotWrite(std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace dcc::roster
